// Where a path leads: the one resolver of links for reads and saves alike.
//
// It walks the path a component at a time, following links itself, so that it can
// refuse the links another user could use to send us into a file of ours or of root's:
// - a link in a sticky folder that others can write, owned neither by us nor by the
//   folder's owner (the rule of the kernel's fs.protected_symlinks, whatever that
//   setting says);
// - a link that another unprivileged user controls (owns it, owns its folder, or may
//   write its folder: a folder all may write, sticky or not, or one whose group holds
//   such a user, whoever owns the link) and that leads to a file of root's or of ours,
//   or to a new file in a folder of root's or of ours: that user chose where it goes.
// The kernel's own links in /proc (/proc/self/fd/N, /dev/stdin through it) are followed
// as the kernel follows them: a file reached through one must still have the name their
// text gives, else the path is refused (a deleted file has none).
// A loop of links (more than 40) fails as the kernel's would.
#pragma once

#include "ini/file/posixio.h"

#include <QByteArray>
#include <QString>

namespace kestrane::ini {

// Where a file stands, links followed: its folder and its name there. Known once a
// path has been resolved to a folder.
struct FilePlace {
    dev_t device = 0;
    ino_t folder = 0;
    QByteArray name;

    [[nodiscard]] bool known() const noexcept { return !name.isEmpty(); }
    bool operator==(const FilePlace &) const = default;
};

struct ResolvedPath {
    enum Outcome {
        Found, // folder and name stand for the file, which may not exist yet
        NoFolder, // a folder on the way does not exist or is not a folder
        Loop, // a loop of links
        Unsafe, // a link we must not follow (why says which)
        Failed, // a call failed (why names it)
    };
    Outcome outcome = Failed;
    QString why;
    posix::UniqueFd folder; // the folder that holds the file (for reading where it can be read)
    QByteArray name; // the file's name in it
    struct stat folderStat {};
    bool exists = false; // something that is not a link stands at name
    struct stat file {}; // what stands there (lstat)
    bool throughLink = false; // a link was followed on the way

    [[nodiscard]] bool found() const noexcept { return outcome == Found; }
    [[nodiscard]] FilePlace place() const { return {folderStat.st_dev, folderStat.st_ino, name}; }
};

// Resolves the absolute Path.
[[nodiscard]] ResolvedPath resolvePath(const QByteArray &Path);

} // namespace kestrane::ini
