// The one pass over a body that finds its section headers: the index of their lines
// and names, and what a body in pieces needs known before any of it is read again.
#pragma once

#include "ini/format/largememory.h"
#include "ini/format/profileencoding.h"
#include "ini/format/utf8.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace kestrane::ini {

// One header of the body: where its line starts and where its name lies in it. A name
// whose place does not fit in 32 bits (only in files beyond 4 GB) is marked wide and
// found again from the line when needed.
struct HeaderRecord {
    qint64 line;
    quint32 nameFrom; // from line; kWide for a name found again from the line
    quint32 nameSize;
    static constexpr quint32 kWide = 0xFFFFFFFFu;
};
static_assert(sizeof(HeaderRecord) == 16);

// Where a name's place stops fitting a record: kWide, unless a test set it lower to
// reach it with small bodies.
[[nodiscard]] qsizetype nameOffsetLimit() noexcept;
void setNameOffsetLimit(qsizetype Limit) noexcept;

// Records a block of the header index holds: 2^17 (a huge page of them), unless a test
// set fewer to cross the blocks' boundaries with small bodies; read when an index is made.
[[nodiscard]] unsigned headerBlockShift() noexcept;
void setHeaderBlockShift(unsigned Shift) noexcept;

// The header records of a body in file order, in blocks of 2^Shift records that never
// move once full: growing copies at most the first block, while it fills, so a small
// file costs a small block.
class HeaderIndex {
public:
    static constexpr unsigned kBlockShift = 17;
    HeaderIndex()
        : HeaderIndex(headerBlockShift())
    {
    }
    explicit HeaderIndex(unsigned Shift)
        : FShift(Shift)
        , FMask((size_t(1) << Shift) - 1)
    {
    }

    void push(const HeaderRecord &Record)
    {
        if (FBlocks.empty() || FBlocks.back().size() > FMask) {
            FBlocks.emplace_back();
            FBlocks.back().reserve(FBlocks.size() > 1 ? FMask + 1 : std::min<size_t>(64, FMask + 1));
        }
        LargeVector<HeaderRecord> &block = FBlocks.back();
        if (block.size() == block.capacity()) // the first block, as any growing array
            block.reserve(
                std::min(grownBytes(block.capacity() * sizeof(HeaderRecord), 0, 0) / sizeof(HeaderRecord), FMask + 1));
        block.push_back(Record);
        ++FSize;
    }
    [[nodiscard]] const HeaderRecord &operator[](qsizetype Index) const noexcept
    {
        return FBlocks[size_t(Index) >> FShift][size_t(Index) & FMask];
    }
    [[nodiscard]] qsizetype size() const noexcept { return FSize; }

private:
    unsigned FShift;
    size_t FMask;
    std::vector<LargeVector<HeaderRecord>> FBlocks;
    qsizetype FSize = 0;
};
static_assert(sizeof(HeaderRecord) << HeaderIndex::kBlockShift == kHugePage);

// A header line that a piece ended in, followed through the pieces after it in time
// linear in its bytes, without holding the line: only its name so far (up to the last
// "]" seen, leading blanks dropped) and the bytes after that "]", which a later "]"
// would add to it. Those are held up to kHeld bytes; past that, a later "]" makes the
// line one a scan cannot index (the file is then read whole), while a line that never
// closes again, such as one huge value after "[s]", costs no memory.
class OpenHeader {
public:
    static constexpr qsizetype kHeld = qsizetype(1) << 20;

    explicit OpenHeader(qsizetype LineStart)
        : FLine(LineStart)
    {
    }
    [[nodiscard]] qsizetype line() const noexcept { return FLine; }
    // The next bytes of the line, none of them a line break.
    void feed(const char *Data, qsizetype Size);
    // False when the line was beyond what is held; else the name, when a "]" closed it.
    [[nodiscard]] bool finish(std::optional<QByteArray> &Name);

private:
    qsizetype FLine;
    bool FContent = true; // no NUL yet: a "]" still counts
    bool FStarted = false; // a byte that is not blank seen: the name has begun
    bool FClosed = false;
    bool FLost = false; // bytes after the last "]" were let go
    bool FTooLong = false;
    QByteArray FName;
    std::vector<QByteArray> FAfter; // the bytes after the last "]", from that "]" on
    qsizetype FAfterSize = 0;
};

// What BodyScan gathers, and the scan of a body held in memory (scanInPlace). Over a
// body in pieces a header's nameFrom is the place of its name in names, not in the
// line: the names are all the document keeps of the body. A body in memory is one
// piece whose names stay where they are, at nameFrom from their line (kWide where that
// or their size does not fit in 32 bits: found again from the line).
// Whether the body is UTF-8 is looked at here only when asked; else, as for a body in
// memory, only when text that is not ASCII is decoded or encoded.
struct BodyScanState {
    explicit BodyScanState(BodyCodec Codec)
        : codec(Codec)
    {
    }
    void piece(const char *Data, qsizetype Size);
    void header(qsizetype LineStart, const char *Text, qsizetype Size);
    void closeHeader();
    void addHeader(qsizetype LineStart, const char *Name, qsizetype Size);
    void noteLineBreak(const char *Data, qsizetype Size);
    // After the last piece; false when the body is beyond what a scan indexes.
    bool finish();

    BodyCodec codec;
    HeaderIndex headers;
    LargeVector<char> names;
    qsizetype nameUnits = 0;
    qsizetype offset = 0; // of the next piece in the body
    bool failed = false;
    // The bytes since the last line break are all blanks (so at the start), and
    // where that line began.
    bool tailBlank = true;
    qsizetype tailLine = 0;
    // Inside a header's line that a piece ended in.
    std::optional<OpenHeader> openHeader;
    std::optional<Utf8Validator> utf8; // when asked to check in the same pass
    // A scan for one section: its name in lower case; whether a header surely of that
    // name was indexed, and whether the last one indexed may be of it (the next
    // header, which ends its section, is indexed too); done when it needs no more.
    std::optional<QByteArray> wanted;
    bool matched = false, open = false, done = false;
    // The first line break: "" until seen; a CR at a piece's end waits for the next.
    QByteArray eol;
    bool pendingCr = false;
    // The body in memory whose names stay in place; nothing over pieces.
    const char *inPlace = nullptr;
    qsizetype nameLimit = HeaderRecord::kWide; // nameOffsetLimit() when the scan began
};

// The scan of a body held in memory whole, as one piece.
[[nodiscard]] BodyScanState scanInPlace(const char *Body, qsizetype Size, BodyCodec Codec);

} // namespace kestrane::ini
