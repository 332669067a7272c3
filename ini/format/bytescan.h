// The byte scans of the engine, 16 bytes or more a step where the processor has SSE2:
// a body's values and lines may be megabytes, and most of their bytes are ASCII. The
// scans of a line are inline: the entry scan calls them once a line.
#pragma once

#include <QStringView>
#include <QtGlobal>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kestrane::ini {

// Whether every unit of Text is ASCII.
[[nodiscard]] inline bool isAsciiText(QStringView Text) noexcept
{
    for (QChar c : Text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// How many bytes at the start of Data are ASCII.
[[nodiscard]] qsizetype asciiPrefix(const char *Data, qsizetype Size) noexcept;
// The ASCII bytes at the start of Data as units at Out (room for Size); returns how
// many there were.
qsizetype widenAsciiPrefix(const char *Data, qsizetype Size, char16_t *Out) noexcept;
// The first byte at or after From that is a line break or a NUL, or, with Equals, an
// "="; else Stop. 16 bytes a step where the processor can: a value may be megabytes.
[[nodiscard]] inline qsizetype nextMark(const char *Body, qsizetype From, qsizetype Stop, bool Equals) noexcept
{
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
    const __m128i eq = _mm_set1_epi8(Equals ? '=' : '\n');
    for (; From + 16 <= Stop; From += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Body + From));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)),
                                         _mm_or_si128(_mm_cmpeq_epi8(x, nul), _mm_cmpeq_epi8(x, eq)));
        if (const int mask = _mm_movemask_epi8(hit))
            return From + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; From < Stop; ++From) {
        const char c = Body[From];
        if (c == '\n' || c == '\r' || c == '\0' || (Equals && c == '='))
            return From;
    }
    return Stop;
}

// The first line break at or after From, else Stop. 16 bytes a step where the
// processor can, NULs too: a file of zero bytes is one line as long as the file.
[[nodiscard]] inline qsizetype lineEndFrom(const char *Body, qsizetype From, qsizetype Stop) noexcept
{
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; From + 16 <= Stop; From += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Body + From));
        if (const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr))))
            return From + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; From < Stop; ++From) {
        if (Body[From] == '\n' || Body[From] == '\r')
            return From;
    }
    return Stop;
}

} // namespace kestrane::ini
