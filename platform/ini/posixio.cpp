/*
 * Wraps the POSIX calls the INI layer needs. UniqueFd owns a descriptor and closes it on reset,
 * move-assignment or destruction, keeping errno intact. The path helpers split a path and open its
 * folder, walking one component at a time with openat when the path reaches PATH_MAX. preadFully
 * and writeFully loop over EINTR and short transfers. identityOf and sameVersion compare stat
 * results to spot a changed file, and lockExclusive polls tryLockExclusive's OFD lock until a
 * deadline.
 */
#include "platform/ini/posixio.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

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
        // errno is restored so that closing the old descriptor does not overwrite the error the
        // caller is about to report.
        const int saved = errno;
        ::close(FFd);
        errno = saved;
    }
    FFd = Fd;
}

int UniqueFd::close() noexcept
{
    // Released first, so the object forgets the descriptor even when ::close fails; an empty
    // object returns 0.
    const int fd = release();
    return fd >= 0 ? ::close(fd) : 0;
}

QString errorText(int Errno)
{
    return QString::fromLocal8Bit(std::strerror(Errno));
}

void splitPath(const QByteArray &Path, QByteArray &Folder, QByteArray &Name)
{
    qsizetype end = Path.size();
    // Trailing slashes are dropped, but end stays at least 1 so "/" keeps its slash. "/a/b//"
    // gives "/a" and "b", while "/" gives "/" and an empty name.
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

namespace {

// Opens Folder as a directory, one component at a time when it is too long for one call.
UniqueFd openFolder(const QByteArray &Folder)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (Folder.size() < PATH_MAX)
        return UniqueFd(::open(Folder.constData(), flags));
    // The walk starts at the root or the current folder, and each part is opened relative to the
    // one before. Empty parts from "//" are skipped, and a failed openat ends the walk with that
    // invalid fd and its errno.
    UniqueFd dir(::open(Folder.startsWith('/') ? "/" : ".", flags));
    for (const QByteArray &part : Folder.split('/')) {
        if (!dir.valid())
            break;
        if (part.isEmpty())
            continue;
        dir = UniqueFd(::openat(dir.get(), part.constData(), flags));
    }
    return dir;
}

} // namespace

UniqueFd openFolderOf(const QByteArray &Path, QByteArray &Name)
{
    QByteArray folder;
    splitPath(Path, folder, Name);
    return openFolder(folder);
}

UniqueFd openPath(const QByteArray &Path, int Flags, mode_t Mode)
{
    // Only a path of PATH_MAX bytes or more opens its folder first and then uses openat on the
    // last name.
    if (Path.size() < PATH_MAX)
        return UniqueFd(::open(Path.constData(), Flags, Mode));
    QByteArray name;
    const UniqueFd folder = openFolderOf(Path, name);
    if (!folder.valid())
        return UniqueFd();
    return UniqueFd(::openat(folder.get(), name.constData(), Flags, Mode));
}

qsizetype preadFully(int Fd, char *Data, qsizetype Size, off_t Offset)
{
    qsizetype done = 0;
    while (done < Size) {
        const ssize_t n = ::pread(Fd, Data + done, size_t(Size - done), Offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // pread returns 0 at the end of the file, so the count returned can be less than Size.
        if (n == 0)
            break;
        done += qsizetype(n);
    }
    return done;
}

bool writeFully(int Fd, const char *Data, qsizetype Size, off_t Offset)
{
    // In pieces of at most 1 MiB: one write of tens of megabytes into the page cache
    // measured several times slower than the same bytes in pieces.
    constexpr qsizetype piece = qsizetype(1) << 20;
    qsizetype done = 0;
    while (done < Size) {
        const size_t want = size_t(std::min(Size - done, piece));
        // pwrite leaves the descriptor's offset where it was; write advances it.
        const ssize_t n = Offset < 0 ? ::write(Fd, Data + done, want)
                                     : ::pwrite(Fd, Data + done, want, Offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) { // no progress and no error: treat as a full device
            errno = ENOSPC;
            return false;
        }
        done += qsizetype(n);
    }
    return true;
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
    // Links, mode, owner and group are recorded but not compared here.
    return A.device == B.device && A.inode == B.inode && A.size == B.size
           && A.mtime.tv_sec == B.mtime.tv_sec && A.mtime.tv_nsec == B.mtime.tv_nsec
           && A.ctime.tv_sec == B.ctime.tv_sec && A.ctime.tv_nsec == B.ctime.tv_nsec;
}

bool tryLockExclusive(int Fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file; l_pid must be 0
    // The OFD lock belongs to this open file description rather than the process. A lock held
    // elsewhere makes the call fail at once with EAGAIN or EACCES.
    return ::fcntl(Fd, F_OFD_SETLK, &lock) == 0;
}

bool lockExclusive(int Fd, std::chrono::milliseconds Timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + Timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (tryLockExclusive(Fd))
            return true;
        // Any errno other than "held elsewhere" or an interrupted try ends the wait at once.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return false;
        if (Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(pause);
        // The pause doubles from 200 µs up to a 20 ms cap (200, 400, … 12800, 20000). The deadline
        // is checked before each sleep, so the wait can overrun Timeout by up to one pause.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

} // namespace kestrane::ini::posix
