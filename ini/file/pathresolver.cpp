#include "ini/file/pathresolver.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrane::ini {
namespace {

constexpr int kMaxLinks = 40; // as the kernel allows
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;

// Components of Path in order, before those already queued.
void pushFront(QList<QByteArray> &Queue, const QByteArray &Path)
{
    QList<QByteArray> parts = Path.split('/');
    parts.removeAll(QByteArray());
    Queue = parts + Queue;
}

bool ownedByUsOrRoot(const struct stat &St, uid_t Us)
{
    return St.st_uid == 0 || St.st_uid == Us;
}

// Whether a user other than Us and root is in Group: listed as a member, or with it as
// their own group. A group that cannot be looked up counts as holding others.
bool groupHoldsOthers(gid_t Group, uid_t Us)
{
    auto other = [&](uid_t Uid) { return Uid != Us && Uid != 0; };
    std::vector<char> buf(1 << 16), userBuf(1 << 14);
    group gr{};
    group *found = nullptr;
    if (::getgrgid_r(Group, &gr, buf.data(), buf.size(), &found) != 0 || !found)
        return true;
    for (char **member = gr.gr_mem; *member; ++member) {
        passwd pw{};
        passwd *user = nullptr;
        if (::getpwnam_r(*member, &pw, userBuf.data(), userBuf.size(), &user) != 0 || !user || other(user->pw_uid))
            return true;
    }
    bool others = false;
    ::setpwent();
    passwd pw{};
    passwd *user = nullptr;
    while (!others && ::getpwent_r(&pw, userBuf.data(), userBuf.size(), &user) == 0 && user)
        others = user->pw_gid == Group && other(user->pw_uid);
    ::endpwent();
    return others;
}

// Whether a user other than Us and root may write the folder, and so rename or replace
// any link in it: all may, or its group may and holds such a user. In a sticky folder
// only a link's owner and the folder's owner may rename or replace it, so there the
// owners alone decide.
bool othersMayWrite(const struct stat &Dir, uid_t Us)
{
    if (Dir.st_mode & S_ISVTX)
        return false;
    if (Dir.st_mode & S_IWOTH)
        return true;
    return (Dir.st_mode & S_IWGRP) && groupHoldsOthers(Dir.st_gid, Us);
}

} // namespace

ResolvedPath resolvePath(const QByteArray &Path)
{
    ResolvedPath r;
    auto failed = [&](ResolvedPath::Outcome Outcome, QString Why) {
        r.outcome = Outcome;
        r.why = std::move(Why);
        r.folder.reset();
        return std::move(r);
    };
    const uid_t us = posix::effectiveUser();
    posix::UniqueFd dir = posix::openPath("/", kWalkFlags, 0, "the root folder");
    struct stat dirStat {};
    if (!dir.valid() || !posix::stat(dir.get(), dirStat, "the root folder"))
        return failed(ResolvedPath::Failed, posix::failure());
    QList<QByteArray> queue;
    pushFront(queue, Path);
    int links = 0;
    // Set once a link someone else controls was followed: the file it leads to (or the
    // folder a new file would be made in) must then not be ours or root's.
    bool steered = false;
    // The file the last link of /proc stands for, once one was met: the path must end
    // at that very file.
    struct stat procTarget {};
    bool throughProc = false;
    while (!queue.isEmpty()) {
        const QByteArray part = queue.takeFirst();
        const bool last = queue.isEmpty();
        if (part == ".")
            continue;
        if (part == "..") {
            if (last)
                return failed(ResolvedPath::NoFolder, u"the path names a folder"_s);
            posix::UniqueFd up = posix::openAt(dir.get(), "..", kWalkFlags, 0, "a folder of the path");
            struct stat upStat {};
            if (!up.valid() || !posix::stat(up.get(), upStat, "a folder of the path"))
                return failed(ResolvedPath::Failed, posix::failure());
            dir = std::move(up);
            dirStat = upStat;
            continue;
        }
        struct stat st {};
        if (!posix::statAt(dir.get(), part.constData(), st, AT_SYMLINK_NOFOLLOW, "a component of the path")) {
            if (errno == ENOENT && last) {
                r.name = part;
                r.exists = false;
                break;
            }
            if (errno == ENOENT || errno == ENOTDIR)
                return failed(ResolvedPath::NoFolder, u"the folder does not exist"_s);
            if (errno == ENAMETOOLONG)
                return failed(ResolvedPath::NoFolder, posix::failure());
            return failed(ResolvedPath::Failed, posix::failure());
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return failed(ResolvedPath::Loop, u"a loop of symbolic links"_s);
            // The kernel's rule for links in shared sticky folders such as /tmp.
            const bool sharedSticky = (dirStat.st_mode & S_ISVTX) && (dirStat.st_mode & S_IWOTH);
            if (sharedSticky && st.st_uid != us && st.st_uid != dirStat.st_uid)
                return failed(ResolvedPath::Unsafe, u"a link in a shared sticky folder that belongs to another user"_s);
            if (!ownedByUsOrRoot(st, us) || !ownedByUsOrRoot(dirStat, us) || othersMayWrite(dirStat, us))
                steered = true;
            if (posix::onProcFs(dir.get())) {
                // The kernel's own links (/proc/self/fd/N, cwd, root): their text may name
                // no file ("f.ini (deleted)", "pipe:[7]"). The kernel follows them to what
                // they stand for; a folder is walked on from there, a file must be found
                // again by its text.
                posix::UniqueFd to =
                    posix::openAt(dir.get(), part.constData(), O_PATH | (last ? 0 : O_DIRECTORY), 0, "a link of /proc");
                struct stat toStat {};
                if (!to.valid() || !posix::stat(to.get(), toStat, "a link of /proc"))
                    return failed(errno == ENOENT || errno == ENOTDIR ? ResolvedPath::NoFolder : ResolvedPath::Failed,
                                  posix::failure());
                r.throughLink = true;
                if (!last) {
                    dir = std::move(to);
                    dirStat = toStat;
                    continue;
                }
                if (!throughProc) {
                    procTarget = toStat;
                    throughProc = true;
                }
            }
            QByteArray target;
            if (!posix::readLinkAt(dir.get(), part.constData(), target, "a link of the path"))
                return failed(ResolvedPath::Failed, posix::failure());
            if (target.isEmpty())
                return failed(ResolvedPath::NoFolder, u"an empty link"_s);
            r.throughLink = true;
            if (target.startsWith('/')) {
                posix::UniqueFd root = posix::openPath("/", kWalkFlags, 0, "the root folder");
                struct stat rootStat {};
                if (!root.valid() || !posix::stat(root.get(), rootStat, "the root folder"))
                    return failed(ResolvedPath::Failed, posix::failure());
                dir = std::move(root);
                dirStat = rootStat;
            }
            // A link that ends in "/" or "." names a folder; as the last component it
            // then stands for no file.
            if (last
                && (target.endsWith('/') || target.endsWith("/.") || target == "." || target.endsWith("/..")
                    || target == ".."))
                return failed(ResolvedPath::NoFolder, u"the path names a folder"_s);
            pushFront(queue, target);
            if (queue.isEmpty())
                return failed(ResolvedPath::NoFolder, u"the path names a folder"_s);
            continue;
        }
        if (last) {
            r.name = part;
            r.exists = true;
            r.file = st;
            break;
        }
        if (!S_ISDIR(st.st_mode))
            return failed(ResolvedPath::NoFolder, u"the folder does not exist"_s);
        posix::UniqueFd next = posix::openAt(dir.get(), part.constData(), kWalkFlags, 0, "a folder of the path");
        struct stat nextStat {};
        if (!next.valid() || !posix::stat(next.get(), nextStat, "a folder of the path"))
            return failed(errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ResolvedPath::NoFolder
                                                                                : ResolvedPath::Failed,
                          posix::failure());
        if (!posix::sameFile(nextStat, st)) // replaced between the two looks
            return failed(ResolvedPath::Failed, u"a folder of the path changed while it was looked up"_s);
        dir = std::move(next);
        dirStat = nextStat;
    }
    if (r.name.isEmpty())
        return failed(ResolvedPath::NoFolder, u"the path names a folder"_s);
    if (throughProc && !(r.exists && posix::sameFile(r.file, procTarget)))
        return failed(ResolvedPath::Unsafe, u"a link of /proc to a file that has no name there (deleted or moved)"_s);
    if (steered && ownedByUsOrRoot(r.exists ? r.file : dirStat, us))
        return failed(ResolvedPath::Unsafe, u"a link another user controls leads to a file of ours or of root's"_s);
    // The folder for good: readable where it can be, so that it can be synced and listed.
    posix::UniqueFd readable = posix::openAt(dir.get(), ".", O_RDONLY | O_DIRECTORY, 0, "the file's folder");
    r.folder = readable.valid() ? std::move(readable) : std::move(dir);
    r.folderStat = dirStat;
    r.outcome = ResolvedPath::Found;
    return r;
}

} // namespace kestrane::ini
