/*
 * Wraps the POSIX file calls the INI file layer uses so that each reports failure as false, an
 * invalid UniqueFd or -1, and records the failed call, its purpose and the error code in a
 * thread-local record through fail. failure() turns the latest record into text such as "fsync of
 * the folder: Input/output error". UniqueFd owns one descriptor and closes the old one on reset,
 * keeping errno across that close. Beyond single calls it handles paths of PATH_MAX or more, reads
 * and writes that loop until done, buffers that grow for link texts and extended attributes, and
 * whole-file OFD locks waited for up to a timeout.
 */
#include "ini/file/posixio.h"

#include <QList>

#include <dirent.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrane::ini::posix {

UniqueFd &UniqueFd::operator=(UniqueFd &&Other) noexcept
{
    if (this != &Other)
        reset(Other.release());
    return *this;
}

int UniqueFd::release() noexcept
{
    const int fd = FFd;
    FFd = -1;
    return fd;
}

void UniqueFd::reset(int Fd) noexcept
{
    if (FFd >= 0) {
        // close may change errno; it is restored so an error set just before the reset is still
        // there for the caller to read.
        const int saved = errno;
        ::close(FFd);
        errno = saved;
    }
    FFd = Fd;
}

bool UniqueFd::close(const char *For) noexcept
{
    // The descriptor is released first, so the object is empty even when close fails; an already
    // empty object counts as success.
    const int fd = release();
    return fd < 0 || ::close(fd) == 0 || fail("close", For, errno);
}

namespace {

struct Failure {
    const char *call = nullptr;
    const char *purpose = nullptr;
    int code = 0;
};
// One record per thread, so failures in other threads never overwrite it; only the latest failure
// of this thread is kept.
thread_local Failure GLastFailure;

// Records the failure when Ok is false; returns Ok.
bool check(bool Ok, const char *Call, const char *For)
{
    return Ok || fail(Call, For, errno);
}

} // namespace

bool fail(const char *Call, const char *For, int Errno)
{
    GLastFailure = {Call, For, Errno};
    // errno is set as well, so a caller testing errno after a false return sees the same code even
    // when it came from a return value, as with posix_fallocate.
    errno = Errno;
    return false;
}

QString failure()
{
    const Failure f = GLastFailure;
    // No call has failed in this thread yet: only the current errno can be described.
    if (!f.call)
        return errorText(errno);
    return u"%1 of %2: %3"_s.arg(QLatin1StringView(f.call), QString::fromUtf8(f.purpose), errorText(f.code));
}

QString errorText(int Errno)
{
    return QString::fromLocal8Bit(std::strerror(Errno));
}

void splitPath(const QByteArray &Path, QByteArray &Folder, QByteArray &Name)
{
    qsizetype end = Path.size();
    // Trailing slashes are dropped but a lone "/" is kept: "a/b//" gives folder "a" and name "b",
    // "/x" gives "/" and "x", and "x" gives "." and "x".
    while (end > 1 && Path[end - 1] == '/')
        --end;
    const qsizetype slash = Path.lastIndexOf('/', end - 1);
    if (slash < 0) {
        Folder = ".";
        Name = Path.left(end);
        return;
    }
    Folder = slash == 0 ? QByteArray("/") : Path.left(slash);
    Name = Path.mid(slash + 1, end - slash - 1);
}

UniqueFd openPath(const QByteArray &Path, int Flags, mode_t Mode, const char *For)
{
    // Paths shorter than PATH_MAX go straight to open; every descriptor these wrappers open gets
    // O_CLOEXEC.
    if (Path.size() < PATH_MAX) {
        UniqueFd fd(::open(Path.constData(), Flags | O_CLOEXEC, Mode));
        check(fd.valid(), "open", For);
        return fd;
    }
    // One folder at a time: each step is shorter than PATH_MAX.
    QByteArray folder, name;
    splitPath(Path, folder, name);
    constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // The walk starts at / for an absolute folder, else at the working directory; empty parts from
    // doubled slashes are skipped, and each assignment closes the previous folder's descriptor.
    UniqueFd dir(::open(folder.startsWith('/') ? "/" : ".", kDirFlags));
    for (const QByteArray &part : folder.split('/')) {
        if (!dir.valid())
            break;
        if (!part.isEmpty())
            dir = UniqueFd(::openat(dir.get(), part.constData(), kDirFlags));
    }
    // A failed open inside the loop leaves dir invalid with errno set, and it is recorded here
    // once.
    if (!dir.valid()) {
        fail("open", For, errno);
        return UniqueFd();
    }
    return openAt(dir.get(), name.constData(), Flags, Mode, For);
}

UniqueFd openAt(int Dir, const char *Name, int Flags, mode_t Mode, const char *For)
{
    UniqueFd fd(::openat(Dir, Name, Flags | O_CLOEXEC, Mode));
    check(fd.valid(), "openat", For);
    return fd;
}

UniqueFd duplicate(int Fd, const char *For)
{
    UniqueFd copy(::fcntl(Fd, F_DUPFD_CLOEXEC, 0));
    check(copy.valid(), "fcntl(F_DUPFD)", For);
    return copy;
}

bool stat(int Fd, struct stat &St, const char *For)
{
    return check(::fstat(Fd, &St) == 0, "fstat", For);
}

bool statAt(int Dir, const char *Name, struct stat &St, int Flags, const char *For)
{
    return check(::fstatat(Dir, Name, &St, Flags) == 0, "fstatat", For);
}

bool birthTime(int Fd, timespec &Birth)
{
    struct statx sx {};
    if (::statx(Fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return false;
    Birth.tv_sec = sx.stx_btime.tv_sec;
    Birth.tv_nsec = long(sx.stx_btime.tv_nsec);
    return true;
}

bool accessAt(int Dir, const char *Name, int Mode, const char *For)
{
    return check(::faccessat(Dir, Name, Mode, AT_EACCESS) == 0, "faccessat", For);
}

bool readLinkAt(int Dir, const char *Name, QByteArray &Target, const char *For)
{
    // readlinkat neither ends the text with a zero nor reports truncation, so a result that fills
    // the buffer may be cut short; the buffer doubles from 256 until the text fits with room left,
    // so a 256-byte target needs one retry at 512.
    Target.resize(256);
    for (;;) {
        const ssize_t n = ::readlinkat(Dir, Name, Target.data(), size_t(Target.size()));
        if (n < 0)
            return fail("readlinkat", For, errno);
        if (n < Target.size()) {
            Target.truncate(qsizetype(n));
            return true;
        }
        Target.resize(Target.size() * 2);
    }
}

qsizetype preadFully(int Fd, char *Data, qsizetype Size, off_t Offset, const char *For)
{
    qsizetype done = 0;
    // Short reads are continued and EINTR retried; end of file stops early, so the result may be
    // below Size, while -1 means the failure was recorded.
    while (done < Size) {
        const ssize_t n = ::pread(Fd, Data + done, size_t(Size - done), Offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("pread", For, errno);
            return -1;
        }
        if (n == 0)
            break;
        done += qsizetype(n);
    }
    return done;
}

bool writeFully(int Fd, const char *Data, qsizetype Size, off_t Offset, const char *For)
{
    // In pieces of at most 1 MiB: one write of tens of megabytes into the page cache
    // measured several times slower than the same bytes in pieces.
    constexpr qsizetype kPiece = qsizetype(1) << 20;
    qsizetype done = 0;
    while (done < Size) {
        // Each call asks for at most kPiece bytes; a short write is continued from where it
        // stopped.
        const size_t want = size_t(std::min(Size - done, kPiece));
        // A negative Offset writes at the descriptor's own position; otherwise pwrite writes at
        // Offset plus what is already done.
        const ssize_t n =
            Offset < 0 ? ::write(Fd, Data + done, want) : ::pwrite(Fd, Data + done, want, Offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Offset < 0 ? "write" : "pwrite", For, errno);
        }
        if (n == 0) // no progress and no error: treat as a full device
            return fail(Offset < 0 ? "write" : "pwrite", For, ENOSPC);
        done += qsizetype(n);
    }
    return true;
}

qint64 copyRange(int From, qint64 Offset, int To, qint64 Size, const char *For)
{
#ifdef Q_OS_LINUX
    for (;;) {
        loff_t from = Offset;
        // One call only: the count may be below Size and is 0 at the end of the source, so callers
        // must handle short counts. from is a copy, so Offset is not changed; To is written at its
        // own position, which advances.
        const ssize_t n = ::copy_file_range(From, &from, To, nullptr, size_t(Size), 0);
        if (n >= 0)
            return qint64(n);
        if (errno != EINTR) {
            fail("copy_file_range", For, errno);
            return -1;
        }
    }
#else
    Q_UNUSED(From);
    Q_UNUSED(Offset);
    Q_UNUSED(To);
    Q_UNUSED(Size);
    // Without copy_file_range the copy always fails with ENOSYS.
    fail("copy_file_range", For, ENOSYS);
    return -1;
#endif
}

bool sync(int Fd, const char *For)
{
    return check(::fsync(Fd) == 0, "fsync", For);
}

bool onProcFs(int Fd)
{
    struct statfs fs {};
    // A failed fstatfs counts as not procfs and records nothing.
    return ::fstatfs(Fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool syncData(int Fd, const char *For)
{
    return check(::fdatasync(Fd) == 0, "fdatasync", For);
}

bool syncFolder(int Dir, const char *For)
{
    // EINVAL is taken as success, as it is what fsync returns for a descriptor that does not
    // support syncing.
    return ::fsync(Dir) == 0 || errno == EINVAL || fail("fsync", For, errno);
}

bool truncate(int Fd, off_t Size, const char *For)
{
    return check(::ftruncate(Fd, Size) == 0, "ftruncate", For);
}

bool allocate(int Fd, int Mode, off_t Offset, off_t Size, const char *For)
{
    return check(::fallocate(Fd, Mode, Offset, Size) == 0, "fallocate", For);
}

bool reserve(int Fd, off_t Offset, off_t Size, const char *For)
{
    const int rc = ::posix_fallocate(Fd, Offset, Size);
    // posix_fallocate returns its error instead of setting errno, so rc is what gets recorded.
    return rc == 0 || fail("posix_fallocate", For, rc);
}

void dropCache(int Fd, off_t Offset, off_t Size)
{
    (void)::posix_fadvise(Fd, Offset, Size, POSIX_FADV_DONTNEED);
}

bool changeOwner(int Fd, uid_t Owner, gid_t Group, const char *For)
{
    return check(::fchown(Fd, Owner, Group) == 0, "fchown", For);
}

bool changeMode(int Fd, mode_t Mode, const char *For)
{
    return check(::fchmod(Fd, Mode) == 0, "fchmod", For);
}

bool setTimes(int Fd, const timespec Times[2], const char *For)
{
    return check(::futimens(Fd, Times) == 0, "futimens", For);
}

bool listXattrs(int Fd, QByteArray &Names, const char *For)
{
    for (;;) {
        // The size is asked first, then the list is read; if it grew in between, the read fails
        // with ERANGE and the loop starts over. A size of 0 skips the read and leaves Names empty.
        const ssize_t size = ::flistxattr(Fd, nullptr, 0);
        if (size < 0)
            return fail("flistxattr", For, errno);
        Names.resize(qsizetype(size));
        const ssize_t n = size == 0 ? 0 : ::flistxattr(Fd, Names.data(), size_t(size));
        if (n >= 0) {
            Names.truncate(qsizetype(n));
            return true;
        }
        if (errno != ERANGE) // ERANGE: it grew meanwhile
            return fail("flistxattr", For, errno);
    }
}

bool getXattr(int Fd, const char *Name, QByteArray &Value, const char *For)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(Fd, Name, nullptr, 0);
        if (size < 0)
            return fail("fgetxattr", For, errno);
        Value.resize(qsizetype(size));
        const ssize_t n = size == 0 ? 0 : ::fgetxattr(Fd, Name, Value.data(), size_t(size));
        if (n >= 0) {
            Value.truncate(qsizetype(n));
            return true;
        }
        if (errno != ERANGE)
            return fail("fgetxattr", For, errno);
    }
}

bool setXattr(int Fd, const char *Name, const QByteArray &Value, const char *For)
{
    return check(::fsetxattr(Fd, Name, Value.constData(), size_t(Value.size()), 0) == 0, "fsetxattr", For);
}

bool removeXattr(int Fd, const char *Name, const char *For)
{
    return check(::fremovexattr(Fd, Name) == 0, "fremovexattr", For);
}

bool linkAt(int FromDir, const char *From, int ToDir, const char *To, int Flags, const char *For)
{
    return check(::linkat(FromDir, From, ToDir, To, Flags) == 0, "linkat", For);
}

bool linkOpenFile(int Fd, int Dir, const char *Name, const char *For)
{
    // Linking the /proc entry of the descriptor with AT_SYMLINK_FOLLOW gives a name to the open
    // file itself, even one that has no name yet.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(Fd);
    return check(::linkat(AT_FDCWD, self.constData(), Dir, Name, AT_SYMLINK_FOLLOW) == 0, "linkat", For);
}

bool renameAt(int FromDir, const char *From, int ToDir, const char *To, const char *For)
{
    return check(::renameat(FromDir, From, ToDir, To) == 0, "renameat", For);
}

bool unlinkAt(int Dir, const char *Name, int Flags, const char *For)
{
    return check(::unlinkat(Dir, Name, Flags) == 0, "unlinkat", For);
}

bool makeFolderAt(int Dir, const char *Name, mode_t Mode, const char *For)
{
    return check(::mkdirat(Dir, Name, Mode) == 0, "mkdirat", For);
}

bool listFolder(int Dir, const std::function<void(const char *Name)> &Each, const char *For)
{
    // A new descriptor is opened because closedir closes the one fdopendir took; Dir stays open
    // for the caller.
    const int fd = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail("openat", For, errno);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int saved = errno;
        ::close(fd);
        return fail("fdopendir", For, saved);
    }
    // A null readdir means either the end or an error, and only errno tells them apart, so it is
    // cleared before each call; . and .. never reach Each.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            Each(entry->d_name);
        errno = 0;
    }
    const int saved = errno;
    ::closedir(dir);
    return saved == 0 || fail("readdir", For, saved);
}

FileIdentity identityOf(const struct stat &St)
{
    FileIdentity id;
    id.device = St.st_dev;
    id.inode = St.st_ino;
    id.size = St.st_size;
    id.mtime = St.st_mtim;
    id.ctime = St.st_ctim;
    id.links = St.st_nlink;
    id.mode = St.st_mode;
    id.owner = St.st_uid;
    id.group = St.st_gid;
    return id;
}

bool sameVersion(const FileIdentity &A, const FileIdentity &B)
{
    // Device, inode, size, mtime and ctime must all match; links, mode, owner and group are not
    // compared, though a chmod or chown moves ctime.
    return A.device == B.device && A.inode == B.inode && A.size == B.size && A.mtime.tv_sec == B.mtime.tv_sec
        && A.mtime.tv_nsec == B.mtime.tv_nsec && A.ctime.tv_sec == B.ctime.tv_sec && A.ctime.tv_nsec == B.ctime.tv_nsec;
}

namespace {

// One try of an OFD lock of Type (F_WRLCK, F_RDLCK) on the whole file.
bool tryLock(int Fd, short Type)
{
    struct flock lock {};
    lock.l_type = Type;
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file; l_pid must be 0
    // An OFD lock belongs to the open file description, so two descriptors opened separately in
    // one process exclude each other, and closing another descriptor of the file does not drop it.
    return ::fcntl(Fd, F_OFD_SETLK, &lock) == 0;
}

// Tries the lock with short, growing sleeps between tries, up to Timeout.
bool lockWaiting(int Fd, short Type, std::chrono::milliseconds Timeout, const char *For)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + Timeout;
    // Pauses start at 200 microseconds and double, capped at 20 ms: 200, 400, ... 12800, then
    // 20000 each time until the deadline.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (tryLock(Fd, Type))
            return true;
        // EAGAIN and EACCES mean another holder, EINTR an interrupted try; any other error ends
        // the wait at once.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return fail("fcntl(F_OFD_SETLK)", For, errno);
        // The deadline is checked only after a failed try, so even a zero Timeout makes one try;
        // running out is recorded as ETIMEDOUT.
        if (Clock::now() >= deadline)
            return fail("fcntl(F_OFD_SETLK)", For, ETIMEDOUT);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

} // namespace

bool tryLockExclusive(int Fd)
{
    // A single try: failure records nothing, and errno says why.
    return tryLock(Fd, F_WRLCK);
}

bool lockExclusive(int Fd, std::chrono::milliseconds Timeout, const char *For)
{
    return lockWaiting(Fd, F_WRLCK, Timeout, For);
}

bool lockShared(int Fd, std::chrono::milliseconds Timeout, const char *For)
{
    return lockWaiting(Fd, F_RDLCK, Timeout, For);
}

uid_t effectiveUser() noexcept
{
    return ::geteuid();
}

} // namespace kestrane::ini::posix
