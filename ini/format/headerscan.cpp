/*
 * Finds section headers in a profile body, fed in pieces or scanned whole in memory, and records
 * each header's line start and name in BodyScanState. A BodyScan is built, optionally given one
 * section with target(), fed pieces until feed() returns false, then finished. A header line split
 * across pieces is gathered by OpenHeader until its line ends. The first line break seen fixes the
 * document's line ending, and an optional UTF-8 check sees every byte. Two process-wide settings
 * sit in relaxed atomics; each scan copies the name-offset limit when it is made.
 */
#include "ini/format/headerscan.h"
#include "ini/format/bytescan.h"
#include "ini/format/lineformat.h"
#include "ini/format/namefold.h"
#include "ini/format/profiledocument.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kestrane::ini {

namespace {
// Starts at kWide, and the setter never lets it rise above that.
std::atomic<qsizetype> GNameLimit{qsizetype(HeaderRecord::kWide)};
std::atomic<unsigned> GBlockShift{HeaderIndex::kBlockShift};
} // namespace

unsigned headerBlockShift() noexcept
{
    return GBlockShift.load(std::memory_order_relaxed);
}

void setHeaderBlockShift(unsigned Shift) noexcept
{
    // Kept within [1, kBlockShift], so a shift of 0 becomes 1.
    GBlockShift.store(std::clamp(Shift, 1u, HeaderIndex::kBlockShift), std::memory_order_relaxed);
}

qsizetype nameOffsetLimit() noexcept
{
    return GNameLimit.load(std::memory_order_relaxed);
}

void setNameOffsetLimit(qsizetype Limit) noexcept
{
    GNameLimit.store(std::min(Limit, qsizetype(HeaderRecord::kWide)), std::memory_order_relaxed);
}

// A header: a "[" that is the first byte of its line that is not blank, on a line that
// a "]" closes before any NUL (headerName).
void BodyScanState::piece(const char *Data, qsizetype Size)
{
    if (Size <= 0)
        return;
    if (done) { // the section was found; a caller that will decode text still needs the check
        if (utf8)
            utf8->feed(Data, Size);
        return;
    }
    // Only the first line break is looked at: once eol is set, later pieces skip this.
    if (eol.isEmpty())
        noteLineBreak(Data, Size);
    if (utf8)
        utf8->feed(Data, Size);
    qsizetype pos = 0;
    if (openHeader) {
        const qsizetype end = lineEndFrom(Data, 0, Size);
        openHeader->feed(Data, end);
        if (end == Size) {
            offset += Size;
            return;
        }
        closeHeader();
        pos = end;
    }
    while (pos < Size && !done) {
        const void *hit = std::memchr(Data + pos, '[', size_t(Size - pos));
        if (!hit)
            break;
        const qsizetype bracket = static_cast<const char *>(hit) - Data;
        qsizetype first = bracket;
        while (first > 0 && isBlank(Data[first - 1]))
            --first;
        qsizetype line = offset + first;
        // A "[" counts only when the blanks before it reach a line break. When they reach the
        // piece's start instead, it counts if the previous piece ended at a line's start followed
        // only by blanks (tailBlank).
        if (first > 0 ? !isLineBreak(Data[first - 1]) : !tailBlank) {
            pos = bracket + 1;
            continue;
        }
        // That line began in the previous piece: with "x\n  " before and "[a]" here, the line
        // starts at the offset just past the "\n", which tailLine kept.
        if (first == 0)
            line = tailLine;
        const qsizetype end = lineEndFrom(Data, bracket + 1, Size);
        // In place the whole body is one piece, so a line that reaches Size is the body's last and
        // is parsed now.
        if (end == Size && !inPlace) { // the line goes on in the next piece
            openHeader.emplace(line);
            openHeader->feed(Data + bracket + 1, Size - bracket - 1);
            offset += Size;
            return;
        }
        header(line, Data + bracket + 1, end - bracket - 1);
        pos = end;
    }
    // Records how this piece's trailing line stands, so the next piece can judge a "[" at its own
    // start.
    qsizetype last = Size;
    while (last > 0 && isBlank(Data[last - 1]))
        --last;
    if (last > 0) { // else the line so far is blanks still
        tailBlank = isLineBreak(Data[last - 1]);
        tailLine = offset + last;
    }
    offset += Size;
}

void OpenHeader::feed(const char *Data, qsizetype Size)
{
    // Bytes after a NUL, or after the name was given up, are never part of the name.
    if (!FContent || FTooLong)
        return;
    if (const void *nul = std::memchr(Data, '\0', size_t(Size))) {
        Size = static_cast<const char *>(nul) - Data;
        FContent = false;
    }
    qsizetype from = 0;
    // Leading blanks are dropped even when they span pieces; the name starts at the first other
    // byte.
    if (!FStarted) {
        while (from < Size && isBlank(Data[from]))
            ++from;
        if (from == Size)
            return;
        FStarted = true;
    }
    // The name runs to the last "]" on the line, so "[a]b]" names "a]b". Bytes past a "]" are held
    // in case a later one takes them in.
    const void *hit = ::memrchr(Data + from, ']', size_t(Size - from));
    if (!hit) {
        if (FLost)
            return;
        // Past kHeld held bytes they are dropped. A "]" that comes later would need them, so it
        // makes the header fail (FTooLong).
        if (FAfterSize + Size - from > kHeld) { // let go, and remember that
            FLost = true;
            FAfter.clear();
            FAfterSize = 0;
            return;
        }
        FAfter.emplace_back(Data + from, Size - from);
        FAfterSize += Size - from;
        return;
    }
    const qsizetype close = static_cast<const char *>(hit) - Data;
    if (FLost) { // the name takes in bytes that were let go
        FTooLong = true;
        return;
    }
    for (const QByteArray &held : FAfter)
        FName += held;
    FName.append(Data + from, close - from);
    FAfter.clear();
    FAfterSize = 0;
    FClosed = true;
    if (Size - close > kHeld)
        FLost = true;
    else if (close < Size) { // a later "]" takes this one in
        FAfter.emplace_back(Data + close, Size - close);
        FAfterSize = Size - close;
    }
}

bool OpenHeader::finish(std::optional<QByteArray> &Name)
{
    // False only when the name needed bytes that were dropped. A line that no "]" closed leaves
    // Name empty, and closeHeader then adds no header.
    if (FTooLong)
        return false;
    if (FClosed) {
        qsizetype from = 0, to = FName.size();
        trimRange(FName.constData(), from, to);
        // Only the end is cut: feed already skipped the leading blanks.
        FName.truncate(to);
        Name = std::move(FName);
    }
    return true;
}

void BodyScanState::closeHeader()
{
    std::optional<QByteArray> name;
    const qsizetype line = openHeader->line();
    if (!openHeader->finish(name))
        failed = true;
    openHeader.reset();
    if (name)
        addHeader(line, name->constData(), name->size());
}

void BodyScanState::header(qsizetype LineStart, const char *Text, qsizetype Size)
{
    if (const auto name = headerName(Text, Size))
        addHeader(LineStart, Text + name->first, name->second - name->first);
}

void BodyScanState::addHeader(qsizetype LineStart, const char *Name, qsizetype Size)
{
    const qsizetype nameSize = Size;
    if (inPlace) {
        nameUnits += nameSize + 1;
        // The name's offset within its line. When it or the size reaches nameLimit, only kWide is
        // kept, and wideName later finds the name again from the line.
        const qsizetype from = Name - inPlace - LineStart;
        if (from >= nameLimit || nameSize >= nameLimit)
            headers.push({LineStart, HeaderRecord::kWide, 0});
        else
            headers.push({LineStart, quint32(from), quint32(nameSize)});
        return;
    }
    // With a target, say "Net", over [A], [net], [B]: [A] is ASCII and not wanted, so nothing is
    // kept. [net] is sure, so it is stored and matched is set. [B] then pushes an empty-named
    // record that ends [net]'s section, and done stops the scan.
    if (wanted) {
        const QByteArrayView bytes(Name, nameSize);
        const bool ascii = isAscii(Name, nameSize);
        const bool sure = ascii && nameSize == wanted->size()
            && std::equal(bytes.begin(), bytes.end(), wanted->cbegin(),
                          [](char A, char B) { return char(FoldHash::foldAscii(char16_t(A))) == B; });
        // A name that is not ASCII may fold to the one wanted: indexed, to be compared
        // by the document. Others only where they end such a section.
        if (matched || (!sure && ascii)) {
            if (open)
                headers.push({LineStart, quint32(names.size()), 0});
            open = false;
            done = matched;
            return;
        }
        matched = sure;
        open = true;
    }
    const qsizetype at = qsizetype(names.size());
    // Names are stored back to back, so their total must stay below nameLimit; past it the scan
    // fails rather than storing a wider offset.
    if (at + nameSize >= nameLimit) {
        failed = true;
        return;
    }
    if (names.capacity() - names.size() < size_t(nameSize))
        names.reserve(grownBytes(names.capacity(), names.size() + size_t(nameSize), 4096));
    names.insert(names.end(), Name, Name + nameSize);
    headers.push({LineStart, quint32(at), quint32(nameSize)});
    nameUnits += nameSize + 1;
}

void BodyScanState::noteLineBreak(const char *Data, qsizetype Size)
{
    if (pendingCr) {
        pendingCr = false;
        // piece() returns early on an empty piece, so Data[0] exists here.
        eol = Data[0] == '\n' ? "\r\n"_ba : "\r"_ba;
        return;
    }
    const qsizetype at = lineEndFrom(Data, 0, Size);
    if (at == Size)
        return;
    if (Data[at] == '\n')
        eol = "\n"_ba;
    else if (at + 1 == Size)
        pendingCr = true;
    else
        eol = Data[at + 1] == '\n' ? "\r\n"_ba : "\r"_ba;
}

BodyScan::BodyScan(BodyCodec Codec, bool CheckUtf8)
    : FState(std::make_unique<BodyScanState>(Codec))
{
    FState->nameLimit = nameOffsetLimit();
    // Record 0 stands for the lines above any header, so header indices start at 1.
    FState->headers.push({0, 0, 0}); // the lines before the first header
    if (CheckUtf8 && Codec == BodyCodec::Utf8OrWindows1252)
        FState->utf8.emplace();
}

BodyScan::~BodyScan() = default;
BodyScan::BodyScan(BodyScan &&) noexcept = default;
BodyScan &BodyScan::operator=(BodyScan &&) noexcept = default;

bool BodyScan::target(QStringView Section)
{
    const QStringView name = trimmedName(Section);
    // Only a non-empty ASCII name can be matched bytewise; on false the scan indexes every header.
    if (name.isEmpty() || !isAsciiText(name))
        return false;
    QByteArray wanted(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        wanted[i] = char(FoldHash::foldAscii(name[i].unicode()));
    FState->wanted = std::move(wanted);
    return true;
}

bool BodyScan::feed(const char *Data, qsizetype Size)
{
    FState->piece(Data, Size);
    // More bytes are wanted while the section is not found, or while the UTF-8 check must still
    // see the rest.
    return !FState->done || FState->utf8;
}

bool BodyScanState::finish()
{
    if (openHeader && !done)
        closeHeader();
    // A CR at the very end with nothing after it is a lone CR ending.
    if (pendingCr)
        eol = "\r"_ba;
    if (eol.isEmpty())
        eol = "\n"_ba;
    pendingCr = false;
    return !failed;
}

bool BodyScan::finish()
{
    return FState->finish();
}

BodyScanState scanInPlace(const char *Body, qsizetype Size, BodyCodec Codec)
{
    BodyScanState scan(Codec);
    scan.nameLimit = nameOffsetLimit();
    scan.inPlace = Body;
    scan.headers.push({0, 0, 0}); // the lines before the first header
    scan.piece(Body, Size);
    scan.finish(); // a body in memory has no names to run out of room for
    return scan;
}

} // namespace kestrane::ini
