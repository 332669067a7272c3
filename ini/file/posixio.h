// Every system call of the INI file layer, each result checked. A call that fails
// returns false (or an invalid descriptor, or -1) with errno set, and records itself
// as this thread's last failure: the call and what it was for, so that the reason a
// save or read gives names it ("fsync of the folder: Input/output error"). Reads and
// writes go on after EINTR and short transfers, paths longer than PATH_MAX are opened
// one folder at a time, OFD locks are taken with a time limit. Internal to
// the INI core.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace kestrane::ini::posix {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int Fd) noexcept
        : FFd(Fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&Other) noexcept
        : FFd(Other.release())
    {
    }
    UniqueFd &operator=(UniqueFd &&Other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    [[nodiscard]] int get() const noexcept { return FFd; }
    [[nodiscard]] bool valid() const noexcept { return FFd >= 0; }
    int release() noexcept;
    void reset(int Fd = -1) noexcept;
    // Closes; false (a recorded failure) when ::close reports an error.
    bool close(const char *For) noexcept;

private:
    int FFd = -1;
};

// strerror text of an errno value.
[[nodiscard]] QString errorText(int Errno);
// The last failure of this thread: "CALL of FOR: strerror" (errno as the call left it).
[[nodiscard]] QString failure();
// Records a failure of Call for For with errno; returns false. For checks of our own
// that stand for a call (a short copy counts as the call's failure).
bool fail(const char *Call, const char *For, int Errno);

// The folder part and the last component of Path ("/a/b" -> "/a", "b"; "b" -> ".", "b").
void splitPath(const QByteArray &Path, QByteArray &Folder, QByteArray &Name);

// ::open, also for paths longer than PATH_MAX.
[[nodiscard]] UniqueFd openPath(const QByteArray &Path, int Flags, mode_t Mode, const char *For);
[[nodiscard]] UniqueFd openAt(int Dir, const char *Name, int Flags, mode_t Mode, const char *For);
[[nodiscard]] UniqueFd duplicate(int Fd, const char *For);

[[nodiscard]] bool stat(int Fd, struct stat &St, const char *For);
// fstatat; Flags as fstatat's (AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH).
[[nodiscard]] bool statAt(int Dir, const char *Name, struct stat &St, int Flags, const char *For);
// The birth time of the file, when the file system keeps one; false otherwise.
[[nodiscard]] bool birthTime(int Fd, timespec &Birth);
// Whether Fd lies on /proc's file system, whose links (/proc/self/fd/N, cwd, exe) are
// the kernel's own: their text is no path to trust.
[[nodiscard]] bool onProcFs(int Fd);
[[nodiscard]] bool accessAt(int Dir, const char *Name, int Mode, const char *For);
// The target of the link Name in Dir.
[[nodiscard]] bool readLinkAt(int Dir, const char *Name, QByteArray &Target, const char *For);

// Reads up to Size bytes at Offset, going on after EINTR and short reads; returns the
// number read (less than Size only at the end of the file), or -1.
[[nodiscard]] qsizetype preadFully(int Fd, char *Data, qsizetype Size, off_t Offset, const char *For);
// Writes all Size bytes (at Offset, or at the current position when Offset < 0).
[[nodiscard]] bool writeFully(int Fd, const char *Data, qsizetype Size, off_t Offset, const char *For);
// Copies up to Size bytes of From at Offset to the end of what To holds, in the kernel;
// the count copied (0 at From's end) or -1.
[[nodiscard]] qint64 copyRange(int From, qint64 Offset, int To, qint64 Size, const char *For);

[[nodiscard]] bool sync(int Fd, const char *For);
// fdatasync: the data and the size, not the times.
[[nodiscard]] bool syncData(int Fd, const char *For);
// fsync of a folder; file systems that cannot sync a folder count as done.
[[nodiscard]] bool syncFolder(int Dir, const char *For);
[[nodiscard]] bool truncate(int Fd, off_t Size, const char *For);
// fallocate; Mode as fallocate's.
[[nodiscard]] bool allocate(int Fd, int Mode, off_t Offset, off_t Size, const char *For);
// posix_fallocate: the room is reserved and the size grows to cover it.
[[nodiscard]] bool reserve(int Fd, off_t Offset, off_t Size, const char *For);
// Advice that the cached pages of the range are of no more use; never fails a caller.
void dropCache(int Fd, off_t Offset, off_t Size);

[[nodiscard]] bool changeOwner(int Fd, uid_t Owner, gid_t Group, const char *For);
[[nodiscard]] bool changeMode(int Fd, mode_t Mode, const char *For);
// futimens: Times[0] access, Times[1] modification (UTIME_OMIT keeps one).
[[nodiscard]] bool setTimes(int Fd, const timespec Times[2], const char *For);

// The names of Fd's extended attributes, NUL-separated.
[[nodiscard]] bool listXattrs(int Fd, QByteArray &Names, const char *For);
// An xattr's value; false with ENODATA when Fd has none of that name.
[[nodiscard]] bool getXattr(int Fd, const char *Name, QByteArray &Value, const char *For);
[[nodiscard]] bool setXattr(int Fd, const char *Name, const QByteArray &Value, const char *For);
[[nodiscard]] bool removeXattr(int Fd, const char *Name, const char *For);

[[nodiscard]] bool linkAt(int FromDir, const char *From, int ToDir, const char *To, int Flags, const char *For);
// Links the open, unnamed file Fd (O_TMPFILE) under Name in Dir.
[[nodiscard]] bool linkOpenFile(int Fd, int Dir, const char *Name, const char *For);
[[nodiscard]] bool renameAt(int FromDir, const char *From, int ToDir, const char *To, const char *For);
// Flags as unlinkat's (AT_REMOVEDIR).
[[nodiscard]] bool unlinkAt(int Dir, const char *Name, int Flags, const char *For);
[[nodiscard]] bool makeFolderAt(int Dir, const char *Name, mode_t Mode, const char *For);
// Each(Name) for every entry of the folder Dir but "." and "..".
[[nodiscard]] bool listFolder(int Dir, const std::function<void(const char *Name)> &Each, const char *For);

// What identifies one version of a file: a change made while it was read moves one of
// these.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    nlink_t links = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};
[[nodiscard]] FileIdentity identityOf(const struct stat &St);
[[nodiscard]] bool sameVersion(const FileIdentity &A, const FileIdentity &B);
[[nodiscard]] inline bool sameFile(const struct stat &A, const struct stat &B)
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Takes an exclusive OFD lock on the whole file, polling with short sleeps up to
// Timeout (no signal, no thread: safe anywhere). false with errno (ETIMEDOUT when the
// time ran out).
[[nodiscard]] bool lockExclusive(int Fd, std::chrono::milliseconds Timeout, const char *For);
// One non-blocking try of the same lock.
[[nodiscard]] bool tryLockExclusive(int Fd);

// How long a save waits for another writer's lock before it fails.
inline constexpr std::chrono::milliseconds kLockTimeout{5000};

// A shared OFD lock on the whole file, which waits as lockExclusive does: taken on a
// descriptor open only for reading, it waits for a writer that holds the exclusive one.
[[nodiscard]] bool lockShared(int Fd, std::chrono::milliseconds Timeout, const char *For);
// The effective user id (cannot fail).
[[nodiscard]] uid_t effectiveUser() noexcept;

} // namespace kestrane::ini::posix
