// The journal of an in-place save, in four parts:
//   The record        its layout, our digest of blocks, encode / decode
//   Names and folder  which journals belong to a path or a file; the user's private folder
//   The file          its mark (the xattr), its identity, blocks freed past its end
//   The proof         what state the file holds against the journal (Found), putting the
//                     old bytes back, and the two entry points: recoverInterruptedSave
//                     and rewriteBehindJournal
#include "ini/file/savejournal.h"

#include "ini/file/filename.h"
#include "ini/file/posixio.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <linux/falloc.h>
#include <pwd.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace kestrane::ini {
namespace {

// The journal, in this order (integers little-endian):
//   the state record, alone in the first kRecord bytes (one sector: the device writes it
//   whole or not at all): magic (16 bytes), version u32, state u32 (a JournalState),
//   flags u32 (bit 0: the file was marked), written u64 (the rewrite may have written
//   the new content's bytes below this offset, none above), from u64 (a rollback's
//   starting size), digest u64 of the record's bytes before it;
//   the header: flags u32 (bit 0: the file has a birth time), device u64, inode u64,
//   birth seconds i64, birth nanoseconds i64, old size u64, new size u64, digest of the
//   old content u64, path length u32, path, one digest u64 per kSector bytes of the new
//   content, digest u64 of the header above;
//   the old bytes.
// The record is rewritten (and synced) as the save goes; the rest never changes.
constexpr char kMagic[16] = {'K', 'E', 'S', 'T', 'R', 'A', 'N', 'E', ' ', 'J', 'O', 'U', 'R', 'N', 'A', 'L'};
constexpr quint32 kVersion = 3;
constexpr qsizetype kBlock = 4096;
// The unit the proof judges: the smallest a device writes whole through a power cut.
// Larger units (4 KiB pages, file system blocks) are multiples of it.
constexpr qsizetype kSector = 512;
constexpr qsizetype kRecord = kSector;
constexpr qsizetype kRecordBytes = 16 + 4 * 3 + 8 * 2;
constexpr qsizetype kFixedHeader = 4 + 8 * 7 + 4;
// Blocks compared or copied at a time: memory stays small whatever the file's size.
constexpr qsizetype kChunkBlocks = 256;
// The rewrite's progress goes into the record, synced, before each step's bytes: a
// sector above it that is not old was not written by this save.
constexpr qint64 kProgressStep = qint64(8) << 20;

// Marks a file while its rewrite runs; the value is the journal's path.
constexpr char kIncompleteMark[] = "user.kestrane.incomplete";

// Our own 64-bit digest: the same value in every run and every version (the journal
// outlives the program that wrote it), and fast. Words are read little-endian; the
// length goes in first, so that trailing zero bytes count. Fed in pieces of any size,
// so that what it covers need not be in memory at once.
class Digest {
public:
    explicit Digest(qint64 Size)
        : FState(kK3 ^ (quint64(Size) * kK1))
    {
    }
    void add(const char *Data, qsizetype Size)
    {
        while (FHeld > 0 && Size > 0) {
            // FHeld is 1 to 7 here; the mask tells the compiler so.
            FCarry[FHeld++ & 7] = *Data++;
            --Size;
            if (FHeld == 8) {
                round(qFromLittleEndian<quint64>(FCarry));
                FHeld = 0;
            }
        }
        for (; Size >= 8; Data += 8, Size -= 8)
            round(qFromLittleEndian<quint64>(Data));
        std::memcpy(FCarry, Data, size_t(Size));
        FHeld = int(Size);
    }
    // A word of 8 bytes, little-endian.
    void addWord(quint64 Word)
    {
        char bytes[8];
        qToLittleEndian(Word, bytes);
        add(bytes, 8);
    }
    quint64 value() const
    {
        quint64 h = FState;
        if (FHeld > 0) {
            uchar tail[8] = {};
            std::memcpy(tail, FCarry, size_t(FHeld));
            h = step(h, qFromLittleEndian<quint64>(tail));
        }
        h ^= h >> 33;
        h *= kK2;
        h ^= h >> 29;
        h *= kK3;
        h ^= h >> 32;
        return h;
    }

private:
    static constexpr quint64 kK1 = 0x9e3779b185ebca87ULL, kK2 = 0xc2b2ae3d27d4eb4fULL, kK3 = 0x165667b19e3779f9ULL;
    static quint64 step(quint64 H, quint64 Word)
    {
        H ^= Word * kK2;
        return ((H << 31) | (H >> 33)) * kK1 + kK3;
    }
    void round(quint64 Word) { FState = step(FState, Word); }

    quint64 FState;
    char FCarry[8] = {};
    int FHeld = 0;
};

quint64 digestOf(const char *Data, qsizetype Size)
{
    Digest d(Size);
    d.add(Data, Size);
    return d.value();
}

// The units of Unit bytes that content of Size bytes spans, and the bytes it has in
// unit I.
qsizetype unitsOf(qint64 Size, qsizetype Unit)
{
    return qsizetype((Size + Unit - 1) / Unit);
}

qsizetype unitLength(qint64 Size, qsizetype Unit, qsizetype I)
{
    return qsizetype(std::clamp<qint64>(Size - qint64(I) * Unit, 0, Unit));
}

// A content of a rewrite (the old or the new), read in pieces wherever it lies:
// read(Data, Size, Offset) puts Size bytes from Offset at Data.
struct ContentSource {
    qint64 size = 0;
    std::function<bool(char *, qsizetype, qint64)> read;
};

ContentSource inMemory(QByteArrayView Content)
{
    return {Content.size(), [Content](char *Data, qsizetype Size, qint64 At) {
                std::memcpy(Data, Content.data() + At, size_t(Size));
                return true;
            }};
}

ContentSource inFile(int Fd, qint64 Size, const char *For)
{
    return {Size, [Fd, For](char *Data, qsizetype Want, qint64 At) {
                return posix::preadFully(Fd, Data, Want, off_t(At), For) == Want;
            }};
}

// Each(Data, Size, At) on the whole content, in pieces of whole blocks.
bool eachPiece(const ContentSource &Content, const std::function<bool(const char *, qsizetype, qint64)> &Each)
{
    QByteArray buf(kChunkBlocks * kBlock, Qt::Uninitialized);
    for (qint64 at = 0; at < Content.size; at += buf.size()) {
        const qsizetype n = qsizetype(std::min<qint64>(buf.size(), Content.size - at));
        if (!Content.read(buf.data(), n, at) || !Each(buf.constData(), n, at))
            return false;
    }
    return true;
}

// The digest of a whole content: the digest of the digests of its blocks, fed a block
// at a time.
class ContentDigest {
public:
    explicit ContentDigest(qint64 Size)
        : FBlocks(qint64(unitsOf(Size, kBlock)) * 8)
    {
    }
    void addBlock(const char *Data, qsizetype Size) { FBlocks.addWord(digestOf(Data, Size)); }
    quint64 value() const { return FBlocks.value(); }

private:
    Digest FBlocks;
};

enum class JournalState : quint32 {
    Written = 0, // the journal is whole; the file is not yet touched
    Rewriting = 1, // the new content is going in, up to `written`
    RollingBack = 2, // the old content is going back in, from a file of `from` bytes
};

struct JournalRecord {
    JournalState state = JournalState::Written;
    bool marked = false;
    qint64 written = 0, from = 0;
};

struct JournalHeader {
    JournalRecord record;
    quint64 device = 0, inode = 0;
    bool hasBirth = false;
    qint64 birthSec = 0, birthNsec = 0;
    qint64 oldSize = 0, newSize = 0;
    quint64 oldDigest = 0;
    QByteArray path;
    qint64 sectorsAt = 0; // where the new content's sector digests begin in the journal
    qint64 size = 0; // bytes of the record and the header: the old bytes follow
};

// The header's bytes of the digests of the new content's sectors, one u64 each.
qint64 sectorDigestBytes(qint64 NewSize)
{
    return qint64(unitsOf(NewSize, kSector)) * 8;
}

QByteArray encodeRecord(const JournalRecord &R)
{
    QByteArray out(kRecord, '\0');
    char *p = out.data();
    std::memcpy(p, kMagic, sizeof kMagic);
    p += sizeof kMagic;
    auto put32 = [&](quint32 V) { qToLittleEndian(V, p), p += 4; };
    auto put64 = [&](quint64 V) { qToLittleEndian(V, p), p += 8; };
    put32(kVersion);
    put32(quint32(R.state));
    put32(R.marked ? 1 : 0);
    put64(quint64(R.written));
    put64(quint64(R.from));
    put64(digestOf(out.constData(), kRecordBytes));
    return out;
}

// The record and the header up to the sector digests, which follow it (and the
// header's digest after them): those are written and read in pieces.
QByteArray encodeHead(const JournalHeader &H)
{
    QByteArray out = encodeRecord(H.record);
    out.resize(kRecord + kFixedHeader);
    char *p = out.data() + kRecord;
    auto put32 = [&](quint32 V) { qToLittleEndian(V, p), p += 4; };
    auto put64 = [&](quint64 V) { qToLittleEndian(V, p), p += 8; };
    put32(H.hasBirth ? 1 : 0);
    put64(H.device);
    put64(H.inode);
    put64(quint64(H.birthSec));
    put64(quint64(H.birthNsec));
    put64(quint64(H.oldSize));
    put64(quint64(H.newSize));
    put64(H.oldDigest);
    put32(quint32(H.path.size()));
    return out + H.path;
}

// Rewrites the record of the journal open as Journal and syncs it: durable before the
// step it announces.
bool putRecord(int Journal, const JournalRecord &R)
{
    const QByteArray bytes = encodeRecord(R);
    return posix::writeFully(Journal, bytes.constData(), bytes.size(), 0, "the journal")
        && posix::syncData(Journal, "the journal");
}

// Reads and checks the journal open as Fd of FileSize bytes, all but its old bytes;
// false when it is not one of ours or is damaged.
bool decode(int Fd, qint64 FileSize, JournalHeader &H)
{
    QByteArray fixed(kRecord + kFixedHeader, Qt::Uninitialized);
    if (posix::preadFully(Fd, fixed.data(), fixed.size(), 0, "the journal") != fixed.size()
        || std::memcmp(fixed.constData(), kMagic, sizeof kMagic) != 0)
        return false;
    const char *p = fixed.constData() + sizeof kMagic;
    auto get32 = [&] {
        const quint32 v = qFromLittleEndian<quint32>(p);
        p += 4;
        return v;
    };
    auto get64 = [&] {
        const quint64 v = qFromLittleEndian<quint64>(p);
        p += 8;
        return v;
    };
    if (get32() != kVersion)
        return false;
    const quint32 state = get32();
    H.record.marked = get32() & 1;
    const quint64 written = get64(), from = get64();
    if (get64() != digestOf(fixed.constData(), kRecordBytes) || state > quint32(JournalState::RollingBack)
        || written > (quint64(1) << 50) || from > (quint64(1) << 50))
        return false;
    H.record.written = qint64(written);
    H.record.from = qint64(from);
    H.record.state = JournalState(state);
    p = fixed.constData() + kRecord;
    H.hasBirth = get32() & 1;
    H.device = get64();
    H.inode = get64();
    H.birthSec = qint64(get64());
    H.birthNsec = qint64(get64());
    const quint64 oldSize = get64(), newSize = get64();
    H.oldDigest = get64();
    const quint32 pathSize = get32();
    // Bounds first: a damaged size must not make us allocate or read past the journal.
    if (oldSize > quint64(FileSize) || pathSize > quint64(FileSize) || newSize > (quint64(1) << 50))
        return false;
    H.oldSize = qint64(oldSize);
    H.newSize = qint64(newSize);
    const qint64 headerSize = kFixedHeader + qint64(pathSize) + sectorDigestBytes(H.newSize) + 8;
    if (kRecord + headerSize + H.oldSize != FileSize)
        return false;
    H.path = QByteArray(qsizetype(pathSize), Qt::Uninitialized);
    if (posix::preadFully(Fd, H.path.data(), H.path.size(), kRecord + kFixedHeader, "the journal") != H.path.size())
        return false;
    // The header's digest, over its bytes read in pieces: the sector digests are 1/64
    // of the new content.
    Digest digest(headerSize - 8);
    digest.add(fixed.constData() + kRecord, kFixedHeader);
    digest.add(H.path.constData(), H.path.size());
    H.sectorsAt = kRecord + kFixedHeader + qint64(pathSize);
    QByteArray buf(kChunkBlocks * kBlock, Qt::Uninitialized);
    const qint64 sectorsEnd = H.sectorsAt + sectorDigestBytes(H.newSize);
    for (qint64 at = H.sectorsAt; at < sectorsEnd; at += buf.size()) {
        const qsizetype n = qsizetype(std::min<qint64>(buf.size(), sectorsEnd - at));
        if (posix::preadFully(Fd, buf.data(), n, off_t(at), "the journal") != n)
            return false;
        digest.add(buf.constData(), n);
    }
    char stored[8];
    if (posix::preadFully(Fd, stored, 8, off_t(sectorsEnd), "the journal") != 8
        || qFromLittleEndian<quint64>(stored) != digest.value())
        return false;
    H.size = kRecord + headerSize;
    return true;
}

// Names: "<path digest>-<device>-<inode>.journal" (hexadecimal), and while it is
// written ".<same>.tmp". A folder listing alone shows which journals are of this path
// or of this file, so that no other journal is opened.
struct JournalName {
    QByteArray pathKey, fileKey;
    bool temporary = false;
};

QByteArray pathKeyOf(const QByteArray &Path)
{
    return QByteArray::number(digestOf(Path.constData(), Path.size()), 16);
}

QByteArray fileKeyOf(quint64 Device, quint64 Inode)
{
    return QByteArray::number(Device, 16) + '-' + QByteArray::number(Inode, 16);
}

QByteArray journalName(const QByteArray &PathKey, const QByteArray &FileKey, bool Temporary)
{
    const QByteArray base = PathKey + '-' + FileKey;
    return Temporary ? '.' + base + ".tmp" : base + ".journal";
}

bool parseName(QByteArrayView Name, JournalName &Out)
{
    Out.temporary = Name.startsWith('.') && Name.endsWith(".tmp");
    if (Out.temporary)
        Name = Name.sliced(1, Name.size() - 5);
    else if (Name.endsWith(".journal"))
        Name.chop(8);
    else
        return false;
    const qsizetype dash = Name.indexOf('-');
    if (dash <= 0)
        return false;
    Out.pathKey = Name.first(dash).toByteArray();
    Out.fileKey = Name.sliced(dash + 1).toByteArray();
    return !Out.fileKey.isEmpty();
}

// The user's folder for journals, open, or invalid with the reason in Why:
// $XDG_CACHE_HOME/kestrane (absolute only), else $HOME/.cache/kestrane, else the
// password entry's home. It must be a folder of ours that no one else can enter: one
// of another user's, or one others can write, could be used to plant journals. Checked
// through the opened descriptor, so that a folder swapped after the check is not used.
struct JournalFolder {
    posix::UniqueFd fd;
    QByteArray path;
    QString why;
};

JournalFolder openJournalFolder(bool Create)
{
    JournalFolder out;
    QByteArray base;
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd *pw = ::getpwuid(posix::effectiveUser());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') {
            out.why = u"no home folder for the save journal"_s;
            return out;
        }
        base = QByteArray(home) + "/.cache";
    }
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    out.path = base + "/kestrane";
    // A folder made here is of no use to a recovery until its entry in the folder above
    // is durable too: each is synced into its parent before the journal goes in.
    bool madeBase = false, made = false;
    if (Create)
        madeBase = posix::makeFolderAt(AT_FDCWD, base.constData(), 0700, "the cache folder");
    if (madeBase) {
        const QByteArray above = base.left(std::max<qsizetype>(base.lastIndexOf('/'), 1));
        const posix::UniqueFd aboveFd = posix::openPath(above, O_RDONLY | O_DIRECTORY, 0, "the cache folder's parent");
        if (!aboveFd.valid() || !posix::syncFolder(aboveFd.get(), "the cache folder's parent")) {
            out.why = posix::failure();
            return out;
        }
    }
    const posix::UniqueFd baseFd = posix::openPath(base, O_RDONLY | O_DIRECTORY, 0, "the cache folder");
    if (baseFd.valid() && Create)
        made = posix::makeFolderAt(baseFd.get(), "kestrane", 0700, "the journal folder");
    if (made && !posix::syncFolder(baseFd.get(), "the cache folder")) {
        out.why = posix::failure();
        return out;
    }
    if (baseFd.valid())
        out.fd = posix::openAt(baseFd.get(), "kestrane", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, "the journal folder");
    struct stat st {};
    if (!out.fd.valid() || !posix::stat(out.fd.get(), st, "the journal folder")) {
        out.why = posix::failure();
        out.fd.reset();
        return out;
    }
    if (st.st_uid != posix::effectiveUser() || (st.st_mode & 0077) != 0) {
        out.why = u"the journal folder %1 is not private to this user"_s.arg(QFile::decodeName(out.path));
        out.fd.reset();
    }
    return out;
}

struct FileSnapshot {
    struct stat st {};
    timespec birth{};
    bool hasBirth = false;
};

bool snapshot(int Fd, FileSnapshot &S)
{
    if (!posix::stat(Fd, S.st, "the file"))
        return false;
    S.hasBirth = posix::birthTime(Fd, S.birth);
    return true;
}

// The mark's value: the journal's path; false with no mark (and errno ENODATA or
// ENOTSUP), or on a failure to read it.
bool readMark(int Fd, QByteArray &Journal)
{
    return posix::getXattr(Fd, kIncompleteMark, Journal, "the file's incomplete mark");
}

bool noMark()
{
    return errno == ENODATA || errno == ENOTSUP;
}

// Takes the mark off and makes that durable; a file system without user xattrs never
// had one.
bool removeMark(int Fd)
{
    if (!posix::removeXattr(Fd, kIncompleteMark, "the file's incomplete mark"))
        return noMark();
    return posix::sync(Fd, "the file");
}

// Frees blocks reserved past the end of the file. On ext4 and tmpfs a truncate to the
// same size does; should one not, a grow by a byte and a truncate back does.
bool releaseBeyondEnd(int Fd, off_t Size, blkcnt_t Expected)
{
    struct stat st {};
    if (!posix::truncate(Fd, Size, "the file") || !posix::stat(Fd, st, "the file"))
        return false;
    if (st.st_blocks <= Expected)
        return true;
    return posix::truncate(Fd, Size + 1, "the file") && posix::truncate(Fd, Size, "the file");
}

QByteArray procPath(int Fd)
{
    return "/proc/self/fd/" + QByteArray::number(Fd);
}

// ---- The proof -------------------------------------------------------------------

enum class Found {
    Old, // the file holds the old content
    New, // the file holds the new content: the rewrite was whole
    Torn, // a mix the interrupted rewrite could leave
    Unrelated, // someone changed the file since
    Damaged, // the journal's old bytes do not match their digest
    Failed, // a read failed (posix::failure())
};

// Whether the file open as File, of FileSize bytes, holds a state that the save the
// journal Journal (header H) describes, or a rollback of it, could leave when cut short
// at any point: by a kill (the size set first if it grows, the new content in order
// from offset 0, the size set last if it shrinks) or by a power cut (each sector reaches
// the disk whole or not at all, in any order, until a sync). So its size is
// - the old or the new one;
// - while a growing file is rewritten, the end of a sector written below the record's
//   progress (the size's change lost, a later write kept);
// - while the old content goes back in, the size it started from, or any size between
//   that and the old one where it grows;
// and each sector of the file is
// - the old sector, or a prefix of it where the file ends inside it;
// - the old bytes followed by zeros (the file grew, that sector was not yet written);
// - below the record's progress only: the new sector (by its digest), or the new
//   content's last, short sector followed by the old bytes after it (not yet
//   truncated).
// A file the save had marked and whose mark is gone (Unmarked) was synced whole before
// the mark came off: only the old or the new content is its own.
Found prove(int File, qint64 FileSize, int Journal, const JournalHeader &H, bool Unmarked)
{
    const JournalRecord &r = H.record;
    const qint64 oldEnd = H.oldSize, newEnd = H.newSize, end = FileSize;
    const bool grownPart =
        r.state != JournalState::Written && oldEnd < end && end < newEnd && end % kSector == 0 && end <= r.written;
    const bool putBackPart = r.state == JournalState::RollingBack && (end == r.from || (r.from < end && end < oldEnd));
    bool allOld = end == oldEnd, allNew = end == newEnd, torn = allOld || allNew || grownPart || putBackPart;
    ContentDigest oldDigest(oldEnd);
    const qsizetype blocks = std::max(unitsOf(end, kBlock), unitsOf(oldEnd, kBlock));
    QByteArray fileBuf(kChunkBlocks * kBlock, Qt::Uninitialized), oldBuf(kChunkBlocks * kBlock, Qt::Uninitialized);
    // The digests of the new sectors a piece spans, from the journal's header.
    constexpr qsizetype kPieceSectors = kChunkBlocks * kBlock / kSector;
    QByteArray newBuf(kPieceSectors * 8, Qt::Uninitialized);
    const qsizetype newSectors = unitsOf(newEnd, kSector);
    for (qsizetype first = 0; first < blocks; first += kChunkBlocks) {
        const qint64 at = qint64(first) * kBlock;
        const qsizetype want = qsizetype(std::min<qint64>(qint64(kChunkBlocks) * kBlock, std::max(end, oldEnd) - at));
        const qsizetype fileHas = qsizetype(std::clamp<qint64>(end - at, 0, want));
        const qsizetype oldHas = qsizetype(std::clamp<qint64>(oldEnd - at, 0, want));
        const qsizetype fileRead =
            fileHas > 0 ? posix::preadFully(File, fileBuf.data(), fileHas, off_t(at), "the file") : 0;
        const qsizetype oldRead =
            oldHas > 0 ? posix::preadFully(Journal, oldBuf.data(), oldHas, off_t(H.size + at), "the journal") : 0;
        if (fileRead < 0 || oldRead < 0)
            return Found::Failed;
        if (oldRead < oldHas)
            return Found::Damaged;
        if (fileRead < fileHas)
            return Found::Unrelated; // cut short meanwhile by a program that takes no lock
        for (qsizetype i = first; i < std::min(blocks, first + kChunkBlocks); ++i)
            if (const qsizetype oLen = unitLength(oldEnd, kBlock, i); oLen > 0)
                oldDigest.addBlock(oldBuf.constData() + (i - first) * kBlock, oLen);
        const qsizetype firstSector = qsizetype(at / kSector);
        const qsizetype newHere = std::clamp<qsizetype>(newSectors - firstSector, 0, kPieceSectors);
        const qsizetype newRead = newHere > 0
            ? posix::preadFully(Journal, newBuf.data(), newHere * 8, off_t(H.sectorsAt + qint64(firstSector) * 8),
                                "the journal")
            : 0;
        if (newRead < 0)
            return Found::Failed;
        if (newRead < newHere * 8)
            return Found::Damaged;
        // Asked only for a sector the new content has (nLen > 0).
        auto newDigest = [&](qsizetype S) {
            return qFromLittleEndian<quint64>(newBuf.constData() + (S - firstSector) * 8);
        };
        for (qsizetype j = 0; j < unitsOf(fileHas, kSector); ++j) {
            const qsizetype s = firstSector + j;
            const char *f = fileBuf.constData() + j * kSector, *o = oldBuf.constData() + j * kSector;
            const qsizetype fLen = unitLength(end, kSector, s), oLen = unitLength(oldEnd, kSector, s),
                            nLen = unitLength(newEnd, kSector, s);
            const bool ours = qint64(s) * kSector < r.written;
            const bool isOld = fLen <= oLen && std::memcmp(f, o, size_t(fLen)) == 0;
            const bool oldThenZeros = oLen < fLen && std::memcmp(f, o, size_t(oLen)) == 0
                && std::all_of(f + oLen, f + fLen, [](char C) { return C == 0; });
            // The digest only where it can decide something.
            const bool isNew =
                (allNew || (ours && !isOld && !oldThenZeros)) && fLen == nLen && digestOf(f, fLen) == newDigest(s);
            const bool newThenOld = ours && !isOld && nLen > 0 && nLen < fLen && fLen <= oLen
                && digestOf(f, nLen) == newDigest(s) && std::memcmp(f + nLen, o + nLen, size_t(fLen - nLen)) == 0;
            allOld = allOld && isOld;
            allNew = allNew && isNew;
            torn = torn && (isOld || oldThenZeros || (ours && isNew) || newThenOld);
        }
    }
    if (oldDigest.value() != H.oldDigest)
        return Found::Damaged;
    if (allNew)
        return Found::New;
    if (allOld)
        return Found::Old;
    return torn && !Unmarked ? Found::Torn : Found::Unrelated;
}

// Puts the old content (OldSize bytes, read by ReadOld(Data, Size, Offset)) back into
// the file of FileSize bytes and syncs it, so that every state on the way is one the
// proof accepts, should this be cut short too: the journal's record (Record as it
// stands, in Journal) says first, synced, that the old content goes back and from which
// size; where the file is longer, the block the old content ends in gets zeros after
// it in the same write, and the size is set last; where it is shorter, it grows with
// old bytes only.
bool putBack(int File, qint64 FileSize, qint64 OldSize, int Journal, JournalRecord Record,
             const std::function<bool(char *, qsizetype, qint64)> &ReadOld)
{
    Record.state = JournalState::RollingBack;
    Record.from = FileSize;
    if (!putRecord(Journal, Record))
        return false;
    const qint64 end = FileSize > OldSize ? std::min(FileSize, (OldSize + kBlock - 1) / kBlock * kBlock) : OldSize;
    QByteArray buf(kChunkBlocks * kBlock, Qt::Uninitialized);
    for (qint64 at = 0; at < end; at += buf.size()) {
        const qsizetype n = qsizetype(std::min<qint64>(buf.size(), end - at));
        const qsizetype fromOld = qsizetype(std::clamp<qint64>(OldSize - at, 0, n));
        if (!ReadOld(buf.data(), fromOld, at))
            return false;
        std::memset(buf.data() + fromOld, 0, size_t(n - fromOld));
        if (!posix::writeFully(File, buf.constData(), n, off_t(at), "the file"))
            return false;
    }
    return posix::truncate(File, off_t(OldSize), "the file") && posix::sync(File, "the file");
}

bool removeJournal(const JournalFolder &Folder, const QByteArray &Name)
{
    if (!posix::unlinkAt(Folder.fd.get(), Name.constData(), 0, "the journal") && errno != ENOENT)
        return false;
    return posix::syncFolder(Folder.fd.get(), "the journal folder");
}

// With the save's lock had on File: settles what the journal Name in Folder says of
// it. Only a file open for writing (Writable) can be rolled back or unmarked; the
// proof alone can still show a journal to be of no use.
FileResult settle(int File, bool Writable, const QString &Path, const JournalFolder &Folder, const QByteArray &Name)
{
    auto fail = [](const QString &Why) {
        return FileResult::failure(FileStatus::ReadFailed, u"an interrupted save could not be undone: "_s + Why);
    };
    posix::UniqueFd journal = posix::openAt(Folder.fd.get(), Name.constData(), O_RDWR | O_NOFOLLOW, 0, "the journal");
    if (!journal.valid())
        return errno == ENOENT ? FileResult{} : fail(posix::failure()); // the save finished meanwhile
    FileSnapshot now;
    struct stat jst {};
    if (!snapshot(File, now) || !posix::stat(journal.get(), jst, "the journal"))
        return fail(posix::failure());
    const QString journalPath = QFile::decodeName(Folder.path + '/' + Name);
    auto finish = [&]() -> FileResult {
        if ((Writable && !removeMark(File)) || !removeJournal(Folder, Name))
            return fail(posix::failure());
        return {};
    };
    auto drop = [&](const char *Why) -> FileResult {
        qCWarning(lcIniFile).noquote() << u"%1: %2; its save journal %3 is removed and the file left as it is"_s.arg(
            Path, QLatin1StringView(Why), journalPath);
        return finish();
    };
    JournalHeader h;
    if (!decode(journal.get(), qint64(jst.st_size), h))
        return drop("the save journal is damaged");
    // The proof below makes a reused inode harmless; a birth time that differs says so
    // at once.
    if (h.device != quint64(now.st.st_dev) || h.inode != quint64(now.st.st_ino)
        || (h.hasBirth && now.hasBirth && (h.birthSec != now.birth.tv_sec || h.birthNsec != now.birth.tv_nsec)))
        return drop("the save journal is of another file");
    QByteArray mark;
    const bool unmarked = h.record.marked && !readMark(File, mark) && noMark();
    switch (prove(File, qint64(now.st.st_size), journal.get(), h, unmarked)) {
    case Found::Failed:
        return fail(posix::failure());
    case Found::Damaged:
        return drop("the old bytes in the save journal are damaged");
    case Found::Unrelated:
        return drop("changed since an interrupted save");
    case Found::Torn:
        // The new bytes are not in the journal: only the old content can be whole again.
        if (!Writable)
            return fail(u"the file cannot be written"_s);
        if (!putBack(File, qint64(now.st.st_size), h.oldSize, journal.get(), h.record,
                     [&](char *Data, qsizetype Size, qint64 At) {
                         return posix::preadFully(journal.get(), Data, Size, off_t(h.size + At), "the journal") == Size;
                     }))
            return fail(posix::failure());
        qCWarning(lcIniFile).noquote() << u"rolled back an interrupted save of %1"_s.arg(Path);
        break;
    case Found::Old:
    case Found::New: // the rewrite was whole: it is what was asked for
        break;
    }
    return finish();
}

// The file open as Fd, opened again with Flags (a description of its own, for a lock of
// its own); by Path where /proc is not there, if that is still the same file.
posix::UniqueFd reopen(int Fd, const struct stat &St, const QByteArray &Path, int Flags)
{
    posix::UniqueFd again = posix::openPath(procPath(Fd), Flags, 0, "the file");
    if (!again.valid() && errno == ENOENT)
        again = posix::openPath(Path, Flags | O_NONBLOCK | O_NOFOLLOW, 0, "the file");
    struct stat st {};
    if (again.valid() && !posix::stat(again.get(), st, "the file"))
        again.reset();
    else if (again.valid() && !posix::sameFile(st, St)) {
        posix::fail("open", "the file", ESTALE); // replaced since it was opened
        again.reset();
    }
    return again;
}

} // namespace

Recovery recoverInterruptedSave(int Fd, const QString &Path)
{
    const QByteArray pathBytes = fileNameBytes(Path);
    const QByteArray pathKey = pathKeyOf(pathBytes);
    struct stat file {};
    if (Fd >= 0 && !posix::stat(Fd, file, "the file"))
        return {FileResult::failure(FileStatus::ReadFailed, posix::failure()), false};
    const QByteArray fileKey = Fd >= 0 ? fileKeyOf(quint64(file.st_dev), quint64(file.st_ino)) : QByteArray();
    QByteArray mark;
    bool marked = false;
    if (Fd >= 0) {
        marked = readMark(Fd, mark);
        if (!marked && !noMark())
            return {FileResult::failure(FileStatus::ReadFailed, posix::failure()), false};
    }

    // Journals of this file (by device and inode), and of this path but another file:
    // those are of a file replaced or deleted since and of no more use.
    const JournalFolder folder = openJournalFolder(false);
    QByteArray mine, mineTemporary;
    if (folder.fd.valid()) {
        QList<QByteArray> stale;
        (void)posix::listFolder(
            folder.fd.get(),
            [&](const char *Entry) {
                JournalName n;
                if (!parseName(Entry, n))
                    return;
                if (n.fileKey == fileKey)
                    (n.temporary ? mineTemporary : mine) = Entry;
                else if (n.pathKey == pathKey)
                    stale.append(Entry);
            },
            "the journal folder");
        // A save of the file that stands at the path now, begun since we opened ours,
        // is not stale.
        QByteArray nowAtPath;
        if (struct stat atPath{}; !stale.isEmpty()
            && posix::statAt(AT_FDCWD, pathBytes.constData(), atPath, 0, "the file") && S_ISREG(atPath.st_mode))
            nowAtPath = fileKeyOf(quint64(atPath.st_dev), quint64(atPath.st_ino));
        for (const QByteArray &entry : std::as_const(stale)) {
            JournalName n;
            parseName(entry, n);
            if (n.fileKey == nowAtPath)
                continue;
            if (!n.temporary) {
                // The name's path digest could be another path's: the path inside decides.
                posix::UniqueFd j =
                    posix::openAt(folder.fd.get(), entry.constData(), O_RDONLY | O_NOFOLLOW, 0, "the journal");
                struct stat jst {};
                JournalHeader h;
                if (!j.valid() || !posix::stat(j.get(), jst, "the journal") || !decode(j.get(), qint64(jst.st_size), h)
                    || h.path != pathBytes)
                    continue;
            }
            qCWarning(lcIniFile).noquote()
                << u"removing the save journal %1: its file %2 was replaced or deleted since"_s.arg(
                       QFile::decodeName(folder.path + '/' + entry), Path);
            (void)posix::unlinkAt(folder.fd.get(), entry.constData(), 0, "the journal");
        }
    }
    if (Fd < 0 || (mine.isEmpty() && mineTemporary.isEmpty() && !marked))
        return {};

    if (mine.isEmpty() && mineTemporary.isEmpty()) {
        // Marked, and the journal is not ours to see (another user's, or another cache
        // folder): unless a save still running ends, the file is torn.
        const posix::UniqueFd waiter = reopen(Fd, file, pathBytes, O_RDONLY);
        if (waiter.valid() && posix::lockShared(waiter.get(), posix::kLockTimeout, "the file")) {
            QByteArray still;
            if (!readMark(Fd, still) && noMark())
                return {{}, true}; // that save ended: read the file again
        } else if (waiter.valid() && errno == ETIMEDOUT) {
            return {FileResult::failure(FileStatus::ReadFailed, u"lock timeout: another program is saving the file"_s),
                    false};
        }
        return {FileResult::failure(
                    FileStatus::Incomplete,
                    u"left incomplete by an interrupted save (its journal: %1)"_s.arg(QFile::decodeName(mark))),
                false};
    }

    auto fail = [](const QString &Why) {
        return Recovery{
            FileResult::failure(FileStatus::ReadFailed, u"an interrupted save could not be undone: "_s + Why), false};
    };
    // The file opened again: the save that wrote the journal holds its lock while it
    // runs, so taking the lock waits for it to end. Where we may not write the file (an
    // inode of ours used again by another user's file), a shared lock waits as well.
    bool writable = true;
    posix::UniqueFd again = reopen(Fd, file, pathBytes, O_RDWR);
    if (!again.valid() && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        writable = false;
        again = reopen(Fd, file, pathBytes, O_RDONLY);
    }
    if (!again.valid())
        return fail(posix::failure());
    if (!(writable ? posix::lockExclusive(again.get(), posix::kLockTimeout, "the file")
                   : posix::lockShared(again.get(), posix::kLockTimeout, "the file")))
        return fail(errno == ETIMEDOUT ? u"lock timeout: another program is saving the file"_s : posix::failure());
    // With the lock had, a half-written journal is a dead save's: the file was not yet
    // touched then.
    if (!mineTemporary.isEmpty())
        (void)posix::unlinkAt(folder.fd.get(), mineTemporary.constData(), 0, "the journal");
    if (!mine.isEmpty())
        if (FileResult r = settle(again.get(), writable, Path, folder, mine); !r.ok())
            return {std::move(r), false};
    return {{}, true};
}

namespace {

FileResult failure()
{
    return FileResult::failure(FileStatus::WriteFailed, posix::failure());
}

// What a rewrite checks before it begins: the file's state now, no mark of an
// interrupted save on it, and the journal folder.
FileResult prepare(int Fd, FileSnapshot &Before, JournalFolder &Folder)
{
    if (!snapshot(Fd, Before))
        return failure();
    QByteArray mark;
    if (readMark(Fd, mark))
        return FileResult::failure(
            FileStatus::Incomplete,
            u"left incomplete by an interrupted save (its journal: %1)"_s.arg(QFile::decodeName(mark)));
    if (!noMark())
        return failure();
    Folder = openJournalFolder(true);
    if (!Folder.fd.valid())
        return FileResult::failure(FileStatus::WriteFailed, u"save journal: "_s + Folder.why);
    return {};
}

FileResult rewrite(int Fd, const QString &Path, const FileSnapshot &Before, const JournalFolder &Folder,
                   const ContentSource &Old, const ContentSource &New)
{

    const QByteArray pathBytes = fileNameBytes(Path);
    JournalHeader h;
    h.device = quint64(Before.st.st_dev);
    h.inode = quint64(Before.st.st_ino);
    h.hasBirth = Before.hasBirth;
    h.birthSec = Before.birth.tv_sec;
    h.birthNsec = Before.birth.tv_nsec;
    h.oldSize = Old.size;
    h.newSize = New.size;
    h.path = pathBytes;
    h.sectorsAt = kRecord + kFixedHeader + pathBytes.size();
    const qint64 headSize = h.sectorsAt + sectorDigestBytes(New.size) + 8;
    const QByteArray pathKey = pathKeyOf(pathBytes), fileKey = fileKeyOf(h.device, h.inode);
    const QByteArray name = journalName(pathKey, fileKey, false), temp = journalName(pathKey, fileKey, true);
    const QByteArray journalPath = Folder.path + '/' + name;

    // The journal, whole and durable under its name, before the file is touched. One
    // save of a file at a time holds its lock, so one temporary name per file is enough.
    // It stays open: its record follows the rewrite.
    posix::UniqueFd j =
        posix::openAt(Folder.fd.get(), temp.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, "the journal");
    {
        // Its room first: a journal that does not fit fails before anything else.
        bool ok = j.valid()
            && (posix::reserve(j.get(), 0, off_t(headSize + Old.size), "the journal") || errno == EOPNOTSUPP
                || errno == EINVAL);
        // The old bytes, their digest taken in the same pass: it is of the bytes the
        // journal holds, and goes into the header before the sector digests.
        ContentDigest oldDigest(Old.size);
        ok = ok && eachPiece(Old, [&](const char *Data, qsizetype Size, qint64 At) {
                 for (qsizetype i = 0; i < Size; i += kBlock)
                     oldDigest.addBlock(Data + i, std::min(kBlock, Size - i));
                 return posix::writeFully(j.get(), Data, Size, off_t(headSize + At), "the journal");
             });
        h.oldDigest = oldDigest.value();
        // The header after them, in order through a buffer of 1 MiB: the same writes
        // as one of the whole header would make, none of it held whole. Its digest is
        // taken on the way.
        constexpr qsizetype kHeadPiece = qsizetype(1) << 20;
        QByteArray head = encodeHead(h);
        head.reserve(kHeadPiece);
        Digest headDigest(headSize - kRecord - 8);
        headDigest.add(head.constData() + kRecord, head.size() - kRecord);
        qint64 headAt = 0;
        auto flushHead = [&] {
            const bool wrote = posix::writeFully(j.get(), head.constData(), head.size(), off_t(headAt), "the journal");
            headAt += head.size();
            head.resize(0);
            return wrote;
        };
        auto putHead = [&](const char *Data, qsizetype Size) {
            while (Size > 0) {
                if (head.size() >= kHeadPiece && !flushHead())
                    return false;
                const qsizetype n = std::min(Size, kHeadPiece - head.size());
                head.append(Data, n);
                Data += n;
                Size -= n;
            }
            return true;
        };
        QByteArray words;
        ok = ok && eachPiece(New, [&](const char *Data, qsizetype Size, qint64) {
                 words.resize(unitsOf(Size, kSector) * 8);
                 for (qsizetype i = 0; i * kSector < Size; ++i)
                     qToLittleEndian(digestOf(Data + i * kSector, std::min(kSector, Size - i * kSector)),
                                     words.data() + i * 8);
                 headDigest.add(words.constData(), words.size());
                 return putHead(words.constData(), words.size());
             });
        char digest[8];
        qToLittleEndian(headDigest.value(), digest);
        ok = ok && putHead(digest, 8) && flushHead() && posix::sync(j.get(), "the journal");
        Q_ASSERT(!ok || headAt == headSize);
        const bool named =
            ok && posix::renameAt(Folder.fd.get(), temp.constData(), Folder.fd.get(), name.constData(), "the journal");
        if (!named || !posix::syncFolder(Folder.fd.get(), "the journal folder")) {
            const FileResult r = FileResult::failure(FileStatus::WriteFailed, u"save journal: "_s + posix::failure());
            (void)posix::unlinkAt(Folder.fd.get(), named ? name.constData() : temp.constData(), 0, "the journal");
            return r;
        }
    }

    // From here on a failure puts the file back as it was: its bytes, its size, its
    // blocks and its access and modification times. Its ctime cannot be put back: the
    // kernel sets it on every change, the putting back included.
    bool reserved = false, marked = false, rewritten = false;
    JournalRecord record;
    auto undo = [&](FileResult Why) -> FileResult {
        bool ok = true;
        struct stat now {};
        if (rewritten)
            ok = posix::stat(Fd, now, "the file")
                && putBack(
                     Fd, qint64(now.st_size), Old.size, j.get(), record, [&](char *Data, qsizetype Size, qint64 At) {
                         // The journal's old bytes: the old content may be the file itself.
                         return posix::preadFully(j.get(), Data, Size, off_t(headSize + At), "the journal") == Size;
                     });
        if (ok && reserved)
            ok = releaseBeyondEnd(Fd, off_t(Old.size), Before.st.st_blocks);
        if (ok && marked)
            ok = removeMark(Fd);
        const timespec times[2] = {Before.st.st_atim, Before.st.st_mtim};
        ok = ok && posix::setTimes(Fd, times, "the file") && posix::sync(Fd, "the file");
        // Put back: the journal is of no more use. Not put back: it stays, with the
        // mark, for the next read to finish the job.
        if (ok)
            (void)removeJournal(Folder, name);
        else
            qCWarning(lcIniFile).noquote()
                << u"%1 could not be put back after a failed save (%2); its journal %3 stays"_s.arg(
                       Path, posix::failure(), QFile::decodeName(journalPath));
        return Why;
    };
    // Room for the new content, without changing the size: a full disk fails here,
    // before any byte is rewritten.
    if (New.size > Old.size) {
        reserved = true;
        if (!posix::allocate(Fd, FALLOC_FL_KEEP_SIZE, 0, off_t(New.size), "the file") && errno != EOPNOTSUPP
            && errno != ENOSYS)
            return undo(failure());
    }
    // Readers that cannot see the journal (another user's, another cache folder) see
    // the mark and know the file is torn until it is taken off. Durable before the
    // first byte is.
    marked = true;
    if (!posix::setXattr(Fd, kIncompleteMark, journalPath, "the file's incomplete mark")) {
        marked = false;
        if (errno != ENOTSUP)
            return undo(failure());
    } else if (!posix::sync(Fd, "the file")) {
        return undo(failure());
    }
    // In steps, each announced in the record, synced, before its first byte: a sector
    // above the progress that is not old was written by someone else. The size first
    // when it grows, last when it shrinks: a kill leaves the file only of the old or the
    // new size, whatever stops the rewrite (a size limit cuts a write anywhere).
    rewritten = true;
    record.state = JournalState::Rewriting;
    record.marked = marked;
    const qint64 size = New.size;
    bool ok = true;
    qint64 at = 0;
    QByteArray buf(kChunkBlocks * kBlock, Qt::Uninitialized);
    do { // once at least: an empty new content has its record too
        record.written = std::min(size, at + kProgressStep);
        ok = putRecord(j.get(), record) && (at > 0 || size <= Old.size || posix::truncate(Fd, off_t(size), "the file"));
        for (; ok && at < record.written; at += buf.size()) {
            const qsizetype n = qsizetype(std::min<qint64>(buf.size(), record.written - at));
            ok = New.read(buf.data(), n, at) && posix::writeFully(Fd, buf.constData(), n, off_t(at), "the file");
        }
        at = record.written;
    } while (ok && at < size);
    if (!ok || (size < Old.size && !posix::truncate(Fd, off_t(size), "the file")) || !posix::sync(Fd, "the file"))
        return undo(failure());
    if (marked && !removeMark(Fd)) {
        // Still marked: the undo rewrites behind it.
        return undo(failure());
    }
    marked = false;
    if (!posix::unlinkAt(Folder.fd.get(), name.constData(), 0, "the journal") && errno != ENOENT) {
        const FileResult why = failure();
        // Put the mark back, if there was one, before the old bytes go back in.
        marked = posix::setXattr(Fd, kIncompleteMark, journalPath, "the file's incomplete mark");
        return undo(why);
    }
    // The new content is durable and the journal gone: should its removal be lost, the
    // next read finds the new content whole and removes the journal again.
    if (!posix::syncFolder(Folder.fd.get(), "the journal folder"))
        qCWarning(lcIniFile).noquote() << u"after saving %1: %2"_s.arg(Path, posix::failure());
    return {};
}

} // namespace

FileResult rewriteBehindJournal(int Fd, const QString &Path, QByteArrayView Old, QByteArrayView New)
{
    FileSnapshot before;
    JournalFolder folder;
    if (FileResult r = prepare(Fd, before, folder); !r.ok())
        return r;
    return rewrite(Fd, Path, before, folder, inMemory(Old), inMemory(New));
}

FileResult rewriteBehindJournal(int Fd, const QString &Path, const NewContent &Write, bool &NoSpool)
{
    NoSpool = false;
    FileSnapshot before;
    JournalFolder folder;
    if (FileResult r = prepare(Fd, before, folder); !r.ok())
        return r;
    // The new content waits in an unnamed file beside the journal: nothing to remove
    // whatever happens.
    const posix::UniqueFd spool = posix::openAt(folder.fd.get(), ".", O_TMPFILE | O_RDWR, 0600, "the new content");
    if (!spool.valid()) {
        NoSpool = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        return failure();
    }
    if (FileResult r = Write(spool.get()); !r.ok())
        return r;
    struct stat spooled {};
    if (!posix::stat(spool.get(), spooled, "the new content"))
        return failure();
    return rewrite(Fd, Path, before, folder, inFile(Fd, qint64(before.st.st_size), "the file"),
                   inFile(spool.get(), qint64(spooled.st_size), "the new content"));
}

} // namespace kestrane::ini
