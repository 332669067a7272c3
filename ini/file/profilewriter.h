// Saving an INI file: whole or not at all, and never behind another writer's back.
//
//     ProfileWriter Writer(Path);
//     Writer.lock();               // OFD lock on the file (a link is followed)
//     Writer.read(Fresh);          // its bytes now, through the locked descriptor
//     Writer.commit(Fresh, Body);  // the new content, then the lock is released
//
// The lock is an exclusive OFD lock on the file itself, which crudini's lockf and other
// OFD and POSIX locks respect, and which closing another descriptor of the file cannot
// drop; after locking, the path must still name the locked file, else it is taken
// again. A file that does not exist yet is not locked: commit creates it by linking the
// finished file under its name, which fails when another writer created it meanwhile
// (FileStatus::CreatedMeanwhile: lock, read and apply the edits again). A program that
// takes no lock may still change the file in place while a save writes and syncs its
// new content: just before the rename, the file must still be the version the save
// was based on, or nothing is replaced (FileStatus::ChangedMeanwhile: the same again).
//
// The usual save writes an unnamed file in the same folder, gives it the old file's
// mode, owner, group, ACLs and xattrs, syncs it, renames it over the file and syncs the
// folder. Where that cannot keep the file as it was (a folder we cannot write, hard
// links, an owner or group we cannot give back, an xattr we cannot copy) the file is
// rewritten in place behind a journal (savejournal.h). Every call's result is checked;
// on any failure the old file is as it was and no temporary file is left.
#pragma once

#include "ini/file/posixio.h"
#include "ini/file/profilefile.h"

#include <QString>
#include <functional>

namespace kestrane::ini {

// Writes the new body to Out (a FileTarget when it goes straight to the new file);
// false when Out refused.
using BodyProducer = std::function<bool(BodyTarget &Out)>;

// The whole new file a save of Producer's body on Base writes: mark, body in Base's
// encoding, odd byte; false when the producer failed.
[[nodiscard]] bool newFileBytes(const FileContent &Base, const BodyProducer &Producer, QByteArray &Out);

class ProfileWriter {
public:
    // Path is absolute.
    explicit ProfileWriter(QString Path);
    ProfileWriter(const ProfileWriter &) = delete;
    ProfileWriter &operator=(const ProfileWriter &) = delete;

    // Follows links to the file and locks it (waiting up to Timeout for another
    // writer: FileStatus::LockTimeout). A missing file is fine: it will be created.
    [[nodiscard]] FileResult lock(std::chrono::milliseconds Timeout = posix::kLockTimeout);
    // Where the path led when it was locked.
    [[nodiscard]] FilePlace place() const { return {FFolderStat.st_dev, FFolderStat.st_ino, FName}; }
    // The file's content now (empty when it does not exist); with Body, streamed as
    // streamProfileFd() does, so that a large file is not held in memory.
    [[nodiscard]] FileResult read(FileContent &Content, const BodyPieces &Body = {});
    // True when the locked file is, by its identity, still the version Known holds, and
    // that version's change time lies well before ReadStart, the moment Known began to
    // be read: any later change would have moved the time, so the bytes need not be
    // read again. False whenever it cannot be sure (then read()).
    [[nodiscard]] bool unchangedSince(const FileContent &Known, const timespec &ReadStart);
    // Writes the body the producer streams, in Base's encoding and behind its mark.
    // Base is what read() returned.
    [[nodiscard]] FileResult commit(const FileContent &Base, const BodyProducer &Producer);

private:
    FileResult resolve();
    // KeepsAttributes false: the new file could not take the old one's owner, mode or
    // xattrs, so the file must be saved in place instead.
    FileResult commitAtomic(const FileContent &Base, const BodyProducer &Producer, bool &KeepsAttributes);
    FileResult writeBody(int Fd, const FileContent &Base, const BodyProducer &Producer);
    FileResult adoptAttributes(int Fd);
    FileResult commitInPlace(const FileContent &Base, const BodyProducer &Producer);

    QString FPath;
    posix::UniqueFd FFolder; // the folder that holds the file, links followed
    struct stat FFolderStat {};
    QByteArray FName; // its name in that folder
    posix::UniqueFd FFile; // the locked file; invalid for a new file
    struct stat FStat {};
};

} // namespace kestrane::ini
