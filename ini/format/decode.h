// The text the engine parses from a file's bytes already in memory: the byte-order
// mark, the encoding it names and the body. The file layer reads the bytes; this is
// the pure half of a read, which the fuzzers and the format's tests run alone.
#pragma once

#include "ini/format/profileencoding.h"

#include <QByteArray>

namespace kestrane::ini {

struct DecodedBytes {
    FileEncoding encoding = FileEncoding::Unmarked;
    qsizetype markSize = 0;
    // The body: a view into the bytes past the mark, or into converted (which may
    // move: the buffer goes with it).
    const char *body = nullptr;
    qsizetype bodySize = 0;
    QByteArray converted; // a UTF-16 file's text in the body form
    QByteArray oddByte; // a UTF-16 file's odd last byte, which is not text
};

// Data (a whole file) decoded as a read decodes it; Data must outlive the result.
[[nodiscard]] DecodedBytes decodeBytes(const char *Data, qsizetype Size);

} // namespace kestrane::ini
