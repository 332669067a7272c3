/*
 * Counts how many leading bytes of a buffer are ASCII, and copies that ASCII prefix out as 16-bit
 * units. Both use SSE2 tests over 16 or more bytes where the processor has them, then finish byte
 * by byte.
 */
#include "ini/format/bytescan.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kestrane::ini {

qsizetype asciiPrefix(const char *Data, qsizetype Size) noexcept
{
    // Most INI text is ASCII: 64 bytes a step while all are, then 16 to find the first
    // byte that is not; 8 at a time without SSE2.
    qsizetype i = 0;
#ifdef __SSE2__
    for (; i + 64 <= Size; i += 64) {
        const auto *p = reinterpret_cast<const __m128i *>(Data + i);
        // A 64-byte block only shows that some byte is high, not which, so a hit breaks out to the
        // 16-byte loop, which starts again at the same i.
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(any) != 0)
            break;
    }
    for (; i + 16 <= Size; i += 16) {
        const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Data + i)));
        if (high != 0)
            return i + __builtin_ctz(unsigned(high));
    }
#else
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    for (; i + 8 <= Size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, Data + i, sizeof w);
        // The loop below finds which byte of this word is high.
        if ((w & high) != 0)
            break;
    }
#endif
    while (i < Size && static_cast<unsigned char>(Data[i]) < 0x80)
        ++i;
    return i;
}

qsizetype widenAsciiPrefix(const char *Data, qsizetype Size, char16_t *Out) noexcept
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= Size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Data + i));
        // A block holding a high byte is left to the byte loop, which widens its leading ASCII
        // bytes.
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        auto *to = reinterpret_cast<__m128i *>(Out + i);
        _mm_storeu_si128(to, _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; i < Size && static_cast<unsigned char>(Data[i]) < 0x80; ++i)
        Out[i] = char16_t(Data[i]);
    return i;
}

} // namespace kestrane::ini
