// Text encodings of INI files.
//
// A file's structure ("[", "]", "=", ";", "#", blanks, line breaks) is parsed on an
// ASCII-compatible body: the file's own bytes for UTF-8 and Windows-1252 files, and a
// lossless 8-bit form (UTF-8 that may also hold lone surrogates) for UTF-16 files.
// Only the names and values a call returns or writes are decoded or encoded.
#pragma once

#include "ini/format/utf8.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace kestrane::ini {

enum class FileEncoding {
    Unmarked, // no byte-order mark: UTF-8 if all of it is, else Windows-1252
    Utf8Bom, // UTF-8 after EF BB BF
    Windows1252, // anything that is not valid UTF-8, decoded byte for byte
    Utf16LE, // after FF FE
    Utf16BE, // after FE FF
};

// How the body's bytes map to characters. Utf8OrWindows1252 is a file without a
// mark, which is UTF-8 when all of it is valid UTF-8; the engine decides that only
// when it meets text that is not ASCII, so an ASCII file is never scanned for it.
enum class BodyCodec { Utf8, Windows1252, Wtf8, Utf8OrWindows1252 };

[[nodiscard]] BodyCodec bodyCodec(FileEncoding Encoding);
// Whether the file's text is UTF-16 (by its mark): its body is then converted text.
[[nodiscard]] constexpr bool isUtf16(FileEncoding Encoding) noexcept
{
    return Encoding == FileEncoding::Utf16LE || Encoding == FileEncoding::Utf16BE;
}
[[nodiscard]] QString encodingName(FileEncoding Encoding);

// Size of the byte-order mark that starts Data for Encoding.
[[nodiscard]] qsizetype markSize(FileEncoding Encoding);

// The encoding of a file that holds Data: by its mark, else by whether it is UTF-8.
[[nodiscard]] FileEncoding detectEncoding(const char *Data, qsizetype Size);
// The same by the mark alone: Unmarked stands for "UTF-8 or Windows-1252" then.
[[nodiscard]] FileEncoding detectMark(const char *Data, qsizetype Size);

// UTF-16 code units (after the mark) to the 8-bit body form and back. An odd last
// byte is not part of the text: it is returned in OddByte and put back on encoding.
[[nodiscard]] QByteArray utf16ToBody(const char *Data, qsizetype Size, bool BigEndian, QByteArray *OddByte);
[[nodiscard]] QByteArray bodyToUtf16(const char *Data, qsizetype Size, bool BigEndian);

// Body bytes to text (Codec decided: not Utf8OrWindows1252).
[[nodiscard]] QString decodeText(BodyCodec Codec, const char *Data, qsizetype Size);
// The same, written at Out, which has room for Size + 4 units (no body text decodes
// to more units than it has bytes); returns the units written.
qsizetype decodeInto(BodyCodec Codec, const char *Data, qsizetype Size, char16_t *Out);

// Text to body bytes; empty when Text holds a character the codec cannot store.
// BadChar, when given, receives the first such character.
[[nodiscard]] std::optional<QByteArray> encodeText(BodyCodec Codec, QStringView Text, char32_t *BadChar = nullptr);

} // namespace kestrane::ini
