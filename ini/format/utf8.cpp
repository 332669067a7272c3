/*
 * Answers whether bytes are well-formed UTF-8 in three ways: a byte-at-a-time scan that skips
 * ASCII runs 16 bytes at once, and SSSE3 and AVX2 versions that classify every byte of a block
 * from nibble tables and pass the block's last bytes on to the next block. bestUtf8Check picks
 * once, from the processor, which one isValidUtf8 uses, and isValidUtf8With lets a caller force
 * one. Utf8Validator answers the same question for text given in pieces: it holds back a piece's
 * last, possibly cut, character and checks it together with the start of the next piece.
 */
#include "ini/format/utf8.h"

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

namespace kestrane::ini {

// Each multi-byte sequence is checked in three parts: its lead, its second byte against a range
// that depends on the lead, and the rest for the 10xxxxxx form. An empty range is valid.
bool isValidUtf8Portable(const char *Data, qsizetype Size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(Data);
    qsizetype i = 0;
    while (i < Size) {
        // To the next byte that is not ASCII; text with an accent every few words
        // makes this step short and frequent, so it is done here, not by a call.
#ifdef __SSE2__
        if (i + 16 <= Size) {
            // The mask has one bit per byte with its high bit set, so zero means all 16 bytes are
            // ASCII. Otherwise ctz gives the index of the first non-ASCII byte; for example, high
            // = 0b1000 moves i by 3, and the byte there is checked below.
            const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
            if (high == 0) {
                i += 16;
                continue;
            }
            i += __builtin_ctz(unsigned(high));
        }
#endif
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        qsizetype len;
        // These are the bounds for the second byte. By default any continuation passes; only E0,
        // ED, F0 and F4 narrow them, so one comparison rejects overlongs, surrogates and values
        // past U+10FFFF. For example, E0 9F 80 fails because 9F is below A0.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlongs
            else if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            // A continuation byte where a character must start, C0, C1, or F5 and above.
            return false;
        }
        // A sequence cut off by the end of the data is invalid, and this test also keeps the reads
        // below inside the range.
        if (i + len > Size)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (qsizetype k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += len;
    }
    return true;
}

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRANE_UTF8_SSSE3 1
namespace {

// The check of Keiser and Lemire ("Validating UTF-8 in less than one instruction per
// byte", 2021): each byte's high nibble, the one before it and that one's low nibble
// index three tables of error classes; a byte is wrong where all three agree. What
// the tables cannot see (the third and fourth bytes of a sequence) is checked from
// the lead two and three bytes back.
enum : std::uint8_t {
    TooShort = 1 << 0, // a lead or ASCII where a continuation must come
    TooLong = 1 << 1, // a continuation after ASCII
    Overlong3 = 1 << 2, // E0 80..9F
    TooLarge = 1 << 3, // F4 90.. and F5..
    Surrogate = 1 << 4, // ED A0..BF
    Overlong2 = 1 << 5, // C0, C1
    TooLarge1000 = 1 << 6, // F5.. 80..8F
    Overlong4 = 1 << 6, // F0 80..8F
    TwoConts = 1 << 7, // a continuation after a continuation (legal only in a sequence)
    Carry = TooShort | TooLong | TwoConts,
};

// The tables, one byte a nibble value.
alignas(16) constexpr std::uint8_t kByte1High[16] = {TooLong,
                                                     TooLong,
                                                     TooLong,
                                                     TooLong,
                                                     TooLong,
                                                     TooLong,
                                                     TooLong,
                                                     TooLong,
                                                     TwoConts,
                                                     TwoConts,
                                                     TwoConts,
                                                     TwoConts,
                                                     TooShort | Overlong2,
                                                     TooShort,
                                                     TooShort | Overlong3 | Surrogate,
                                                     TooShort | TooLarge | TooLarge1000 | Overlong4};
alignas(16) constexpr std::uint8_t kByte1Low[16] = {Carry | Overlong3 | Overlong2 | Overlong4,
                                                    Carry | Overlong2,
                                                    Carry,
                                                    Carry,
                                                    Carry | TooLarge,
                                                    Carry | TooLarge | TooLarge1000,
                                                    Carry | TooLarge | TooLarge1000,
                                                    Carry | TooLarge | TooLarge1000,
                                                    Carry | TooLarge | TooLarge1000,
                                                    Carry | TooLarge | TooLarge1000,
                                                    Carry | TooLarge | TooLarge1000,
                                                    Carry | TooLarge | TooLarge1000,
                                                    Carry | TooLarge | TooLarge1000,
                                                    Carry | TooLarge | TooLarge1000 | Surrogate,
                                                    Carry | TooLarge | TooLarge1000,
                                                    Carry | TooLarge | TooLarge1000};
alignas(16) constexpr std::uint8_t kByte2High[16] = {TooShort,
                                                     TooShort,
                                                     TooShort,
                                                     TooShort,
                                                     TooShort,
                                                     TooShort,
                                                     TooShort,
                                                     TooShort,
                                                     TooLong | Overlong2 | TwoConts | Overlong3 | TooLarge1000
                                                         | Overlong4,
                                                     TooLong | Overlong2 | TwoConts | Overlong3 | TooLarge,
                                                     TooLong | Overlong2 | TwoConts | Surrogate | TooLarge,
                                                     TooLong | Overlong2 | TwoConts | Surrogate | TooLarge,
                                                     TooShort,
                                                     TooShort,
                                                     TooShort,
                                                     TooShort};
// A lead in the last three bytes whose sequence the block does not finish.
alignas(16) constexpr std::uint8_t kLastLeads[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,     0xFF,     0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

__m128i table(const std::uint8_t (&Table)[16])
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(Table));
}

// What one block hands to the next: the errors found so far, the block itself (so the next block
// can see the bytes before its own), and any leads near its end that still wait for continuations.
struct Utf8State {
    __m128i error, previous, incomplete;
};

__attribute__((target("ssse3"))) inline void checkUtf8Block(Utf8State &C, __m128i In)
{
    // An all-ASCII block cannot finish a sequence that the previous block left open, so any such
    // pending lead becomes an error now and the tables are skipped.
    if (_mm_movemask_epi8(In) == 0) {
        C.error = _mm_or_si128(C.error, C.incomplete);
        C.incomplete = _mm_setzero_si128();
        C.previous = In;
        return;
    }
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // This pairs each byte with the one before it. Byte 0 gets the last byte of the previous
    // block, which is zero before the first block and so reads as ASCII.
    const __m128i prev1 = _mm_alignr_epi8(In, C.previous, 15);
    // The shift works on 16-bit lanes, so a neighbour's bits enter the top of each byte; the mask
    // keeps only the high nibble, which is the table index.
    const __m128i high1 = _mm_shuffle_epi8(table(kByte1High), _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
    const __m128i low1 = _mm_shuffle_epi8(table(kByte1Low), _mm_and_si128(prev1, nibble));
    const __m128i high2 = _mm_shuffle_epi8(table(kByte2High), _mm_and_si128(_mm_srli_epi16(In, 4), nibble));
    // A bit survives only where all three lookups name the same error for this pair of bytes.
    const __m128i special = _mm_and_si128(_mm_and_si128(high1, low1), high2);
    // The subtraction saturates at zero. For the byte two back, the result has its high bit set
    // only when that byte is E0 or above; for the byte three back, only when it is F0 or above.
    // must23 thus marks the bytes that must be continuations.
    const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(In, C.previous, 14), _mm_set1_epi8(char(0xE0 - 0x80)));
    const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(In, C.previous, 13), _mm_set1_epi8(char(0xF0 - 0x80)));
    const __m128i must23 = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(char(0x80)));
    // Where a continuation follows a continuation, the tables set TwoConts, the 0x80 bit. XOR with
    // must23 clears it exactly where a lead two or three bytes back makes it legal, and raises an
    // error where a required continuation is missing. Example: in E2 82 AC, at AC the byte two
    // back gives E2 - 0x60 = 0x82, and AC after 82 set TwoConts, so the two cancel.
    C.error = _mm_or_si128(C.error, _mm_xor_si128(must23, special));
    // Leads in the last three bytes that need more bytes than remain; the next block, or the end
    // of the check, settles them.
    C.incomplete = _mm_subs_epu8(In, table(kLastLeads));
    C.previous = In;
}

__attribute__((target("ssse3"))) bool validUtf8Ssse3(const unsigned char *S, qsizetype Size)
{
    Utf8State check{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    qsizetype i = 0;
    for (; i + 16 <= Size; i += 16)
        checkUtf8Block(check, _mm_loadu_si128(reinterpret_cast<const __m128i *>(S + i)));
    if (i < Size) {
        // The short tail is padded with zeros, so a sequence it leaves open meets a zero where a
        // continuation must come and is caught by the tables.
        alignas(16) unsigned char tail[16] = {};
        std::memcpy(tail, S + i, size_t(Size - i));
        checkUtf8Block(check, _mm_load_si128(reinterpret_cast<const __m128i *>(tail)));
    }
    // Leads still open after the last block are errors, because nothing follows them.
    const __m128i error = _mm_or_si128(check.error, check.incomplete);
    // cmpeq gives 0xFF for each zero byte, so the mask is 0xFFFF only when no error bit is set
    // anywhere.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

// The same check 32 bytes a step: each 16-byte lane takes the bytes before it from
// the lane before.
struct Utf8State256 {
    __m256i error, previous, incomplete;
};

__attribute__((target("avx2"))) inline __m256i table256(const std::uint8_t (&Table)[16])
{
    return _mm256_broadcastsi128_si256(table(Table));
}

template <int N>
__attribute__((target("avx2"))) inline __m256i before(__m256i In, __m256i Previous)
{
    // permute2x128 with 0x21 joins the previous block's upper lane with this block's lower lane.
    // alignr then works within each lane, so the low lane takes its earlier bytes from the
    // previous block and the high lane takes them from the low lane, each N bytes back.
    return _mm256_alignr_epi8(In, _mm256_permute2x128_si256(Previous, In, 0x21), 16 - N);
}

__attribute__((target("avx2"))) inline void checkUtf8Block(Utf8State256 &C, __m256i In)
{
    if (_mm256_movemask_epi8(In) == 0) {
        C.error = _mm256_or_si256(C.error, C.incomplete);
        C.incomplete = _mm256_setzero_si256();
        C.previous = In;
        return;
    }
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i prev1 = before<1>(In, C.previous);
    const __m256i high1 =
        _mm256_shuffle_epi8(table256(kByte1High), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i low1 = _mm256_shuffle_epi8(table256(kByte1Low), _mm256_and_si256(prev1, nibble));
    const __m256i high2 = _mm256_shuffle_epi8(table256(kByte2High), _mm256_and_si256(_mm256_srli_epi16(In, 4), nibble));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(high1, low1), high2);
    const __m256i third = _mm256_subs_epu8(before<2>(In, C.previous), _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(before<3>(In, C.previous), _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    C.error = _mm256_or_si256(C.error, _mm256_xor_si256(must23, special));
    // Only the last lane's last three bytes can start a sequence the block leaves open.
    const __m256i lastLeads = _mm256_inserti128_si256(_mm256_set1_epi8(char(0xFF)), table(kLastLeads), 1);
    C.incomplete = _mm256_subs_epu8(In, lastLeads);
    C.previous = In;
}

__attribute__((target("avx2"))) bool validUtf8Avx2(const unsigned char *S, qsizetype Size)
{
    Utf8State256 check{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    qsizetype i = 0;
    for (; i + 32 <= Size; i += 32)
        checkUtf8Block(check, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(S + i)));
    if (i < Size) {
        alignas(32) unsigned char tail[32] = {};
        std::memcpy(tail, S + i, size_t(Size - i));
        checkUtf8Block(check, _mm256_load_si256(reinterpret_cast<const __m256i *>(tail)));
    }
    const __m256i error = _mm256_or_si256(check.error, check.incomplete);
    return _mm256_testz_si256(error, error) != 0;
}

} // namespace
#endif

bool isValidUtf8(const char *Data, qsizetype Size)
{
    return isValidUtf8With(bestUtf8Check(), Data, Size);
}

namespace {
// True for 10xxxxxx, the form of every byte after a sequence's lead.
bool isContinuation(char C) noexcept
{
    return (static_cast<unsigned char>(C) & 0xC0) == 0x80;
}
} // namespace

// Pieces are checked up to the start of their last character, which waits for the
// next piece: a character never spans more than 4 bytes.
void Utf8Validator::feed(const char *Data, qsizetype Size)
{
    if (!FValid || Size <= 0)
        return;
    qsizetype from = 0;
    // First the character that the last piece cut is completed: at most four leading continuation
    // bytes of this piece join it.
    if (!FCarry.isEmpty()) {
        while (from < Size && from < 4 && isContinuation(Data[from]))
            ++from;
        FCarry.append(Data, from);
        if (from == Size && FCarry.size() <= 4)
            return;
        // A false verdict is kept: later feeds return at once, and finish reports false.
        FValid = isValidUtf8(FCarry.constData(), FCarry.size());
        FCarry.clear();
        if (!FValid || from == Size)
            return;
    }
    qsizetype cut = Size;
    // The loop looks back over at most the last four bytes for the last byte that is not a
    // continuation. Example: a piece ending 61 E2 82 stops at E2, so everything up to and
    // including 61 is checked now and E2 82 is carried. A piece ending in ASCII carries nothing,
    // and one ending in continuations only is checked whole.
    for (qsizetype k = Size; k > from && k > Size - 4; --k) {
        if (!isContinuation(Data[k - 1])) {
            cut = static_cast<unsigned char>(Data[k - 1]) < 0x80 ? Size : k - 1;
            break;
        }
    }
    FValid = isValidUtf8(Data + from, cut - from);
    if (FValid)
        FCarry = QByteArray(Data + cut, Size - cut);
}

// The last held-back character is checked on its own, so a lead still missing its continuations
// makes the whole text invalid. The carry is then dropped, so a second call returns the same
// verdict.
bool Utf8Validator::finish()
{
    if (FValid && !FCarry.isEmpty())
        FValid = isValidUtf8(FCarry.constData(), FCarry.size());
    FCarry.clear();
    return FValid;
}

Utf8Check bestUtf8Check()
{
#ifdef KESTRANE_UTF8_SSSE3
    // The processor is asked once, at the first call, and AVX2 is preferred over SSSE3.
    static const Utf8Check kBest = __builtin_cpu_supports("avx2") ? Utf8Check::Avx2
        : __builtin_cpu_supports("ssse3")                         ? Utf8Check::Ssse3
                                                                  : Utf8Check::Portable;
    return kBest;
#else
    return Utf8Check::Portable;
#endif
}

// Portable, and any check this build has no code for, fall to the byte-at-a-time scan.
bool isValidUtf8With(Utf8Check Check, const char *Data, qsizetype Size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(Data);
    switch (Check) {
#ifdef KESTRANE_UTF8_SSSE3
    case Utf8Check::Avx2:
        return validUtf8Avx2(bytes, Size);
    case Utf8Check::Ssse3:
        return validUtf8Ssse3(bytes, Size);
#endif
    default:
        return isValidUtf8Portable(Data, Size);
    }
}

} // namespace kestrane::ini
