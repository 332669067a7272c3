// TIniFile: one INI file, for one user operation.
//
//     TIniFile Ini(FileName);                  // touches nothing
//     Ini.WriteString(u"s"_s, u"k"_s, u"v"_s);  // checks that the file can be written
//     Ini.UpdateFile();                        // one atomic write of every change
//
// The file is read once, at the first call, and every call is answered from what was
// read. A large file is streamed then, not kept: only the sections a call touches are
// read again, checked to be the version streamed (if it is not, the file is read
// whole, and this object's own edits made again on it).
// Changes reach the disk only through UpdateFile(), whole or not at all; an object
// released without it leaves the file as it was. UpdateFile() locks the file against
// other writers and, when another program changed the file since it was read, makes
// this object's own WriteString and EraseSection calls again, in order, on the file as
// it is now, so that no other writer's change is lost. Names of sections
// and keys match ignoring case; lines a change does not concern keep every byte.
//
// Reading a file, section or key that does not exist yields an empty result, and so
// does a path that is not a regular file (a folder, a FIFO, a device). A file that
// exists but cannot be read raises EIniFileException, from reads and writes alike,
// so that nothing is ever written over a file that was not read. The reason of a
// failure goes to the logging category kestrane.ini; messages keep their fixed text.
#pragma once

#include "platform/base/exceptions.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace kestrane::ini {
class ProfileSession;
}

class TIniFile {
public:
    // FileName as the user gave it; a relative name resolves against the current
    // directory, once, here.
    explicit TIniFile(const QString &FileName);
    ~TIniFile();
    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    [[nodiscard]] const QString &FileName() const noexcept { return FFileName; }

    // Strings is emptied, then holds the names of the file's sections in file order.
    void ReadSections(QStringList &Strings);
    // Strings is emptied, then holds the key names of Section in file order.
    void ReadSection(const QString &Section, QStringList &Strings);
    // Strings is emptied, then holds one line key "=" value per entry of Section.
    void ReadSectionValues(const QString &Section, QStringList &Strings);
    // The value of the first entry Ident of the first section Section, else Default
    // without its trailing blanks.
    [[nodiscard]] QString ReadString(const QString &Section, const QString &Ident, const QString &Default);

    // The quote character (" or ') that the file holds around the value ReadString reads
    // for Ident in Section; a null character when it holds none. The editor keeps such
    // quotes on a value it writes back.
    [[nodiscard]] QChar ValueQuote(const QString &Section, const QString &Ident);

    // Sets the value of Ident in Section: the first such entry is replaced, else a new
    // entry follows the section's last entry, else a new section ends the file. A
    // value equal to what a read already yields changes nothing. Raises
    // EIniFileException "Unable to write to <FileName>" when the file or its folder
    // cannot be written, and an EIniFileException naming the problem when Section,
    // Ident or Value cannot be stored (a line break or NUL; a key that starts with
    // "[", ";" or "#" or holds "="; a character the file's encoding lacks; a file of
    // UTF-16 text without a byte-order mark, which 8-bit lines would corrupt).
    void WriteString(const QString &Section, const QString &Ident, const QString &Value);
    // Removes the first section named Section: its header, its entries and the lines
    // between them. A section the file does not hold changes nothing. Fails as
    // WriteString does.
    void EraseSection(const QString &Section);

    // Writes every change made so far to the disk, whole or not at all. Raises
    // EIniFileException "Unable to write to <FileName>" on failure (also when another
    // writer holds the file for more than a few seconds); the file on disk is then as
    // it was before. When the file changed meanwhile and one of this object's writes
    // can no longer be stored in it, raises that write's message instead.
    void UpdateFile();

private:
    QString FFileName;
    std::unique_ptr<kestrane::ini::ProfileSession> FSession;
};
