#include "ini/file/profilefile.h"

#include "ini/format/decode.h"
#include "ini/format/largememory.h"
#include "ini/file/filename.h"
#include "ini/file/pathresolver.h"
#include "ini/file/savejournal.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrane::ini {

Q_LOGGING_CATEGORY(lcIniFile, "kestrane.ini")

namespace {

void setBody(FileContent &Content)
{
    DecodedBytes text = decodeBytes(Content.raw.constData(), Content.raw.size());
    Content.exists = true;
    Content.encoding = text.encoding;
    Content.mark = QByteArray(Content.raw.constData(), text.markSize);
    Content.owned = std::move(text.converted);
    Content.oddByte = std::move(text.oddByte);
    Content.body = text.body;
    Content.bodySize = text.bodySize;
}

// The last failed call's reason.
FileResult readFailure()
{
    return FileResult::failure(FileStatus::ReadFailed, posix::failure());
}

// One read of the whole file into Bytes; Changed when the file moved meanwhile.
FileResult readOnce(int Fd, const struct stat &Before, FileBytes &Bytes, bool &Changed)
{
    Changed = false;
    if (Before.st_size < 0 || quint64(Before.st_size) > quint64(std::numeric_limits<qsizetype>::max() / 2))
        return FileResult::failure(FileStatus::TooLarge, u"the file is too large"_s);
    const auto size = qsizetype(Before.st_size);
    if (!Bytes.allocate(size))
        return FileResult::failure(FileStatus::TooLarge, posix::errorText(ENOMEM));
    const qsizetype got = posix::preadFully(Fd, Bytes.data(), size, 0, "the file");
    if (got < 0)
        return readFailure();
    // One byte more tells whether the file grew while it was read.
    char extra = 0;
    const qsizetype more = posix::preadFully(Fd, &extra, 1, off_t(size), "the file");
    struct stat after {};
    if (!posix::stat(Fd, after, "the file"))
        return readFailure();
    Changed = got != size || more != 0 || !posix::sameVersion(posix::identityOf(Before), posix::identityOf(after));
    Bytes.setSize(got);
    return {};
}

} // namespace

FileBytes::FileBytes(QByteArray Bytes)
    : FArray(std::move(Bytes))
    , FSize(FArray.size())
{
}

FileBytes::~FileBytes()
{
    release();
}

FileBytes::FileBytes(FileBytes &&Other) noexcept
    : FArray(std::move(Other.FArray))
    , FMap(std::exchange(Other.FMap, nullptr))
    , FMapSize(std::exchange(Other.FMapSize, 0))
    , FSize(std::exchange(Other.FSize, 0))
{
}

FileBytes &FileBytes::operator=(FileBytes &&Other) noexcept
{
    if (this != &Other) {
        release();
        FArray = std::move(Other.FArray);
        FMap = std::exchange(Other.FMap, nullptr);
        FMapSize = std::exchange(Other.FMapSize, 0);
        FSize = std::exchange(Other.FSize, 0);
    }
    return *this;
}

void FileBytes::release() noexcept
{
    if (FMap)
        largeFree(FMap, FMapSize);
    FMap = nullptr;
    FMapSize = 0;
    FArray.clear();
    FSize = 0;
}

bool FileBytes::allocate(qsizetype Size)
{
    release();
    // From a huge page on, faulting in 4 KiB pages would cost more than reading the
    // file. Private anonymous memory: nothing another program does to the file can
    // reach it.
    if (Size < qsizetype(kHugePage)) {
        FArray = QByteArray(Size, Qt::Uninitialized);
        FSize = Size;
        return true;
    }
    const size_t length = size_t(Size);
    char *map = static_cast<char *>(largeReserve(length));
    if (!map)
        return false;
    FMap = map;
    FMapSize = length;
    FSize = Size;
    return true;
}

void contentFromBytes(FileBytes Bytes, FileContent &Content)
{
    Content.raw = std::move(Bytes);
    setBody(Content);
}

FileResult readProfileFd(int Fd, FileContent &Content)
{
    // A file that changes while it is read is read once more; a second change fails.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat before {};
        if (!posix::stat(Fd, before, "the file"))
            return readFailure();
        FileBytes bytes;
        bool changed = false;
        if (FileResult r = readOnce(Fd, before, bytes, changed); !r.ok())
            return r;
        if (changed)
            continue;
        contentFromBytes(std::move(bytes), Content);
        Content.identity = posix::identityOf(before);
        return {};
    }
    return FileResult::failure(FileStatus::ChangedWhileRead, u"the file changed while it was read"_s);
}

namespace {

std::atomic<qsizetype> GStreamFrom{qsizetype(4) << 20};

// The size of the pieces a streamed file is read in: small enough to stay in the
// processor's cache while it is scanned.
constexpr qsizetype kPiece = 256 * 1024;

// Whether an unmarked body has a NUL in every other byte (the high bytes of UTF-16 code
// units for Latin text), fed at once or in pieces. It stops at the first pair that
// rules it out, so real 8-bit text costs nothing.
class Utf16Probe {
public:
    void feed(const char *Data, qsizetype Size)
    {
        for (qsizetype i = 0; i < Size && (FLe || FBe); ++i) {
            if (!FHalf) {
                FLow = Data[i];
                FHalf = true;
                continue;
            }
            FHalf = false;
            FLe = FLe && Data[i] == 0 && FLow != 0;
            FBe = FBe && FLow == 0 && Data[i] != 0;
            FPairs = true;
        }
    }
    [[nodiscard]] bool result() const { return FPairs && (FLe || FBe); }

private:
    bool FLe = true, FBe = true, FHalf = false, FPairs = false;
    char FLow = 0;
};

} // namespace

FileResult streamProfileFd(int Fd, FileContent &Content, const BodyPieces &Body)
{
    struct stat before {};
    if (!posix::stat(Fd, before, "the file"))
        return readFailure();
    const qsizetype size = qsizetype(before.st_size);
    char head[4] = {};
    const qsizetype headSize = size > 0 && size >= streamingThreshold()
        ? posix::preadFully(Fd, head, qMin<qsizetype>(4, size), 0, "the file")
        : -1;
    const FileEncoding encoding = detectMark(head, qMax<qsizetype>(headSize, 0));
    if (headSize < qMin<qsizetype>(4, size) || isUtf16(encoding))
        return readProfileFd(Fd, Content);
    FileBytes raw;
    if (!raw.allocate(size))
        return FileResult::failure(FileStatus::TooLarge, posix::errorText(ENOMEM));
    const qsizetype mark = markSize(encoding);
    std::memcpy(raw.data(), head, size_t(mark));
    QByteArray piece(kPiece, Qt::Uninitialized);
    Utf16Probe probe;
    qsizetype pos = 0;
    bool enough = false; // Body needs no more
    while (pos < size) {
        const qsizetype got = posix::preadFully(Fd, piece.data(), qMin(kPiece, size - pos), off_t(pos), "the file");
        if (got < 0)
            return readFailure();
        if (got == 0)
            break;
        const qsizetype skip = qMax<qsizetype>(0, mark - pos);
        pos += got;
        if (got > skip) {
            if (encoding == FileEncoding::Unmarked)
                probe.feed(piece.constData() + skip, got - skip);
            if (!Body(encoding, piece.constData() + skip, got - skip)) {
                enough = true;
                break;
            }
        }
    }
    char extra = 0;
    struct stat after {};
    if ((!enough && (pos != size || posix::preadFully(Fd, &extra, 1, off_t(size), "the file") != 0))
        || !posix::stat(Fd, after, "the file")
        || !posix::sameVersion(posix::identityOf(before), posix::identityOf(after)))
        return readProfileFd(Fd, Content); // changed meanwhile: read it whole
    posix::UniqueFd own = posix::duplicate(Fd, "the file");
    if (!own.valid())
        return readFailure();
    Content = {};
    Content.exists = true;
    Content.encoding = encoding;
    Content.mark = QByteArray(head, mark);
    Content.identity = posix::identityOf(before);
    Content.body = raw.constData() + mark;
    Content.bodySize = size - mark;
    Content.lazy =
        std::make_unique<LazyBytes>(std::move(own), Content.identity, raw.data(), mark, size, probe.result());
    Content.raw = std::move(raw);
    return {};
}

namespace {

// Opens Path and reads it with Read(fd, Content), as readProfileFile describes.
template <class Reader>
FileResult readPath(const QString &Path, FileContent &Content, Reader &&Read)
{
    if (Path.isEmpty())
        return {};
    const QByteArray name = fileNameBytes(Path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ResolvedPath where = resolvePath(name);
        switch (where.outcome) {
        case ResolvedPath::Found:
            break;
        case ResolvedPath::NoFolder:
            return {};
        case ResolvedPath::Loop:
            return FileResult::failure(FileStatus::LinkLoop, where.why);
        case ResolvedPath::Unsafe:
        case ResolvedPath::Failed:
            return FileResult::failure(FileStatus::ReadFailed, where.why);
        }
        Content.place = where.place();
        if (!where.exists || !S_ISREG(where.file.st_mode)) {
            // Nothing, or no regular file: reads as empty. A journal of a file that is
            // gone is of no more use.
            if (Recovery gone = recoverInterruptedSave(-1, Path); !gone.result.ok())
                return gone.result;
            Content.notRegular = where.exists;
            Content.folder = std::move(where.folder);
            return {};
        }
        // Non-blocking, so that a FIFO or a device put there meanwhile cannot hold the read.
        posix::UniqueFd fd = posix::openAt(where.folder.get(), where.name.constData(),
                                           O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0, "the file");
        if (!fd.valid()) {
            if (errno == ELOOP || errno == ENOENT)
                continue; // replaced by a link or removed since it was looked up
            return readFailure();
        }
        struct stat st {};
        if (!posix::stat(fd.get(), st, "the file"))
            return readFailure();
        if (!S_ISREG(st.st_mode)) {
            Content.notRegular = true;
            return {};
        }
        if (Recovery before = recoverInterruptedSave(fd.get(), Path); !before.result.ok())
            return before.result;
        else if (before.reopen)
            continue; // the file was rolled back or another save finished: open it again
        FileResult r = Read(fd, Content);
        if (!r.ok())
            return r;
        // An in-place save that began while we read leaves its journal: read again.
        Recovery after = recoverInterruptedSave(fd.get(), Path);
        if (!after.result.ok())
            return after.result;
        if (!after.reopen) {
            Content.place = where.place();
            Content.folder = std::move(where.folder);
            return r;
        }
        Content = {};
    }
    return FileResult::failure(FileStatus::ChangedWhileRead, u"the file changed while it was read"_s);
}

} // namespace

LazyBytes::LazyBytes(posix::UniqueFd Fd, const posix::FileIdentity &Identity, char *Data, qsizetype Mark,
                     qsizetype Size, bool Utf16WithoutMark)
    : FFd(std::move(Fd))
    , FIdentity(Identity)
    , FData(Data)
    , FMark(Mark)
    , FSize(Size)
    , FUtf16WithoutMark(Utf16WithoutMark)
{
}

bool LazyBytes::load(qsizetype From, qsizetype To)
{
    Q_ASSERT(From >= 0 && From <= To && FMark + To <= FSize);
    const qsizetype got =
        posix::preadFully(FFd.get(), FData + FMark + From, To - From, off_t(FMark + From), "the file");
    if (got != To - From) {
        FChanged = FChanged || got >= 0;
        return false;
    }
    return unchanged();
}

namespace {
// Only a save copies, and it replaces the file: the old file's cached pages are let go
// behind the copy, whole pages only, so that the new file's pages reuse memory just
// freed. Fresh memory costs far more than the copy itself on a VM that hands free memory
// back to its host; the old version stays on disk until the rename.
class DropBehind {
public:
    DropBehind(int Fd, off_t From)
        : FFd(Fd)
        , FDropped(From & ~(page() - 1))
    {
    }
    void upTo(off_t Offset)
    {
        Offset &= ~(page() - 1);
        if (Offset > FDropped)
            posix::dropCache(FFd, FDropped, Offset - FDropped);
        FDropped = std::max(FDropped, Offset);
    }

private:
    static off_t page()
    {
        static const off_t kSize = off_t(::sysconf(_SC_PAGESIZE));
        return kSize;
    }
    int FFd;
    off_t FDropped;
};

// What a copy in the kernel takes at a time, between drops behind it.
constexpr qsizetype kDirectPiece = qsizetype(8) << 20;
} // namespace

std::optional<char> LazyBytes::copyTo(qsizetype From, qsizetype To, BodyTarget &Target)
{
    Q_ASSERT(From < To);
    char last = 0;
    if (auto *file = dynamic_cast<FileTarget *>(&Target); file && To - From >= directCopyFrom()) {
        if (const std::optional<bool> copied = copyInKernel(From, To, *file, last))
            return *copied ? std::optional<char>(last) : std::nullopt;
    }
    DropBehind drop(FFd.get(), off_t(FMark + From));
    const bool ok = readPieces(From, To, [&](const char *Data, qsizetype Size, qsizetype End) {
        if (!Target.write(Data, Size))
            return false;
        last = Data[Size - 1];
        drop.upTo(off_t(FMark + End));
        return true;
    });
    return ok ? std::optional<char>(last) : std::nullopt;
}

std::optional<bool> LazyBytes::copyInKernel(qsizetype From, qsizetype To, FileTarget &Target, char &Last)
{
    DropBehind drop(FFd.get(), off_t(FMark + From));
    for (qsizetype at = From; at < To;) {
        const qsizetype want = std::min(To - at, kDirectPiece);
        const qint64 got = Target.copyFrom(FFd.get(), FMark + at, want);
        if (got == FileTarget::kCannotCopy && at == From)
            return std::nullopt;
        if (got < 0)
            return false;
        if (got < want) { // the file is shorter than the version scanned
            FChanged = true;
            return false;
        }
        at += want;
        drop.upTo(off_t(FMark + at));
    }
    // What the output now ends in, for the line breaks that follow; whether these bytes
    // were the scanned version is checked after the save, as for those through memory.
    if (posix::preadFully(FFd.get(), &Last, 1, off_t(FMark + To - 1), "the file") != 1) {
        FChanged = true;
        return false;
    }
    return true;
}

template <class Piece>
bool LazyBytes::readPieces(qsizetype From, qsizetype To, Piece &&Each)
{
    if (FBuffer.isEmpty())
        FBuffer = QByteArray(kPiece, Qt::Uninitialized);
    while (From < To) {
        const qsizetype want = qMin(To - From, FBuffer.size());
        const qsizetype got = posix::preadFully(FFd.get(), FBuffer.data(), want, off_t(FMark + From), "the file");
        if (got != want) {
            FChanged = FChanged || got >= 0;
            return false;
        }
        From += got;
        if (!Each(FBuffer.constData(), got, From))
            return false;
    }
    return true;
}

bool LazyBytes::unchanged()
{
    struct stat now {};
    if (!posix::stat(FFd.get(), now, "the file"))
        return false;
    if (!posix::sameVersion(posix::identityOf(now), FIdentity))
        FChanged = true;
    return !FChanged;
}

std::optional<bool> LazyBytes::isUtf8()
{
    Utf8Validator check;
    const bool read = readPieces(0, FSize - FMark, [&](const char *Data, qsizetype Size, qsizetype) {
        check.feed(Data, Size);
        return true;
    });
    if (!read || !unchanged())
        return std::nullopt;
    return check.finish();
}

bool LazyBytes::loadAll()
{
    return load(0, FSize - FMark);
}

qsizetype streamingThreshold()
{
    return GStreamFrom.load(std::memory_order_relaxed);
}

void setStreamingThreshold(qsizetype Bytes)
{
    GStreamFrom.store(Bytes, std::memory_order_relaxed);
}

FileResult streamProfileFile(const QString &Path, FileContent &Content, const BodyPieces &Body)
{
    bool again = false; // a second pass after an interrupted save reads the file whole
    return readPath(Path, Content, [&](posix::UniqueFd &Fd, FileContent &Into) {
        if (std::exchange(again, true))
            return readProfileFd(Fd.get(), Into);
        return streamProfileFd(Fd.get(), Into, Body);
    });
}

FileResult readProfileFile(const QString &Path, FileContent &Content)
{
    return readPath(Path, Content,
                    [](posix::UniqueFd &Fd, FileContent &Into) { return readProfileFd(Fd.get(), Into); });
}

FileResult canWriteProfileFile(const QString &Path, const FileContent &Read)
{
    auto fail = [](QString Why) { return FileResult::failure(FileStatus::WriteFailed, std::move(Why)); };
    if (Path.isEmpty())
        return fail(u"no file name"_s);
    // What stands at the name in the folder the read found, looked at now.
    int folder = -1;
    bool exists = false;
    struct stat file {};
    if (Read.folder.valid() && Read.place.known()) {
        if (posix::statAt(Read.folder.get(), Read.place.name.constData(), file, AT_SYMLINK_NOFOLLOW, "the file"))
            exists = true;
        else if (errno != ENOENT)
            return fail(posix::failure());
        if (!exists || !S_ISLNK(file.st_mode))
            folder = Read.folder.get();
    }
    ResolvedPath where;
    if (folder < 0) {
        where = resolvePath(fileNameBytes(Path));
        if (!where.found())
            return fail(where.why);
        folder = where.folder.get();
        exists = where.exists;
        file = where.file;
    }
    const QByteArray &name = where.found() ? where.name : Read.place.name;
    if (exists) {
        if (!S_ISREG(file.st_mode))
            return fail(u"not a regular file"_s);
        // faccessat says whether we may write (root always may); the mode bits say
        // whether the file is meant to be written at all.
        if ((file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
            || !posix::accessAt(folder, name.constData(), W_OK, "the file"))
            return fail(u"the file is read-only"_s);
        return {};
    }
    if (!posix::accessAt(folder, ".", W_OK | X_OK, "the file's folder"))
        return fail(u"the folder is read-only"_s);
    return {};
}

bool looksLikeUtf16WithoutMark(const FileContent &Content)
{
    if (Content.lazy)
        return Content.encoding == FileEncoding::Unmarked && Content.lazy->utf16WithoutMark();
    if (Content.encoding != FileEncoding::Unmarked)
        return false;
    Utf16Probe probe;
    probe.feed(Content.body, Content.bodySize);
    return probe.result();
}

} // namespace kestrane::ini
