// The lines of a body as the profile functions read them: what a header line names,
// what an entry line holds, where a line ends. Shared by the header scan and the
// document; inline, as they run once a line.
#pragma once

#include "ini/format/bytescan.h"
#include "ini/format/profilerules.h"

#include <cstring>
#include <optional>
#include <utility>

namespace kestrane::ini {

[[nodiscard]] constexpr bool isLineBreak(char C) noexcept
{
    return C == '\n' || C == '\r';
}

// An entry line of the body: key and value without blanks around them. A bare line
// (no "=") is a key without a value: found by its name like any entry, so that it
// hides a later entry of that name, read as missing, and filled by a write. Its
// valStart and valEnd are its keyEnd, which no entry's value starts at.
struct Entry {
    qsizetype keyStart, keyEnd, valStart, valEnd;
    [[nodiscard]] bool bare() const noexcept { return valStart == keyEnd; }
};

// [From, To) without the blanks at both ends.
inline void trimRange(const char *Body, qsizetype &From, qsizetype &To)
{
    while (From < To && isBlank(Body[From]))
        ++From;
    while (To > From && isBlank(Body[To - 1]))
        --To;
}

// A value without one pair of matching outer quotes.
inline void unquoteRange(const char *Body, qsizetype &From, qsizetype &To)
{
    if (To - From >= 2 && (Body[From] == '"' || Body[From] == '\'') && Body[To - 1] == Body[From]) {
        ++From;
        --To;
    }
}

// Where the line after the one that ends at End (a line break, or Stop) begins.
inline qsizetype nextLine(const char *Body, qsizetype End, qsizetype Stop)
{
    if (End >= Stop)
        return End;
    return (Body[End] == '\r' && End + 1 < Stop && Body[End + 1] == '\n') ? End + 2 : End + 1;
}

// The name of a header line, given the line's bytes after its "[": up to the last "]"
// before any NUL, without blanks around it; nothing when no "]" closes it.
inline std::optional<std::pair<qsizetype, qsizetype>> headerName(const char *Text, qsizetype Size)
{
    if (const void *nul = std::memchr(Text, '\0', size_t(Size)))
        Size = static_cast<const char *>(nul) - Text;
    qsizetype close = Size - 1;
    while (close >= 0 && Text[close] != ']')
        --close;
    if (close < 0)
        return std::nullopt;
    qsizetype from = 0, to = close;
    trimRange(Text, from, to);
    return std::make_pair(from, to);
}

// Where an inline comment starts in a value's bytes [From, To): the first "#" or ";"
// after a blank; To when there is none. Kept out of line, off the scan's common path.
Q_NEVER_INLINE inline qsizetype inlineCommentAt(const char *Body, qsizetype From, qsizetype To)
{
    for (qsizetype i = From + 1; i < To; ++i) {
        if ((Body[i] == '#' || Body[i] == ';') && isBlank(Body[i - 1]))
            return i;
    }
    return To;
}

// One line of a body as the entry scan reads it, found in one pass over its bytes:
// where it starts, its first byte that is not blank (looked for up to its "=", else its
// content's end), its "=" (-1 when none counts: only one before any NUL does), where
// its content stops (its first NUL, else its end), its end (a line break, or Stop) and
// where the next line begins.
struct ScannedLine {
    qsizetype start, first, eq, contentEnd, end, next;
};

// The line that starts at Pos (< Stop).
inline ScannedLine scanLine(const char *Body, qsizetype Pos, qsizetype Stop)
{
    const auto [end, eq, nul] = lineMarks(Body, Pos, Stop);
    const qsizetype contentEnd = nul >= 0 ? nul : end;
    qsizetype first = Pos;
    while (first < (eq >= 0 ? eq : contentEnd) && isBlank(Body[first]))
        ++first;
    return {Pos, first, eq, contentEnd, end, nextLine(Body, end, Stop)};
}

// The entry a scanned line holds: an entry line, a bare line (Entry::bare), or nothing
// (a blank line or a comment). With InlineComments, a value ends before an inline
// comment (inlineCommentAt) and the blanks ahead of it.
inline std::optional<Entry> lineEntry(const char *Body, const ScannedLine &Line, bool InlineComments)
{
    qsizetype first = Line.first;
    if (Line.eq < 0) {
        // A bare line names a key without a value.
        qsizetype to = Line.contentEnd;
        trimRange(Body, first, to);
        if (first == to || Body[first] == ';' || Body[first] == '#')
            return std::nullopt;
        return Entry{first, to, to, to};
    }
    if (Body[first] == ';' || Body[first] == '#')
        return std::nullopt;
    qsizetype valueStop = Line.contentEnd;
    if (InlineComments) [[unlikely]]
        valueStop = inlineCommentAt(Body, Line.eq + 1, Line.contentEnd);
    Entry e{first, Line.eq, Line.eq + 1, valueStop};
    trimRange(Body, e.keyStart, e.keyEnd);
    trimRange(Body, e.valStart, e.valEnd);
    // A value typed later goes after the blanks, or right after the "=" when a comment
    // follows them.
    if (e.valStart == e.valEnd)
        e.valStart = e.valEnd = valueStop == Line.contentEnd ? Line.contentEnd : Line.eq + 1;
    return e;
}

// Calls OnEntry(entry) for each entry line and each bare line (Entry::bare) of
// [From, Stop) in order until it returns false. Returns the end of the last entry's
// line, bare lines not counted (From when there is none), or -1 when OnEntry stopped
// the scan. A bare line moves no insertion point.
template <class F>
qsizetype scanEntries(const char *Body, qsizetype From, qsizetype Stop, bool InlineComments, F &&OnEntry)
{
    qsizetype pos = From, last = From;
    while (pos < Stop) {
        const ScannedLine line = scanLine(Body, pos, Stop);
        pos = line.next;
        const std::optional<Entry> e = lineEntry(Body, line, InlineComments);
        if (!e)
            continue;
        if (!e->bare())
            last = pos;
        if (!OnEntry(*e))
            return -1;
    }
    return last;
}

} // namespace kestrane::ini
