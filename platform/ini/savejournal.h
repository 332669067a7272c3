// Saves in place, behind a journal. Where a file must be rewritten in place (its folder
// cannot be written, it has hard links, or its owner, ACLs or xattrs cannot be kept on
// a new file), its old bytes go first into a journal in the user's private cache
// folder ($XDG_CACHE_HOME/kestrane, else ~/.cache/kestrane, mode 0700), synced; then
// the file is rewritten and synced; then the journal is removed.
//
// A journal left behind by a killed save is used by the next read of the file, and
// only to undo what that save itself wrote: it restores the old content only while the
// file holds exactly a state the interrupted rewrite could have left. Any other
// content means someone changed the file since; it is left alone and the journal
// removed.
#pragma once

#include "platform/ini/fileresult.h"

#include <QByteArrayView>
#include <QString>

namespace kestrane::ini {

// Rewrites the file open as Fd (a regular file, opened for reading and writing, locked
// by the caller) from Old, its whole current content, to New, behind a journal, and
// syncs it. Path names the file in logs and in the journal. On failure the file is as
// it was.
[[nodiscard]] FileResult rewriteBehindJournal(int Fd, const QString &Path, QByteArrayView Old,
                                              QByteArrayView New);

struct Recovery {
    FileResult result;   // a failure fails the read
    bool reopen = false; // the file may have changed: open it and look again
};
// Called by every read of Path before it reads the file open as Fd (-1 when no regular
// file stands at Path) and again after: finishes what an interrupted in-place save of
// that file left, waiting for the lock of a save still running.
[[nodiscard]] Recovery recoverInterruptedSave(int Fd, const QString &Path);

} // namespace kestrane::ini
