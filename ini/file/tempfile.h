// The new file of an atomic save, made in the folder of the file it will replace:
// either kept under its final name or discarded, never left behind. Its destructor
// discards it, so no early return or exception leaves a temporary name in the folder.
//
//     TempFile Temp;
//     if (!Temp.create(Folder, Name, 0600)) ...  // unnamed (O_TMPFILE) where it can be
//     write to Temp.fd(), sync it ...
//     Temp.replace(Name) / Temp.createAs(Name)    // then it is kept
//
// Where the file system has no unnamed files, it gets a name of ours,
// ".NAME.kst-XXXXXX", which it holds an OFD lock on while it lives: a save that finds
// such a name unlocked removes it (removeLeftovers), since its maker is dead.
#pragma once

#include "ini/file/fileresult.h"
#include "ini/file/posixio.h"

#include <QByteArray>

namespace kestrane::ini {

class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // A new, empty file in Folder (which it does not own; it must outlive this object)
    // for the file Name. False with the reason in posix::failure().
    [[nodiscard]] bool create(int Folder, const QByteArray &Name, mode_t Mode);
    [[nodiscard]] int fd() const noexcept { return FFd.get(); }

    // Renames it over Name, which must still be the file Expected (checked last, so
    // that a change by a program that takes no lock is seen): ChangedMeanwhile when it
    // is not.
    [[nodiscard]] FileResult replace(const QByteArray &Name, const struct stat &Expected);
    // Puts it in place as Name, where no file may stand: CreatedMeanwhile when another
    // writer created one meanwhile.
    [[nodiscard]] FileResult createAs(const QByteArray &Name);
    // Removes it now (the destructor does the same).
    void discard() noexcept;

    // Temporary files that saves of Name killed before they finished.
    static void removeLeftovers(int Folder, const QByteArray &Name);

private:
    [[nodiscard]] bool takeName(const char *For);

    int FFolder = -1;
    QByteArray FFinal;
    posix::UniqueFd FFd;
    QByteArray FTempName; // empty while it has no name
};

} // namespace kestrane::ini
