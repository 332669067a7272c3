#include "ini/file/profilewriter.h"

#include "ini/file/filename.h"
#include "ini/file/pathresolver.h"
#include "ini/file/savejournal.h"
#include "ini/file/tempfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrane::ini {
namespace {

FileResult writeFailure(QString Why)
{
    return FileResult::failure(FileStatus::WriteFailed, std::move(Why));
}

// The last failed call's reason.
FileResult writeFailure()
{
    return writeFailure(posix::failure());
}

// The new file, written at its end as the pieces come; remembers the first error. The
// producer's small pieces come gathered into blocks (its TrackingSink): no buffer here.
class FdSink final : public FileTarget {
public:
    explicit FdSink(int Fd)
        : FFd(Fd)
    {
    }
    bool write(const char *Data, qsizetype Size) override
    {
        if (FErrno)
            return false;
        if (!posix::writeFully(FFd, Data, Size, -1, "the new file")) {
            FErrno = errno;
            return false;
        }
        return true;
    }
    [[nodiscard]] int error() const { return FErrno; }

    // Copied in the kernel where the file system can.
    qint64 copyFrom(int Fd, qint64 Offset, qint64 Size) override
    {
        if (!FDirect || FErrno)
            return FDirect ? -1 : kCannotCopy;
        qint64 done = 0;
        while (done < Size) {
            const qint64 n = posix::copyRange(Fd, Offset + done, FFd, Size - done, "the new file");
            if (n < 0 && !FCopied && done == 0
                && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                FDirect = false;
                return kCannotCopy;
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
    }

private:
    int FFd;
    int FErrno = 0;
    bool FDirect = true, FCopied = false;
};

} // namespace

bool newFileBytes(const FileContent &Base, const BodyProducer &Producer, QByteArray &Out)
{
    QByteArray body;
    body.reserve(Base.bodySize + 4096);
    ByteArrayTarget target(body);
    if (!Producer(target))
        return false;
    Out = Base.mark;
    if (isUtf16(Base.encoding))
        Out += bodyToUtf16(body.constData(), body.size(), Base.encoding == FileEncoding::Utf16BE) + Base.oddByte;
    else
        Out += body;
    return true;
}

namespace {

// Our own marks on a file (an in-place save under way) belong to that file alone.
constexpr char kOwnXattrs[] = "user.kestrane.";

// Copies every extended attribute of From (user xattrs, POSIX ACLs) onto To but our own
// marks; false when one cannot be set and To does not already hold it.
bool copyXattrs(int From, int To)
{
    QByteArray names;
    if (!posix::listXattrs(From, names, "the file"))
        return errno == ENOTSUP;
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty() || name.startsWith(kOwnXattrs))
            continue;
        QByteArray value, have;
        if (!posix::getXattr(From, name.constData(), value, "the file"))
            return false;
        if (posix::setXattr(To, name.constData(), value, "the new file"))
            continue;
        if (!posix::getXattr(To, name.constData(), have, "the new file") || have != value)
            return false;
    }
    return true;
}

} // namespace

ProfileWriter::ProfileWriter(QString Path)
    : FPath(std::move(Path))
{
}

FileResult ProfileWriter::resolve()
{
    ResolvedPath where = resolvePath(fileNameBytes(FPath));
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

FileResult ProfileWriter::lock(std::chrono::milliseconds Timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + Timeout;
    const auto timedOut = [](QString Why) { return FileResult::failure(FileStatus::LockTimeout, std::move(Why)); };
    for (;;) {
        if (FileResult r = resolve(); !r.ok())
            return r;
        posix::UniqueFd fd =
            posix::openAt(FFolder.get(), FName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, "the file");
        if (!fd.valid()) {
            if (errno == ENOENT)
                return {}; // a new file: commit creates it exclusively
            if (errno == ELOOP)
                continue; // it became a link meanwhile
            return writeFailure();
        }
        if (!posix::stat(fd.get(), FStat, "the file"))
            return writeFailure();
        if (!S_ISREG(FStat.st_mode))
            return writeFailure(u"not a regular file"_s);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!posix::lockExclusive(fd.get(), std::max(left, std::chrono::milliseconds(0)), "the file"))
            return errno == ETIMEDOUT ? timedOut(u"lock timeout: another program is saving the file"_s)
                                      : writeFailure();
        // Another writer may have replaced the file while we waited: lock the new one.
        struct stat now {};
        if (posix::statAt(FFolder.get(), FName.constData(), now, AT_SYMLINK_NOFOLLOW, "the file")
            && posix::sameFile(now, FStat)) {
            FFile = std::move(fd);
            return {};
        }
        if (Clock::now() >= deadline)
            return timedOut(u"lock timeout: the file kept being replaced"_s);
    }
}

FileResult ProfileWriter::read(FileContent &Content, const BodyPieces &Body)
{
    Content = {};
    if (!FFile.valid())
        return {};
    FileResult r = Body ? streamProfileFd(FFile.get(), Content, Body) : readProfileFd(FFile.get(), Content);
    if (r.ok() && !posix::stat(FFile.get(), FStat, "the file"))
        return writeFailure();
    return r;
}

bool ProfileWriter::unchangedSince(const FileContent &Known, const timespec &ReadStart)
{
    if (!FFile.valid() || !Known.exists || !posix::stat(FFile.get(), FStat, "the file"))
        return false;
    // Time stamps move in ticks (a few milliseconds, whole seconds on some file
    // systems): a version changed within a tick of its read could hide a second change.
    constexpr time_t kSettle = 2;
    const timespec changed = Known.identity.ctime;
    return posix::sameVersion(posix::identityOf(FStat), Known.identity) && changed.tv_sec + kSettle < ReadStart.tv_sec;
}

FileResult ProfileWriter::commit(const FileContent &Base, const BodyProducer &Producer)
{
    const bool replacing = FFile.valid();
    // Cases the atomic path cannot keep as they are: another name of the file would
    // keep the old content; no new file can be made beside it; or we could not give
    // the new file back to its owner.
    bool inPlace = false;
    if (replacing) {
        inPlace = true;
        if (FStat.st_nlink > 1)
            qCInfo(lcIniFile) << "saving in place: the file has hard links";
        else if (!posix::accessAt(FFolder.get(), ".", W_OK | X_OK, "the file's folder"))
            qCInfo(lcIniFile) << "saving in place: the folder cannot be written";
        else if (posix::effectiveUser() != 0 && FStat.st_uid != posix::effectiveUser())
            qCInfo(lcIniFile) << "saving in place: the file belongs to another user";
        else
            inPlace = false;
    }
    if (!inPlace) {
        if (replacing)
            TempFile::removeLeftovers(FFolder.get(), FName);
        bool keepsAttributes = true;
        FileResult r = commitAtomic(Base, Producer, keepsAttributes);
        if (r.ok() || keepsAttributes || !replacing)
            return r;
        qCInfo(lcIniFile).noquote() << "saving in place:" << r.detail;
    }
    // The producer runs again here when the atomic save gave up on the attributes.
    return commitInPlace(Base, Producer);
}

FileResult ProfileWriter::commitAtomic(const FileContent &Base, const BodyProducer &Producer, bool &KeepsAttributes)
{
    KeepsAttributes = true;
    const bool replacing = FFile.valid();
    TempFile temp;
    if (!temp.create(FFolder.get(), FName, replacing ? 0600 : 0666))
        return writeFailure();
    // The old file's cached pages are of no more use once it is replaced: let go of them
    // first when its bytes are all in memory, so that the new file's pages reuse that
    // memory. A streamed file lets go of them as its save copies from it.
    if (replacing && !Base.lazy)
        posix::dropCache(FFile.get(), 0, 0);
    if (FileResult r = writeBody(temp.fd(), Base, Producer); !r.ok())
        return r;
    if (replacing) {
        if (FileResult r = adoptAttributes(temp.fd()); !r.ok()) {
            KeepsAttributes = false;
            return r;
        }
    }
    if (!posix::sync(temp.fd(), "the new file"))
        return writeFailure();
    if (FileResult r = replacing ? temp.replace(FName, FStat) : temp.createAs(FName); !r.ok())
        return r;
    // The rename is durable only once the folder is synced.
    if (!posix::syncFolder(FFolder.get(), "the folder"))
        return writeFailure();
    return {};
}

FileResult ProfileWriter::writeBody(int Fd, const FileContent &Base, const BodyProducer &Producer)
{
    // UTF-16 is made whole, then converted; 8-bit text streams through, the stretches
    // left alone copied in the kernel where it can.
    if (isUtf16(Base.encoding)) {
        QByteArray whole;
        if (!newFileBytes(Base, Producer, whole))
            return writeFailure(u"the new content could not be made"_s);
        if (!posix::writeFully(Fd, whole.constData(), whole.size(), -1, "the new file"))
            return writeFailure();
        return {};
    }
    FdSink sink(Fd);
    const bool ok = sink.write(Base.mark.constData(), Base.mark.size()) && Producer(sink);
    if (!ok)
        return sink.error() ? writeFailure() : writeFailure(u"the new content could not be made"_s);
    return {};
}

FileResult ProfileWriter::adoptAttributes(int Fd)
{
    // The old file's owner, group, xattrs (ACLs among them) and mode; chown clears the
    // setuid and setgid bits, so the mode comes after it.
    struct stat st {};
    if (!posix::stat(Fd, st, "the new file"))
        return writeFailure();
    if (st.st_uid != FStat.st_uid || st.st_gid != FStat.st_gid) {
        const uid_t owner = st.st_uid != FStat.st_uid ? FStat.st_uid : uid_t(-1);
        if (!posix::changeOwner(Fd, owner, FStat.st_gid, "the new file"))
            return writeFailure(u"the owner or group cannot be kept: "_s + posix::failure());
    }
    if (!copyXattrs(FFile.get(), Fd))
        return writeFailure(u"the extended attributes or ACLs cannot be kept: "_s + posix::failure());
    if (!posix::changeMode(Fd, FStat.st_mode & 07777, "the new file") || !posix::stat(Fd, st, "the new file")
        || (st.st_mode & 07777) != (FStat.st_mode & 07777))
        return writeFailure(u"the mode cannot be kept"_s);
    return {};
}

FileResult ProfileWriter::commitInPlace(const FileContent &Base, const BodyProducer &Producer)
{
    // A streamed file stays out of memory: the journal takes its old bytes from the
    // file, and the new content waits in a file beside the journal.
    if (Base.lazy) {
        bool noSpool = false;
        FileResult r = rewriteBehindJournal(
            FFile.get(), FPath, [&](int Fd) { return writeBody(Fd, Base, Producer); }, noSpool);
        if (!noSpool)
            return r;
        if (!Base.lazy->loadAll())
            return writeFailure(u"the file changed while it was saved"_s);
    }
    QByteArray whole;
    if (!newFileBytes(Base, Producer, whole))
        return writeFailure(u"the new content could not be made"_s);
    return rewriteBehindJournal(FFile.get(), FPath, QByteArrayView(Base.raw.constData(), Base.raw.size()), whole);
}

} // namespace kestrane::ini
