#include "platform/ini/profilewriter.h"

#include "platform/ini/pathresolver.h"
#include "platform/ini/savejournal.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrane::ini {
namespace {


FileResult writeFailure(QString Why)
{
    return FileResult::failure(FileStatus::WriteFailed, std::move(Why));
}

FileResult writeFailure(int Errno)
{
    return writeFailure(posix::errorText(Errno));
}

// Temporary names of ours for File: ".File.kst-XXXXXX" (cut to fit a name).
QByteArray tempPrefix(const QByteArray &Name)
{
    return '.' + Name.left(200) + ".kst-";
}

// Buffers the producer's small pieces into large writes; remembers the first error.
class FdSink {
public:
    explicit FdSink(int Fd) : FFd(Fd) { FBuffer.reserve(Chunk); }
    bool operator()(const char *Data, qsizetype Size)
    {
        if (FErrno)
            return false;
        if (FBuffer.size() + Size > Chunk && !flush())
            return false;
        if (Size >= Chunk) {
            if (!posix::writeFully(FFd, Data, Size, -1, "the new file")) {
                FErrno = errno;
                return false;
            }
            return true;
        }
        FBuffer.append(Data, Size);
        return true;
    }
    bool flush()
    {
        if (FErrno)
            return false;
        if (!FBuffer.isEmpty() && !posix::writeFully(FFd, FBuffer.constData(), FBuffer.size(), -1, "the new file")) {
            FErrno = errno;
            return false;
        }
        FBuffer.clear();
        return true;
    }
    [[nodiscard]] int error() const { return FErrno; }

    // Size bytes of the file Fd from Offset, after what was given so far, copied in the
    // kernel where the file system can (as cp does): the bytes copied, fewer when that
    // file ended early; -1 on a failed write; kNoDirectCopy when this system cannot,
    // found at the first copy, before any byte.
    qint64 copyFrom(int Fd, qint64 Offset, qint64 Size)
    {
#ifdef Q_OS_LINUX
        if (!FDirect || !flush())
            return FDirect ? -1 : ProfileDocument::kNoDirectCopy;
        qint64 done = 0;
        while (done < Size) {
            loff_t from = Offset + done;
            const ssize_t n = ::copy_file_range(Fd, &from, FFd, nullptr, size_t(Size - done), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && !FCopied && done == 0
                && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                FDirect = false;
                return ProfileDocument::kNoDirectCopy;
            }
            if (n < 0) {
                FErrno = errno;
                return -1;
            }
            if (n == 0)
                break;
            done += n;
            FCopied = true;
        }
        return done;
#else
        Q_UNUSED(Fd);
        Q_UNUSED(Offset);
        Q_UNUSED(Size);
        return ProfileDocument::kNoDirectCopy;
#endif
    }

private:
    static constexpr qsizetype Chunk = 1 << 18;
    int FFd;
    int FErrno = 0;
    QByteArray FBuffer;
    bool FDirect = true, FCopied = false;
};

bool isUtf16(const FileContent &Base)
{
    return Base.encoding == FileEncoding::Utf16LE || Base.encoding == FileEncoding::Utf16BE;
}

// The whole new file: mark, body in the file's encoding, odd byte.
bool buildWhole(const FileContent &Base, const BodyProducer &Producer, QByteArray &Out)
{
    QByteArray body;
    body.reserve(Base.bodySize + 4096);
    if (!Producer(
            [&](const char *Data, qsizetype Size) {
                body.append(Data, Size);
                return true;
            },
            {}))
        return false;
    Out = Base.mark;
    if (isUtf16(Base))
        Out += bodyToUtf16(body.constData(), body.size(), Base.encoding == FileEncoding::Utf16BE)
               + Base.oddByte;
    else
        Out += body;
    return true;
}

// Copies every extended attribute of From (user xattrs, POSIX ACLs) onto To; false
// when one cannot be set and To does not already hold it.
bool copyXattrs(int From, int To)
{
    ssize_t len = ::flistxattr(From, nullptr, 0);
    if (len < 0)
        return errno == ENOTSUP;
    std::vector<char> names(size_t(len) + 1);
    len = ::flistxattr(From, names.data(), names.size());
    if (len < 0)
        return false;
    for (size_t i = 0; i < size_t(len);) {
        const char *name = names.data() + i;
        i += std::strlen(name) + 1;
        ssize_t vlen = ::fgetxattr(From, name, nullptr, 0);
        if (vlen < 0)
            return false;
        std::vector<char> value(size_t(vlen) + 1);
        vlen = ::fgetxattr(From, name, value.data(), value.size());
        if (vlen < 0)
            return false;
        if (::fsetxattr(To, name, value.data(), size_t(vlen), 0) == 0)
            continue;
        std::vector<char> have(size_t(vlen) + 1);
        const ssize_t hlen = ::fgetxattr(To, name, have.data(), have.size());
        if (hlen != vlen || std::memcmp(have.data(), value.data(), size_t(vlen)) != 0)
            return false;
    }
    return true;
}

} // namespace

ProfileWriter::ProfileWriter(QString Path) : FPath(std::move(Path)) {}

FileResult ProfileWriter::resolve()
{
    ResolvedPath where = resolvePath(QFile::encodeName(FPath));
    switch (where.outcome) {
    case ResolvedPath::Found:
        break;
    case ResolvedPath::NoFolder:
    case ResolvedPath::Loop:
    case ResolvedPath::Unsafe:
    case ResolvedPath::Failed:
        return writeFailure(where.why);
    }
    FFolder = std::move(where.folder);
    FFolderStat = where.folderStat;
    FName = std::move(where.name);
    return {};
}

FileResult ProfileWriter::lock()
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + posix::LockTimeout;
    for (;;) {
        if (FileResult r = resolve(); !r.ok())
            return r;
        posix::UniqueFd fd(::openat(FFolder.get(), FName.constData(),
                                    O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!fd.valid()) {
            if (errno == ENOENT)
                return {}; // a new file: commit creates it exclusively
            if (errno == ELOOP)
                continue; // it became a link meanwhile
            return writeFailure(errno);
        }
        if (::fstat(fd.get(), &FStat) != 0)
            return writeFailure(errno);
        if (!S_ISREG(FStat.st_mode))
            return writeFailure(u"not a regular file"_qs);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!posix::lockExclusive(fd.get(), std::max(left, std::chrono::milliseconds(0)), "the file"))
            return writeFailure(errno == ETIMEDOUT ? u"lock timeout: another program is saving the file"_qs
                                                   : posix::errorText(errno));
        // Another writer may have replaced the file while we waited: lock the new one.
        struct stat now {};
        if (::fstatat(FFolder.get(), FName.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
            && now.st_ino == FStat.st_ino && now.st_dev == FStat.st_dev) {
            FFile = std::move(fd);
            return {};
        }
        if (Clock::now() >= deadline)
            return writeFailure(u"lock timeout: the file kept being replaced"_qs);
    }
}

FileResult ProfileWriter::read(FileContent &Content)
{
    Content = {};
    if (!FFile.valid())
        return {};
    FileResult r = readProfileFd(FFile.get(), Content);
    if (r.ok())
        ::fstat(FFile.get(), &FStat);
    return r;
}

bool ProfileWriter::unchangedSince(const FileContent &Known, const timespec &ReadStart)
{
    if (!FFile.valid() || !Known.exists || ::fstat(FFile.get(), &FStat) != 0)
        return false;
    // Time stamps move in ticks (a few milliseconds, whole seconds on some file
    // systems): a version changed within a tick of its read could hide a second change.
    constexpr time_t settle = 2;
    const timespec changed = Known.identity.ctime;
    return posix::sameVersion(posix::identityOf(FStat), Known.identity)
           && changed.tv_sec + settle < ReadStart.tv_sec;
}

void ProfileWriter::removeLeftovers()
{
    // Temporary files of ours that a killed save left behind: their owner held a lock
    // on them while it lived, so a lock we can take means nobody will use them again.
    const int dupFd = ::fcntl(FFolder.get(), F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0)
        return;
    DIR *dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return;
    }
    const QByteArray prefix = tempPrefix(FName);
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) != 0)
            continue;
        posix::UniqueFd fd(::openat(FFolder.get(), entry->d_name,
                                    O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.valid() && posix::tryLockExclusive(fd.get()))
            ::unlinkat(FFolder.get(), entry->d_name, 0);
    }
    ::closedir(dir);
}

FileResult ProfileWriter::commit(const FileContent &Base, const BodyProducer &Producer)
{
    const bool replacing = FFile.valid();
    bool inPlace = false;
    if (replacing) {
        // Cases the atomic path cannot keep as they are: another name of the file would
        // keep the old content; no new file can be made beside it; or we could not
        // give the new file back to its owner.
        inPlace = true;
        if (FStat.st_nlink > 1)
            qCInfo(lcIniFile) << "saving in place: the file has hard links";
        else if (::faccessat(FFolder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            qCInfo(lcIniFile) << "saving in place: the folder cannot be written";
        else if (::geteuid() != 0 && FStat.st_uid != ::geteuid())
            qCInfo(lcIniFile) << "saving in place: the file belongs to another user";
        else
            inPlace = false;
        if (!inPlace)
            removeLeftovers();
    }
    // A save in place keeps the old bytes in a journal: a streamed file needs them all.
    auto loadOld = [&] { return !Base.lazy || Base.lazy->loadAll(); };
    if (inPlace && !loadOld())
        return writeFailure(u"the file changed while it was saved"_qs);
    QByteArray whole;
    bool haveWhole = false;
    if (inPlace || isUtf16(Base)) {
        if (!buildWhole(Base, Producer, whole))
            return writeFailure(u"the new content could not be made"_qs);
        haveWhole = true;
    }
    if (!inPlace) {
        bool useInPlace = false;
        FileResult r = commitAtomic(Base, Producer, haveWhole ? &whole : nullptr, useInPlace);
        if (r.ok() || !useInPlace || !replacing)
            return r;
        qCInfo(lcIniFile).noquote() << "saving in place:" << r.detail;
        if (!loadOld())
            return writeFailure(u"the file changed while it was saved"_qs);
        if (!haveWhole && !buildWhole(Base, Producer, whole))
            return writeFailure(u"the new content could not be made"_qs);
    }
    return commitInPlace(Base, whole);
}

FileResult ProfileWriter::commitAtomic(const FileContent &Base, const BodyProducer &Producer,
                                       const QByteArray *Whole, bool &UseInPlace)
{
    UseInPlace = false;
    const bool replacing = FFile.valid();
    const mode_t createMode = replacing ? 0600 : 0666;
    // An unnamed file vanishes by itself if we die before it is linked in; where the
    // file system has none, a name of ours that the next save removes.
    posix::UniqueFd tmp(::openat(FFolder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, createMode));
    const bool unnamed = tmp.valid() && ::access("/proc/self/fd", X_OK) == 0;
    if (!unnamed)
        tmp.reset();
    QByteArray tmpName;
    auto pickName = [&] {
        static constexpr char Alnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        tmpName = tempPrefix(FName);
        for (int i = 0; i < 8; ++i)
            tmpName += Alnum[QRandomGenerator::global()->bounded(36)];
    };
    for (int attempt = 0; !unnamed && attempt < 100; ++attempt) {
        pickName();
        tmp.reset(::openat(FFolder.get(), tmpName.constData(),
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode));
        if (tmp.valid() || errno != EEXIST)
            break;
    }
    if (!tmp.valid())
        return writeFailure(errno);
    bool named = !unnamed;
    auto fail = [&](FileResult R) {
        if (named)
            ::unlinkat(FFolder.get(), tmpName.constData(), 0);
        tmp.reset();
        return R;
    };
    (void)posix::tryLockExclusive(tmp.get()); // marks it as in use for removeLeftovers()

    // The old file's cached pages are of no more use once it is replaced: let go of them
    // first when its bytes are all in memory, so that the new file's pages reuse that
    // memory. A streamed file lets go of them as its save copies from it.
    if (replacing && !Base.lazy)
        (void)::posix_fadvise(FFile.get(), 0, 0, POSIX_FADV_DONTNEED);

    // The content, every write checked.
    if (Whole) {
        if (!posix::writeFully(tmp.get(), Whole->constData(), Whole->size(), -1, "the new file"))
            return fail(writeFailure(errno));
    } else {
        FdSink sink(tmp.get());
        const bool ok = sink(Base.mark.constData(), Base.mark.size())
                        && Producer(std::ref(sink),
                                    [&](int Fd, qint64 Offset, qint64 Size) { return sink.copyFrom(Fd, Offset, Size); })
                        && sink.flush();
        if (!ok)
            return fail(sink.error() ? writeFailure(sink.error())
                                     : writeFailure(u"the new content could not be made"_qs));
    }

    // The old file's owner, group, xattrs (ACLs among them) and mode; chown clears the
    // setuid and setgid bits, so the mode comes after it.
    if (replacing) {
        struct stat st {};
        if (::fstat(tmp.get(), &st) != 0)
            return fail(writeFailure(errno));
        if (st.st_uid != FStat.st_uid || st.st_gid != FStat.st_gid) {
            const uid_t owner = st.st_uid != FStat.st_uid ? FStat.st_uid : uid_t(-1);
            if (::fchown(tmp.get(), owner, FStat.st_gid) != 0) {
                UseInPlace = true;
                return fail(writeFailure(u"the owner or group cannot be kept: "_qs + posix::errorText(errno)));
            }
        }
        if (!copyXattrs(FFile.get(), tmp.get())) {
            UseInPlace = true;
            return fail(writeFailure(u"the extended attributes or ACLs cannot be kept: "_qs
                                     + posix::errorText(errno)));
        }
        if (::fchmod(tmp.get(), FStat.st_mode & 07777) != 0 || ::fstat(tmp.get(), &st) != 0
            || (st.st_mode & 07777) != (FStat.st_mode & 07777)) {
            UseInPlace = true;
            return fail(writeFailure(u"the mode cannot be kept"_qs));
        }
    }
    if (::fsync(tmp.get()) != 0)
        return fail(writeFailure(errno));

    if (unnamed) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(tmp.get());
        if (!replacing) {
            // A new file appears whole, and only if no other writer created it first.
            if (::linkat(AT_FDCWD, self.constData(), FFolder.get(), FName.constData(), AT_SYMLINK_FOLLOW) != 0)
                return fail(errno == EEXIST ? FileResult::failure(FileStatus::CreatedMeanwhile, u"created meanwhile"_qs)
                                            : writeFailure(errno));
        } else {
            int rc = -1;
            for (int attempt = 0; attempt < 100; ++attempt) {
                pickName();
                rc = ::linkat(AT_FDCWD, self.constData(), FFolder.get(), tmpName.constData(), AT_SYMLINK_FOLLOW);
                if (rc == 0 || errno != EEXIST)
                    break;
            }
            if (rc != 0)
                return fail(writeFailure(errno));
            named = true;
        }
    }
    if (replacing) {
        // Writing and syncing a large file takes long: a change made meanwhile by a
        // program that takes no lock would be undone by the rename. Looked at last, so
        // that only microseconds stay open.
        struct stat now {}, atPath {};
        if (::fstat(FFile.get(), &now) != 0
            || !posix::sameVersion(posix::identityOf(now), posix::identityOf(FStat))
            || ::fstatat(FFolder.get(), FName.constData(), &atPath, AT_SYMLINK_NOFOLLOW) != 0
            || atPath.st_ino != FStat.st_ino || atPath.st_dev != FStat.st_dev)
            return fail(FileResult::failure(FileStatus::ChangedMeanwhile, u"the file changed while it was saved"_qs));
        if (::renameat(FFolder.get(), tmpName.constData(), FFolder.get(), FName.constData()) != 0)
            return fail(writeFailure(errno));
    } else if (named) {
        if (::linkat(FFolder.get(), tmpName.constData(), FFolder.get(), FName.constData(), 0) != 0)
            return fail(errno == EEXIST ? FileResult::failure(FileStatus::CreatedMeanwhile, u"created meanwhile"_qs)
                                        : writeFailure(errno));
        ::unlinkat(FFolder.get(), tmpName.constData(), 0);
    }
    named = false;
    if (!tmp.close("the new file"))
        return writeFailure(errno); // cannot happen after fsync; said if it does
    // The rename is durable only once the folder is synced.
    if (::fsync(FFolder.get()) != 0 && errno != EINVAL)
        return writeFailure(u"the folder could not be synced: "_qs + posix::errorText(errno));
    return {};
}

FileResult ProfileWriter::commitInPlace(const FileContent &Base, const QByteArray &Whole)
{
    return rewriteBehindJournal(FFile.get(), FPath, QByteArrayView(Base.raw.constData(), Base.raw.size()), Whole);
}

} // namespace kestrane::ini
