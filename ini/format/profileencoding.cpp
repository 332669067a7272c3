/*
 * Converts between a profile file's bytes, the body held in memory, and UTF-16 text. A byte-order
 * mark decides the encoding, and without one a test for valid UTF-8 does; bodyCodec then gives the
 * codec that body bytes are read with. UTF-16 files are turned into an 8-bit body by utf16ToBody,
 * keeping unpaired surrogates, and bodyToUtf16 turns that body back into UTF-16. decodeText and
 * decodeInto read body bytes as text under a codec. encodeText makes body bytes from text and
 * fails, reporting the code point, where the codec cannot hold a character.
 */
#include "ini/format/profileencoding.h"
#include "ini/format/bytescan.h"

#include <QStringDecoder>

#include <array>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kestrane::ini {
namespace {

// Windows-1252 0x80..0x9F. The five bytes Windows leaves undefined map to the C1
// controls of the same value, so every byte decodes and encodes back losslessly.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Gives the Windows-1252 byte for a UTF-16 unit, or nothing when the code page has none.
std::optional<char> cp1252Byte(char16_t C)
{
    // Below 0x80 and in 0xA0..0xFF a unit's value is its byte; units in 0x80..0x9F keep a byte
    // only if the table lists them.
    if (C < 0x80 || (C >= 0xA0 && C <= 0xFF))
        return static_cast<char>(C);
    // A linear search over the 32 entries, where entry i stands for byte 0x80 + i.
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        if (kCp1252High[i] == C)
            return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

// The byte count follows the size of Cp, and a surrogate value gets the three-byte form, which the
// Wtf8 body relies on. Example: U+00E9 is below 0x800, so it becomes 0xC0 | (0xE9 >> 6) = 0xC3,
// then 0x80 | (0xE9 & 0x3F) = 0xA9.
void appendUtf8(QByteArray &Out, char32_t Cp)
{
    if (Cp < 0x80) {
        Out.append(static_cast<char>(Cp));
    } else if (Cp < 0x800) {
        Out.append(static_cast<char>(0xC0 | (Cp >> 6)));
        Out.append(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else if (Cp < 0x10000) {
        Out.append(static_cast<char>(0xE0 | (Cp >> 12)));
        Out.append(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
        Out.append(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else {
        Out.append(static_cast<char>(0xF0 | (Cp >> 18)));
        Out.append(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
        Out.append(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
        Out.append(static_cast<char>(0x80 | (Cp & 0x3F)));
    }
}

// Decodes the 8-bit form of UTF-16 text, which our own encoder wrote, so it is
// well formed; a lone surrogate comes back as itself.
QString decodeWtf8(const unsigned char *S, qsizetype N)
{
    QString out;
    out.reserve(N);
    qsizetype i = 0;
    while (i < N) {
        const unsigned char c = S[i];
        char32_t cp = c;
        qsizetype len = 1;
        // The lead byte picks the length, and each continuation byte adds its low six bits. A lead
        // byte too near the end for its sequence keeps len 1 and comes out as the unit of its own
        // value.
        if (c >= 0xF0 && i + 3 < N) {
            cp = (char32_t(c & 0x07) << 18) | (char32_t(S[i + 1] & 0x3F) << 12) | (char32_t(S[i + 2] & 0x3F) << 6)
                | char32_t(S[i + 3] & 0x3F);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < N) {
            cp = (char32_t(c & 0x0F) << 12) | (char32_t(S[i + 1] & 0x3F) << 6) | char32_t(S[i + 2] & 0x3F);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < N) {
            cp = (char32_t(c & 0x1F) << 6) | char32_t(S[i + 1] & 0x3F);
            len = 2;
        }
        // Code points past U+FFFF go out as a surrogate pair. A lone surrogate, stored as three
        // bytes, decodes below 0x10000 and so comes back as one unit.
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(static_cast<char16_t>(cp)));
        }
        i += len;
    }
    return out;
}

// A value may begin with U+FEFF: it is text here, not a byte-order mark.
QStringDecoder utf8Decoder()
{
    return QStringDecoder(QStringConverter::Utf8,
                          QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
}

} // namespace

// UTF-16 files are held in the body as Wtf8 bytes (see utf16ToBody), so both byte orders share one
// codec.
BodyCodec bodyCodec(FileEncoding Encoding)
{
    switch (Encoding) {
    case FileEncoding::Unmarked:
        return BodyCodec::Utf8OrWindows1252;
    case FileEncoding::Utf8Bom:
        return BodyCodec::Utf8;
    case FileEncoding::Windows1252:
        return BodyCodec::Windows1252;
    case FileEncoding::Utf16LE:
    case FileEncoding::Utf16BE:
        return BodyCodec::Wtf8;
    }
    // Reached only for a value that none of the cases name.
    return BodyCodec::Utf8;
}

QString encodingName(FileEncoding Encoding)
{
    switch (Encoding) {
    case FileEncoding::Unmarked:
    case FileEncoding::Utf8Bom:
        return u"UTF-8"_s;
    case FileEncoding::Windows1252:
        return u"Windows-1252"_s;
    case FileEncoding::Utf16LE:
        return u"UTF-16LE"_s;
    case FileEncoding::Utf16BE:
        return u"UTF-16BE"_s;
    }
    return QString();
}

// The bytes the encoding's byte-order mark takes at the start of the file, or 0 for an encoding
// written without one.
qsizetype markSize(FileEncoding Encoding)
{
    switch (Encoding) {
    case FileEncoding::Utf8Bom:
        return 3;
    case FileEncoding::Utf16LE:
    case FileEncoding::Utf16BE:
        return 2;
    default:
        return 0;
    }
}

// Input shorter than a mark reads as unmarked.
FileEncoding detectMark(const char *Data, qsizetype Size)
{
    const auto *u = reinterpret_cast<const unsigned char *>(Data);
    if (Size >= 2 && u[0] == 0xFF && u[1] == 0xFE)
        return FileEncoding::Utf16LE;
    if (Size >= 2 && u[0] == 0xFE && u[1] == 0xFF)
        return FileEncoding::Utf16BE;
    if (Size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        return FileEncoding::Utf8Bom;
    return FileEncoding::Unmarked;
}

FileEncoding detectEncoding(const char *Data, qsizetype Size)
{
    const FileEncoding mark = detectMark(Data, Size);
    if (mark != FileEncoding::Unmarked)
        return mark;
    // Without a mark, bytes that are not valid UTF-8 are taken as Windows-1252, in which every
    // byte decodes.
    return isValidUtf8(Data, Size) ? FileEncoding::Unmarked : FileEncoding::Windows1252;
}

// Each surrogate pair becomes one four-byte sequence, and a surrogate without its partner becomes
// its own three-byte sequence, so bodyToUtf16 gives the same units back.
QByteArray utf16ToBody(const char *Data, qsizetype Size, bool BigEndian, QByteArray *OddByte)
{
    const auto *u = reinterpret_cast<const unsigned char *>(Data);
    const qsizetype units = Size / 2;
    if (OddByte)
        *OddByte = (Size % 2) ? QByteArray(Data + Size - 1, 1) : QByteArray();
    auto unitAt = [&](qsizetype K) -> char16_t {
        const unsigned a = u[2 * K], b = u[2 * K + 1];
        return static_cast<char16_t>(BigEndian ? (a << 8) | b : (b << 8) | a);
    };
    QByteArray out;
    out.reserve(units + units / 4);
    for (qsizetype k = 0; k < units; ++k) {
        const char16_t c = unitAt(k);
        // A high surrogate pairs only with a low one directly after it; otherwise it is written
        // alone.
        if (QChar::isHighSurrogate(c) && k + 1 < units && QChar::isLowSurrogate(unitAt(k + 1))) {
            appendUtf8(out, QChar::surrogateToUcs4(c, unitAt(k + 1)));
            ++k;
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

QByteArray bodyToUtf16(const char *Data, qsizetype Size, bool BigEndian)
{
    const QString text = decodeWtf8(reinterpret_cast<const unsigned char *>(Data), Size);
    QByteArray out;
    // Every decoded unit takes exactly two bytes, so the size is known up front; BigEndian decides
    // only which byte comes first.
    out.resize(text.size() * 2);
    for (qsizetype k = 0; k < text.size(); ++k) {
        const char16_t c = text.at(k).unicode();
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out[2 * k] = BigEndian ? hi : lo;
        out[2 * k + 1] = BigEndian ? lo : hi;
    }
    return out;
}

QString decodeText(BodyCodec Codec, const char *Data, qsizetype Size)
{
    switch (Codec) {
    case BodyCodec::Utf8:
    // Utf8OrWindows1252 reads as UTF-8 here, the same as Utf8.
    case BodyCodec::Utf8OrWindows1252: {
        QStringDecoder decoder = utf8Decoder();
        return decoder(QByteArrayView(Data, Size));
    }
    case BodyCodec::Wtf8:
        return decodeWtf8(reinterpret_cast<const unsigned char *>(Data), Size);
    case BodyCodec::Windows1252: {
        // One byte gives one unit, so the string is sized at once and filled in place.
        QString out(Size, Qt::Uninitialized);
        QChar *d = out.data();
        for (qsizetype i = 0; i < Size; ++i) {
            const auto b = static_cast<unsigned char>(Data[i]);
            d[i] = QChar((b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : char16_t(b));
        }
        return out;
    }
    }
    return QString();
}

// Writes at Out and returns the units written; the caller provides the room
// (ProfileDocumentPrivate::decodeInto promises Size + 4 units).
qsizetype decodeInto(BodyCodec Codec, const char *Data, qsizetype Size, char16_t *Out)
{
    switch (Codec) {
    case BodyCodec::Utf8:
    case BodyCodec::Utf8OrWindows1252: {
        QStringDecoder decoder = utf8Decoder();
        QChar *begin = reinterpret_cast<QChar *>(Out);
        // appendToBuffer returns the position after the last unit it wrote, so the difference is
        // the count.
        return decoder.appendToBuffer(begin, QByteArrayView(Data, Size)) - begin;
    }
    case BodyCodec::Wtf8: {
        const QString text = decodeWtf8(reinterpret_cast<const unsigned char *>(Data), Size);
        std::memcpy(Out, text.constData(), size_t(text.size()) * sizeof(char16_t));
        return text.size();
    }
    case BodyCodec::Windows1252:
        for (qsizetype i = 0; i < Size; ++i) {
            const auto b = static_cast<unsigned char>(Data[i]);
            Out[i] = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : char16_t(b);
        }
        return Size;
    }
    return 0;
}

// On the first character the codec cannot hold, BadChar (when given) receives its code point and
// nothing is returned, so no partial bytes come out. Example: U+1F600 arrives as a pair, cp
// becomes 0x1F600, and under Windows1252 the call fails with *BadChar = 0x1F600.
std::optional<QByteArray> encodeText(BodyCodec Codec, QStringView Text, char32_t *BadChar)
{
    QByteArray out;
    out.reserve(Text.size());
    for (qsizetype k = 0; k < Text.size(); ++k) {
        const char16_t c = Text[k].unicode();
        char32_t cp = c;
        const bool pair = QChar::isHighSurrogate(c) && k + 1 < Text.size() && Text[k + 1].isLowSurrogate();
        if (pair)
            cp = QChar::surrogateToUcs4(c, Text[k + 1].unicode());
        const bool lone = !pair && QChar::isSurrogate(c);
        bool ok = true;
        switch (Codec) {
        case BodyCodec::Windows1252:
            // Any pair fails here, because cp1252Byte sees only the high unit and pairs are
            // refused outright.
            if (auto b = cp1252Byte(c); b && !pair)
                out.append(*b);
            else
                ok = false;
            break;
        case BodyCodec::Utf8:
        case BodyCodec::Utf8OrWindows1252:
            // UTF-8 cannot hold a lone surrogate. Wtf8, below, writes it as three bytes and never
            // fails.
            if (lone)
                ok = false;
            else
                appendUtf8(out, cp);
            break;
        case BodyCodec::Wtf8:
            appendUtf8(out, cp);
            break;
        }
        if (!ok) {
            if (BadChar)
                *BadChar = cp;
            return std::nullopt;
        }
        // A pair used two units, so the second is skipped.
        if (pair)
            ++k;
    }
    return out;
}

} // namespace kestrane::ini
