// Plain POSIX file calls for the INI file layer, with every result checked: a
// descriptor that closes itself, reads and writes that go on after EINTR and short
// transfers, paths longer than PATH_MAX opened one folder at a time, and OFD locks
// taken with a time limit. Internal to platform/ini.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <sys/stat.h>
#include <sys/types.h>

namespace kestrane::ini::posix {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int Fd) noexcept : FFd(Fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&Other) noexcept : FFd(Other.release()) {}
    UniqueFd &operator=(UniqueFd &&Other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    [[nodiscard]] int get() const noexcept { return FFd; }
    [[nodiscard]] bool valid() const noexcept { return FFd >= 0; }
    int release() noexcept;
    void reset(int Fd = -1) noexcept;
    // Closes and returns ::close's result (0, or -1 with errno set).
    int close() noexcept;

private:
    int FFd = -1;
};

// strerror text of an errno value.
[[nodiscard]] QString errorText(int Errno);

// The folder part and the last component of Path ("/a/b" -> "/a", "b"; "b" -> ".", "b").
void splitPath(const QByteArray &Path, QByteArray &Folder, QByteArray &Name);

// Opens the folder that holds Path's last component (O_PATH is not used: the fd can be
// fsynced and read). Works for paths longer than PATH_MAX. -1 with errno on failure.
[[nodiscard]] UniqueFd openFolderOf(const QByteArray &Path, QByteArray &Name);
// ::open, also for paths longer than PATH_MAX.
[[nodiscard]] UniqueFd openPath(const QByteArray &Path, int Flags, mode_t Mode = 0);

// Reads up to Size bytes at Offset, going on after EINTR and short reads; returns the
// number read (less than Size only at the end of the file), or -1 with errno.
[[nodiscard]] qsizetype preadFully(int Fd, char *Data, qsizetype Size, off_t Offset);
// Writes all Size bytes (at Offset, or at the current position when Offset < 0);
// false with errno on failure.
[[nodiscard]] bool writeFully(int Fd, const char *Data, qsizetype Size, off_t Offset = -1);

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

// Takes an exclusive OFD lock on the whole file, polling with short sleeps up to
// Timeout (no signal, no thread: safe anywhere). false with errno (ETIMEDOUT when the
// time ran out).
[[nodiscard]] bool lockExclusive(int Fd, std::chrono::milliseconds Timeout);
// One non-blocking try of the same lock.
[[nodiscard]] bool tryLockExclusive(int Fd);

// How long a save waits for another writer's lock before it fails.
inline constexpr std::chrono::milliseconds LockTimeout{5000};

} // namespace kestrane::ini::posix
