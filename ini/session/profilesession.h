// One operation on one INI file, and every decision it takes (TIniFile is its surface):
//
//     ProfileSession Session(FileName);
//     Session.run(Needs, [](ProfileDocument &D) { return D.sectionNames(); });
//     Session.writeString(u"s"_s, u"k"_s, u"v"_s);
//     Session.save();
//
// - The first call reads the file: a large file is streamed, not kept, and when the
//   call concerns one section, scanned for that section only. Every call is answered
//   from what was read.
// - A call on another section than the one read, or a streamed file that changed under
//   a call, reads the file whole and makes this session's own edits again on it.
// - The save locks the file, reads it again unless it provably did not change, makes
//   the edits again on what it holds now, and tries again when another writer got in
//   the way; the writer (profilewriter.h) saves atomically or in place.
// - The place the path led to is the same for the whole session: a file that came to
//   be reached through another link meanwhile is never read or written instead.
// Failures raise EProfileFailure (an EIniFileException, profilefailure.h) with the
// fixed messages and a kind; the reasons go to the log.
#pragma once

#include "ini/session/editlog.h"
#include "ini/file/pathresolver.h"
#include "ini/format/profiledocument.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>

namespace kestrane::ini {

struct FileContent;
struct FileResult;

// What a call needs of the file.
struct CallNeeds {
    // The call changes the file, which must then be writable.
    bool writes = false;
    // The call decodes or encodes text that is not ASCII: a streamed file is then
    // checked for UTF-8 in the same pass.
    bool decodesText = true;
    // The call concerns this section only (nullptr: any).
    const QString *section = nullptr;
};

class ProfileSession {
public:
    // FileName as the user gave it, for messages; a relative name resolves against the
    // current directory, once, here.
    explicit ProfileSession(const QString &FileName);
    ~ProfileSession();
    ProfileSession(const ProfileSession &) = delete;
    ProfileSession &operator=(const ProfileSession &) = delete;

    [[nodiscard]] const QString &fileName() const noexcept { return FFileName; }

    // Call(document) on the file read as Needs asks; made once more on the file read
    // whole when a streamed file changed under it.
    template <class Call>
    decltype(auto) run(const CallNeeds &Needs, Call &&C)
    {
        try {
            return C(document(Needs));
        } catch (const BodyChanged &) {
            reload(Needs.writes);
            return C(document(Needs));
        }
    }

    // The edits (see TIniFile::WriteString and EraseSection, ProfileDocument::editKeyLine),
    // on the copies Which of the names (the first by default), each kept to be made
    // again, in order, on a file that changed: the writes raise the message of a name
    // or value that cannot be stored.
    void writeString(const QString &Section, const QString &Ident, const QString &Value, Copy Which = {});
    void eraseSection(const QString &Section, Copy Which = {});
    KeyLineResult editKeyLine(KeyLineEdit Edit, const QString &Section, const QString &Ident, Copy Which = {});
    // How lines read and the lines the edits add are written
    // (ProfileDocument::setLineRules); set before the first call.
    void setLineRules(const LineRules &Rules) { FLineRules = Rules; }

    // Whether an edit was made that a save would write.
    [[nodiscard]] bool isModified() const;
    // The file's bytes as read, and those a save would write now if the file stays as
    // read; both in memory, nothing written.
    struct SavePreview {
        QByteArray before, after;
    };
    [[nodiscard]] SavePreview preview();
    // Whether a regular file stands at the path (reads it, if not read yet).
    [[nodiscard]] bool fileExists();

    // How long a save waits for another writer's lock (FailureKind::LockTimeout).
    void setLockTimeout(std::chrono::milliseconds Timeout) { FLockTimeout = Timeout; }
    // When set, a path where something else than a regular file stands (a folder, a
    // FIFO, a device) fails to read (FailureKind::Unreadable) instead of reading as
    // an empty file.
    void setRefusesOtherFiles(bool Refuses) { FRefusesOtherFiles = Refuses; }

    // Writes every change to the disk, whole or not at all (see TIniFile::UpdateFile).
    void save();

private:
    struct Snapshot;
    ProfileDocument &document(const CallNeeds &Needs);
    // The file read now: streamed unless Whole, for one section if Section is given.
    std::unique_ptr<Snapshot> readFile(bool Whole, bool ForWrite, bool DecodesText, const QString *Section);
    // Reads the file whole and makes the edits again on it.
    void reload(bool ForWrite);
    void replay(ProfileDocument &Document, const FileContent &Content) const;
    // Makes one edit on Document (raising the message of a refused write), as the
    // caller's call did and as a replay does again.
    KeyLineResult apply(ProfileDocument &Document, const FileContent &Content, EditAction What, QStringView Section,
                        QStringView Ident, QStringView Value, Copy Which) const;
    // One edit made on the document as a call, then kept in the log.
    KeyLineResult edit(EditAction What, const QString &Section, const QString &Ident, const QString &Value, Copy Which);
    void checkWritable();
    [[noreturn]] void failWrite(const FileResult &Result) const;
    [[noreturn]] void failRead(const FileResult &Result) const;

    QString FFileName;
    QString FPath; // FFileName made absolute
    std::unique_ptr<Snapshot> FSnapshot;
    EditLog FEdits;
    bool FWritable = false; // checked at the first write call
    FilePlace FPlace; // where the path led at the first read
    std::chrono::milliseconds FLockTimeout = posix::kLockTimeout;
    bool FRefusesOtherFiles = false;
    LineRules FLineRules;
};

// How many times the sessions of this process met a streamed file changed under a
// call and read it whole again. Tests that change no file under a read check that it
// stays 0, which shows the streamed path was not left for the whole one.
[[nodiscard]] int wholeRereads() noexcept;

} // namespace kestrane::ini
