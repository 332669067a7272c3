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

// Calls OnEntry(entry) for each entry line and each bare line (Entry::bare) of
// [From, Stop) in order until it returns false. Returns the end of the last entry's
// line, bare lines not counted (From when there is none), or -1 when OnEntry stopped
// the scan. With InlineComments, a value ends before an inline comment
// (inlineCommentAt) and the blanks ahead of it.
template <class F>
qsizetype scanEntries(const char *Body, qsizetype From, qsizetype Stop, bool InlineComments, F &&OnEntry)
{
    qsizetype pos = From, last = From;
    while (pos < Stop) {
        const qsizetype lineStart = pos;
        qsizetype end = pos, eq = -1, nul = -1;
        // The "=" counts only before any NUL; after the "=" only the line's end does.
        for (; (end = nextMark(Body, end, Stop, eq < 0 && nul < 0)) < Stop; ++end) {
            const char c = Body[end];
            if (c == '\n' || c == '\r')
                break;
            if (c == '\0') {
                if (nul < 0)
                    nul = end;
            } else {
                eq = end;
            }
        }
        pos = nextLine(Body, end, Stop);
        const qsizetype contentEnd = nul >= 0 ? nul : end;
        qsizetype first = lineStart;
        while (first < (eq >= 0 ? eq : contentEnd) && isBlank(Body[first]))
            ++first;
        if (eq < 0) {
            // A bare line names a key without a value; it moves no insertion point.
            qsizetype to = contentEnd;
            trimRange(Body, first, to);
            if (first == to || Body[first] == ';' || Body[first] == '#')
                continue;
            if (!OnEntry(Entry{first, to, to, to}))
                return -1;
            continue;
        }
        if (Body[first] == ';' || Body[first] == '#')
            continue;
        qsizetype valueStop = contentEnd;
        if (InlineComments) [[unlikely]]
            valueStop = inlineCommentAt(Body, eq + 1, contentEnd);
        Entry e{first, eq, eq + 1, valueStop};
        trimRange(Body, e.keyStart, e.keyEnd);
        trimRange(Body, e.valStart, e.valEnd);
        // A value typed later goes after the blanks, or right after the "=" when a
        // comment follows them.
        if (e.valStart == e.valEnd)
            e.valStart = e.valEnd = valueStop == contentEnd ? contentEnd : eq + 1;
        last = pos;
        if (!OnEntry(e))
            return -1;
    }
    return last;
}

} // namespace kestrane::ini
