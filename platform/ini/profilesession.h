// One operation on one INI file, and every decision it takes (TIniFile is its surface):
//
//     ProfileSession Session(FileName);
//     Session.run(Needs, [](ProfileDocument &D) { return D.sectionNames(); });
//     Session.edited(...);   // after each write the document took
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
// Failures raise EIniFileException with the fixed messages; the reasons go to the log.
#pragma once

#include "platform/ini/editlog.h"
#include "platform/ini/pathresolver.h"
#include "platform/ini/profiledocument.h"

#include <QString>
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

    // Records a write the document was asked for: raises the message of the status it
    // gave, else keeps it to be made again on a changed file.
    void wrote(EditStatus Status, char32_t Bad, const QString &Section, const QString &Ident, const QString &Value);
    void erased(const QString &Section);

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
    void checkWritable();
    [[noreturn]] void failWrite(const FileResult &Result) const;
    [[noreturn]] void failRead(const FileResult &Result) const;

    QString FFileName;
    QString FPath; // FFileName made absolute
    std::unique_ptr<Snapshot> FSnapshot;
    EditLog FEdits;
    bool FWritable = false; // checked at the first write call
    FilePlace FPlace; // where the path led at the first read
};

} // namespace kestrane::ini
