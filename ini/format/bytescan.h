// The byte scans of the engine, 16 bytes or more a step where the processor has SSE2:
// a body's values and lines may be megabytes, and most of their bytes are ASCII. The
// scans of a line are inline: the entry scan calls them once a line.
#pragma once

#include <QStringView>
#include <QtGlobal>

#include <cstdint>
#include <cstring>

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
// Whether every byte of Data is ASCII. Names and keys are mostly short: up to 16 bytes
// they are looked at as two overlapping words, with no call and no loop.
[[nodiscard]] inline bool isAscii(const char *Data, qsizetype Size) noexcept
{
    if (Size > 16)
        return asciiPrefix(Data, Size) == Size;
    std::uint64_t a = 0, b = 0;
    if (Size >= 8) {
        std::memcpy(&a, Data, 8);
        std::memcpy(&b, Data + Size - 8, 8);
    } else if (Size >= 4) {
        std::uint32_t x, y;
        std::memcpy(&x, Data, 4);
        std::memcpy(&y, Data + Size - 4, 4);
        a = x;
        b = y;
    } else if (Size > 0) {
        a = std::uint64_t(static_cast<unsigned char>(Data[0])) | static_cast<unsigned char>(Data[Size / 2])
            | static_cast<unsigned char>(Data[Size - 1]);
    }
    return ((a | b) & 0x8080808080808080ULL) == 0;
}
// The ASCII bytes at the start of Data as units at Out (room for Size); returns how
// many there were.
qsizetype widenAsciiPrefix(const char *Data, qsizetype Size, char16_t *Out) noexcept;
// The marks of the line that starts at From, found in one pass over its bytes: its end
// (its first line break, else Stop), its first NUL and its first "=" before any NUL (-1
// where there is none). 16 bytes a step where the processor can: a value may be
// megabytes.
struct LineMarks {
    qsizetype end, eq, nul;
};

[[nodiscard]] inline LineMarks lineMarks(const char *Body, qsizetype From, qsizetype Stop) noexcept
{
    qsizetype eq = -1, nul = -1;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128(),
                  equals = _mm_set1_epi8('=');
    // While an "=" may count: up to the first "=", NUL or line break.
    for (; From + 16 <= Stop; From += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Body + From));
        const __m128i breakBytes = _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr));
        const __m128i nulBytes = _mm_cmpeq_epi8(x, zero), eqBytes = _mm_cmpeq_epi8(x, equals);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(breakBytes, nulBytes), eqBytes)) == 0)
            continue;
        const auto breaks = unsigned(_mm_movemask_epi8(breakBytes));
        const unsigned before = breaks ? (breaks & (0u - breaks)) - 1 : 0xFFFFu; // the bytes before the end
        const unsigned nuls = unsigned(_mm_movemask_epi8(nulBytes)) & before;
        const unsigned eqs = unsigned(_mm_movemask_epi8(eqBytes)) & (nuls ? (nuls & (0u - nuls)) - 1 : before);
        if (eqs)
            eq = From + __builtin_ctz(eqs);
        if (nuls)
            nul = From + __builtin_ctz(nuls);
        if (breaks)
            return {From + __builtin_ctz(breaks), eq, nul};
        From += 16;
        break;
    }
    // Then up to the line break, noting the first NUL.
    for (; From + 16 <= Stop; From += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Body + From));
        const __m128i breakBytes = _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr));
        const auto stops = unsigned(_mm_movemask_epi8(_mm_or_si128(breakBytes, _mm_cmpeq_epi8(x, zero))));
        if (stops == 0)
            continue;
        const auto breaks = unsigned(_mm_movemask_epi8(breakBytes));
        const unsigned before = breaks ? (breaks & (0u - breaks)) - 1 : 0xFFFFu;
        if (const unsigned nuls = stops & ~breaks & before; nuls && nul < 0)
            nul = From + __builtin_ctz(nuls);
        if (breaks)
            return {From + __builtin_ctz(breaks), eq, nul};
    }
#endif
    for (; From < Stop; ++From) {
        const char c = Body[From];
        if (c == '\n' || c == '\r')
            break;
        if (c == '\0' && nul < 0)
            nul = From;
        else if (c == '=' && eq < 0 && nul < 0)
            eq = From;
    }
    return {From, eq, nul};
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
