// Saves in place, behind a journal. Where a file must be rewritten in place (its folder
// cannot be written, it has hard links, or its owner, ACLs or xattrs cannot be kept on
// a new file), a journal goes first into the user's private cache folder
// ($XDG_CACHE_HOME/kestrane, else ~/.cache/kestrane, mode 0700), synced with every
// folder entry that leads to it: the file's identity and path, its old bytes, a digest
// of each 512-byte sector of the new content, and a record of how far the save got.
// Then the file is marked (the xattr user.kestrane.incomplete, naming the journal),
// rewritten in steps, each announced in the record before its first byte, synced and
// unmarked, and the journal removed.
//
// A journal left behind by a killed save or a power cut is used by the next read of the
// file, and only to undo what that save itself wrote: the file must hold exactly a state
// the interrupted rewrite could leave on a device that writes each sector whole or not
// at all (each sector old, or new where the record says the save got to, a size the
// rewrite or a rollback of it could leave). Then a mix is rolled back to the old
// content, and the old or the new content whole is kept. Any other content means
// someone changed the file since (or another file took its inode): it is left alone and
// the journal removed. Journals of a path whose file was replaced or deleted are removed
// at the next read of that path. A reader that finds the mark but cannot see the journal
// (another user, another cache folder) reports the file as incomplete instead of
// reading it as valid; where the file system has no user xattrs there is no mark, and
// such readers cannot tell.
#pragma once

#include "ini/file/fileresult.h"

#include <QByteArrayView>
#include <QString>
#include <functional>

namespace kestrane::ini {

// Rewrites the file open as Fd (a regular file, opened for reading and writing, locked
// by the caller) from Old, its whole current content, to New, behind a journal, and
// syncs it. Path names the file in logs and in the journal. On failure the file is as
// it was: its bytes, size, allocated blocks and modification time (not its ctime).
// A file still marked by an interrupted save is not touched (FileStatus::Incomplete).
[[nodiscard]] FileResult rewriteBehindJournal(int Fd, const QString &Path, QByteArrayView Old, QByteArrayView New);
// The same, the old content being the file's bytes now and the new content what Write
// puts into the descriptor it is given (an unnamed file beside the journal, empty at its
// start), so that neither is held in memory. NoSpool: this system cannot make that
// file, and nothing was done.
using NewContent = std::function<FileResult(int Fd)>;
[[nodiscard]] FileResult rewriteBehindJournal(int Fd, const QString &Path, const NewContent &Write, bool &NoSpool);

struct Recovery {
    FileResult result; // a failure fails the read
    bool reopen = false; // the file may have changed: open it and look again
};
// Called by every read of Path before it reads the file open as Fd (-1 when no regular
// file stands at Path) and again after: finishes what an interrupted in-place save of
// that file left, waiting for the lock of a save still running. A file marked by an
// interrupted save whose journal this user cannot see fails as FileStatus::Incomplete.
[[nodiscard]] Recovery recoverInterruptedSave(int Fd, const QString &Path);

} // namespace kestrane::ini
