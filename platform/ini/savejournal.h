// The journal of an in-place save: where a file must be rewritten in place (its folder
// cannot be written, it has hard links, or its owner, ACLs or xattrs cannot be kept on
// a new file), its old bytes go first into a journal in the user's private cache
// folder ($XDG_CACHE_HOME/kestrane, else ~/.cache/kestrane, mode 0700), synced; then
// the file is rewritten and synced; then the journal is removed. A journal exists only
// while a save runs. One left behind by a killed process is rolled back by the next
// read of that file, so the file reads as the old content or the new, never a mix.
//
// Journals are named by the file's device and inode; the journal records the file's
// path and birth time too, so that a journal never restores another file that later
// got the same inode.
#pragma once

#include "platform/ini/profilefile.h"

#include <QString>

namespace kestrane::ini {

class SaveJournal {
public:
    SaveJournal() = default;
    SaveJournal(const SaveJournal &) = delete;
    SaveJournal &operator=(const SaveJournal &) = delete;

    // Stores Old (the whole current content of the file open as TargetFd, which the
    // caller has locked) and syncs it. On failure nothing was stored.
    [[nodiscard]] FileResult write(int TargetFd, const QString &Path, const char *Old,
                                   qsizetype Size);
    // Removes the journal once the new content is on disk.
    [[nodiscard]] FileResult remove();

private:
    QByteArray FFolder, FName;
};

// When a journal exists for the file open as Fd: Pending becomes true, and once the
// save that wrote it is over (the lock is had), the file is rolled back if that save
// did not finish. Fails when a rollback is due but cannot be done.
[[nodiscard]] FileResult rollBackInterruptedSave(int Fd, const QString &Path, bool &Pending);

// Writes Data as the whole content of the file open as Fd, from offset 0, and syncs.
[[nodiscard]] bool rewriteInPlace(int Fd, const char *Data, qsizetype Size);

} // namespace kestrane::ini
