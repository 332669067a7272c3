/*
 * Makes an in-place rewrite of a file undoable. Before the file is touched, its old bytes go to a
 * journal in the user's private cache folder, named after the file's device and inode.
 * rewriteBehindJournal writes and syncs that journal, rewrites the file, then deletes the journal.
 * recoverInterruptedSave looks for a journal left by a save that died midway and writes the old
 * bytes back. Both sides take the file's exclusive lock, so recovery waits for a running save
 * instead of undoing it, and a journal whose birth time or byte count does not match is dropped
 * rather than applied.
 */
#include "platform/ini/savejournal.h"

#include "platform/ini/posixio.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::ini {
namespace {

// Its trailing newline ends the first header line; sizeof Magic - 1, here 24, is the offset where
// the numeric fields start.
constexpr char Magic[] = "KESTRANE SAVE JOURNAL 1\n";

// The user's cache folder for journals, or empty when there is none we can trust.
QByteArray journalFolder(bool Create, QString *Why)
{
    // The base is XDG_CACHE_HOME when absolute, else HOME plus /.cache, else the password entry's
    // home plus /.cache; relative values are ignored.
    QByteArray base;
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd *pw = ::getpwuid(::geteuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') {
            if (Why)
                *Why = u"no home folder for the save journal"_qs;
            return {};
        }
        base = QByteArray(home) + "/.cache";
    }
    const QByteArray folder = base + "/kestrane";
    // The mkdir results go unchecked: an existing folder gives EEXIST, and the lstat below decides
    // whether the folder can be used.
    if (Create) {
        ::mkdir(base.constData(), 0700);
        ::mkdir(folder.constData(), 0700);
    }
    struct stat st {};
    // lstat, not stat, so a symlink standing in for the folder fails the directory test below.
    if (::lstat(folder.constData(), &st) != 0) {
        if (Why)
            *Why = u"the journal folder %1: %2"_qs.arg(QFile::decodeName(folder), posix::errorText(errno));
        return {};
    }
    // Another user's folder, or one others can write, could be used to plant journals.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        if (Why)
            *Why = u"the journal folder %1 is not private to this user"_qs.arg(QFile::decodeName(folder));
        return {};
    }
    return folder;
}

struct Birth {
    qint64 sec = 0;
    quint32 nsec = 0;
};

// Zero fields where the file system reports no birth time; both sides are then zero, so a journal
// matches on device and inode alone.
Birth birthOf(int Fd)
{
    struct statx sx {};
    if (::statx(Fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    return {};
}

// Example: device 2049 and inode 4660 give "801-1234.journal", so each file has exactly one
// journal name.
QByteArray journalName(const struct stat &St)
{
    return QByteArray::number(quint64(St.st_dev), 16) + '-' + QByteArray::number(quint64(St.st_ino), 16)
           + ".journal";
}

// Read back by rollBack: the magic, five space-separated decimal numbers, the path line, then the
// Size old bytes the caller appends.
QByteArray header(const struct stat &St, const Birth &B, qsizetype Size, const QString &Path)
{
    return QByteArray(Magic) + QByteArray::number(quint64(St.st_dev)) + ' '
           + QByteArray::number(quint64(St.st_ino)) + ' ' + QByteArray::number(B.sec) + ' '
           + QByteArray::number(B.nsec) + ' ' + QByteArray::number(Size) + '\n'
           + QFile::encodeName(Path) + '\n';
}

bool syncFolder(const QByteArray &Folder)
{
    posix::UniqueFd dir(::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return false;
    // EINVAL means this file system cannot sync a folder, which is taken as success.
    return ::fsync(dir.get()) == 0 || errno == EINVAL;
}

} // namespace

namespace {

// The ftruncate drops the tail when the new content is shorter than the file was; the fsync makes
// it durable before the journal is removed.
bool rewriteInPlace(int Fd, const char *Data, qsizetype Size)
{
    return posix::writeFully(Fd, Data, Size, 0, "the file") && ::ftruncate(Fd, off_t(Size)) == 0
           && ::fsync(Fd) == 0;
}

class SaveJournal {
public:
    FileResult write(int TargetFd, const QString &Path, const char *Old, qsizetype Size);
    FileResult remove();

private:
    QByteArray FFolder, FName;
};

} // namespace

FileResult SaveJournal::write(int TargetFd, const QString &Path, const char *Old, qsizetype Size)
{
    auto fail = [](QString Why) {
        return FileResult::failure(FileStatus::WriteFailed, u"save journal: "_qs + Why);
    };
    QString why;
    FFolder = journalFolder(true, &why);
    if (FFolder.isEmpty())
        return fail(why);
    struct stat st {};
    if (::fstat(TargetFd, &st) != 0)
        return fail(posix::errorText(errno));
    FName = journalName(st);
    const QByteArray final = FFolder + '/' + FName;
    // One save of a file at a time holds its lock, so one temporary name per file is
    // enough; one left by a killed save is replaced here or removed by the next read.
    const QByteArray temp = FFolder + "/." + FName + ".tmp";
    const QByteArray head = header(st, birthOf(TargetFd), Size, Path);
    // O_TRUNC reuses a temporary left by a killed save; O_NOFOLLOW refuses a link placed at that
    // name.
    posix::UniqueFd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    bool ok = fd.valid();
    // Reserve the room first: a journal that does not fit fails before anything else.
    if (ok) {
        const int r = ::posix_fallocate(fd.get(), 0, off_t(head.size() + Size));
        // EOPNOTSUPP and EINVAL mean no reservation is possible here, and writing goes on without
        // one.
        if (r != 0 && r != EOPNOTSUPP && r != EINVAL) {
            errno = r;
            ok = false;
        }
    }
    ok = ok && posix::writeFully(fd.get(), head.constData(), head.size(), -1, "the journal")
         && posix::writeFully(fd.get(), Old, Size, -1, "the journal") && ::fsync(fd.get()) == 0 && fd.close("the journal");
    // Renaming only after the fsync means rollBack never finds a final journal cut short by a
    // crash.
    ok = ok && ::rename(temp.constData(), final.constData()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlink(temp.constData());
        // With FName empty, a later remove() does nothing.
        FName.clear();
        return fail(posix::errorText(saved));
    }
    // An unsynced rename might not survive a crash during the rewrite, so the journal is withdrawn
    // and the save fails before the file changes.
    if (!syncFolder(FFolder)) {
        const int saved = errno;
        ::unlink(final.constData());
        FName.clear();
        return fail(posix::errorText(saved));
    }
    return {};
}

FileResult SaveJournal::remove()
{
    if (FName.isEmpty())
        return {};
    const QByteArray final = FFolder + '/' + FName;
    // Cleared before the unlink, so a second remove() returns success without touching the folder.
    FName.clear();
    if (::unlink(final.constData()) != 0 || !syncFolder(FFolder))
        return FileResult::failure(FileStatus::WriteFailed,
                                   u"save journal: "_qs + posix::errorText(errno));
    return {};
}

namespace {
FileResult rollBack(int Fd, const QString &Path, bool &Pending)
{
    Pending = false;
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        return {};
    const QByteArray folder = journalFolder(false, nullptr);
    if (folder.isEmpty())
        return {};
    const QByteArray journal = folder + '/' + journalName(st);
    const QByteArray temp = folder + "/." + journalName(st) + ".tmp";
    // Pending reports only a finished journal; a lone temporary means the save died before the
    // file was changed.
    const bool haveJournal = ::access(journal.constData(), F_OK) == 0;
    if (!haveJournal && ::access(temp.constData(), F_OK) != 0)
        return {};
    Pending = haveJournal;
    auto fail = [&](const QString &Why) {
        return FileResult::failure(FileStatus::ReadFailed,
                                   u"an interrupted save could not be undone: "_qs + Why);
    };
    // The same file, opened for writing: the save that wrote the journal holds its lock
    // while it runs, so taking the lock waits for it to end.
    posix::UniqueFd rw(::open(QByteArray("/proc/self/fd/" + QByteArray::number(Fd)).constData(),
                              O_RDWR | O_CLOEXEC));
    // Fd may be read-only; reopening through /proc gives write access to the same inode, and the
    // inode check below rejects a path that now names another file.
    if (!rw.valid())
        rw = posix::openPath(QFile::encodeName(Path), O_RDWR | O_NONBLOCK, 0, "the file");
    struct stat rwSt {};
    if (!rw.valid() || ::fstat(rw.get(), &rwSt) != 0 || rwSt.st_ino != st.st_ino
        || rwSt.st_dev != st.st_dev)
        return fail(posix::errorText(errno));
    if (!posix::lockExclusive(rw.get(), posix::LockTimeout, "the file"))
        return fail(errno == ETIMEDOUT ? u"lock timeout"_qs : posix::errorText(errno));
    // With the lock had, a half-written journal is a dead save's: the file was not yet
    // touched then.
    ::unlink(temp.constData());
    posix::UniqueFd jf(::open(journal.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!jf.valid())
        return errno == ENOENT ? FileResult{} : fail(posix::errorText(errno)); // the save finished
    struct stat jst {};
    if (::fstat(jf.get(), &jst) != 0)
        return fail(posix::errorText(errno));
    QByteArray bytes(qsizetype(jst.st_size), Qt::Uninitialized);
    if (posix::preadFully(jf.get(), bytes.data(), bytes.size(), 0, "the journal") != bytes.size())
        return fail(posix::errorText(errno));
    // Magic, then "dev ino birth-sec birth-nsec size", then the path, then the bytes.
    const qsizetype line1 = bytes.indexOf('\n', qsizetype(sizeof Magic) - 1);
    const qsizetype line2 = line1 < 0 ? -1 : bytes.indexOf('\n', line1 + 1);
    const QList<QByteArray> fields =
        line1 < 0 ? QList<QByteArray>() : bytes.mid(qsizetype(sizeof Magic) - 1, line1 - qsizetype(sizeof Magic) + 1).split(' ');
    const Birth birth = birthOf(rw.get());
    // Matching the birth time rejects a journal for an earlier file whose inode number was reused.
    const bool sameFile = bytes.startsWith(Magic) && line2 > 0 && fields.size() == 5
                          && fields[0].toULongLong() == quint64(st.st_dev)
                          && fields[1].toULongLong() == quint64(st.st_ino)
                          && fields[2].toLongLong() == birth.sec
                          && fields[3].toUInt() == birth.nsec;
    const qsizetype size = fields.size() == 5 ? qsizetype(fields[4].toLongLong()) : -1;
    // The stated size must equal the bytes after the path line exactly, e.g. a size of 100 with 99
    // bytes left means a journal that is cut short, and it is dropped.
    if (!sameFile || size != bytes.size() - line2 - 1) {
        // Not this file's journal (an inode used again), or not one of ours: drop it.
        qCWarning(lcIniFile) << "dropping a save journal that does not match" << Path;
        ::unlink(journal.constData());
        return {};
    }
    // The journal is unlinked only after the old bytes are restored, so a crash during the restore
    // leaves it for the next read.
    if (!rewriteInPlace(rw.get(), bytes.constData() + line2 + 1, size))
        return fail(posix::errorText(errno));
    qCWarning(lcIniFile).noquote() << "rolled back an interrupted save of" << Path;
    if (::unlink(journal.constData()) != 0)
        return fail(posix::errorText(errno));
    syncFolder(folder);
    return {};
}

} // namespace

Recovery recoverInterruptedSave(int Fd, const QString &Path)
{
    if (Fd < 0)
        return {};
    bool pending = false;
    FileResult r = rollBack(Fd, Path, pending);
    return {std::move(r), pending};
}

FileResult rewriteBehindJournal(int Fd, const QString &Path, QByteArrayView Old, QByteArrayView New)
{
    auto writeFailure = [](int Errno) { return FileResult::failure(FileStatus::WriteFailed, posix::errorText(Errno)); };
    // Room for the new content first, without changing the file: a full disk fails here.
    if (New.size() > Old.size() && ::fallocate(Fd, FALLOC_FL_KEEP_SIZE, 0, off_t(New.size())) != 0
        && errno != EOPNOTSUPP && errno != ENOSYS)
        return writeFailure(errno);
    SaveJournal journal;
    // The journal is durable before the file is written; if journaling fails, the file is
    // untouched.
    if (FileResult r = journal.write(Fd, Path, Old.data(), Old.size()); !r.ok())
        return r;
    if (!rewriteInPlace(Fd, New.data(), New.size())) {
        const int saved = errno;
        // The file may be half written: the old bytes go back, and the journal is removed only if
        // that worked; otherwise it stays for recoverInterruptedSave.
        if (rewriteInPlace(Fd, Old.data(), Old.size()))
            (void)journal.remove();
        return writeFailure(saved);
    }
    if (FileResult r = journal.remove(); !r.ok()) {
        // A journal left behind would roll the new content back on the next read, so the old bytes
        // are restored and the removal error returned.
        if (rewriteInPlace(Fd, Old.data(), Old.size()))
            (void)journal.remove();
        return r;
    }
    return {};
}

} // namespace kestrane::ini
