// Whether bytes are well-formed UTF-8, the question that decides the encoding of a
// file without a byte-order mark: at once, or for text given in pieces.
#pragma once

#include <QByteArray>

namespace kestrane::ini {

// True when [Data, Data + Size) is well-formed UTF-8 (no surrogates, no overlongs).
// 32 bytes a step where the processor has AVX2, 16 with SSSE3; isValidUtf8Portable
// is the same answer a byte at a time, everywhere.
[[nodiscard]] bool isValidUtf8(const char *Data, qsizetype Size);
[[nodiscard]] bool isValidUtf8Portable(const char *Data, qsizetype Size);
// The same answer for text given in pieces of any size, in order.
class Utf8Validator {
public:
    void feed(const char *Data, qsizetype Size);
    [[nodiscard]] bool finish();

private:
    bool FValid = true;
    QByteArray FCarry; // the bytes of a character a piece cut
};

// Each way of checking, for tests: the best this processor has, and any one by name
// (one it lacks must not be asked for).
enum class Utf8Check { Portable, Ssse3, Avx2 };
[[nodiscard]] Utf8Check bestUtf8Check();
[[nodiscard]] bool isValidUtf8With(Utf8Check Check, const char *Data, qsizetype Size);

} // namespace kestrane::ini
