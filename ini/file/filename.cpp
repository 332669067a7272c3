/*
 * Converts a file name's bytes to a QString and back without loss. fileNameText decodes runs of
 * well-formed UTF-8 and turns each byte outside them into a lone surrogate at kRawByteBase plus
 * the byte; fileNameBytes walks the text and turns each such surrogate back into its byte. Both
 * directions and holdsRawBytes rely on isRawByte to tell a kept byte from the low half of a real
 * surrogate pair.
 */
#include "ini/file/filename.h"

#include "ini/format/utf8.h"

namespace kestrane::ini {

namespace {

constexpr char16_t kRawByteBase = 0xDC00; // U+DC80..U+DCFF stand for bytes 0x80..0xFF

bool isContinuation(unsigned char B)
{
    return (B & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at P (before End), or 0.
qsizetype characterLength(const unsigned char *P, const unsigned char *End)
{
    const unsigned char b = P[0];
    const qsizetype left = End - P;
    // A byte below 0x80 is always a whole character, so every byte that is kept is in 0x80..0xFF
    // and maps into U+DC80..U+DCFF.
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return left >= 2 && isContinuation(P[1]) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3 || !isContinuation(P[1]) || !isContinuation(P[2]))
            return 0;
        // E0 80 80 would encode U+0000 overlong and is refused; ED A0 80 would encode the
        // surrogate U+D800 and is refused.
        if ((b == 0xE0 && P[1] < 0xA0) || (b == 0xED && P[1] > 0x9F)) // overlong, surrogate
            return 0;
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4 || !isContinuation(P[1]) || !isContinuation(P[2]) || !isContinuation(P[3]))
            return 0;
        if ((b == 0xF0 && P[1] < 0x90) || (b == 0xF4 && P[1] > 0x8F)) // overlong, past U+10FFFF
            return 0;
        return 4;
    }
    return 0;
}

bool isRawByte(QStringView Text, qsizetype I)
{
    const char16_t u = Text[I].unicode();
    // A value in range right after a high surrogate is the second half of the pair a four-byte
    // character became, not a kept byte.
    return u >= kRawByteBase + 0x80 && u <= kRawByteBase + 0xFF && (I == 0 || !Text[I - 1].isHighSurrogate());
}

} // namespace

QString fileNameText(QByteArrayView Bytes)
{
    if (isValidUtf8(Bytes.data(), Bytes.size()))
        return QString::fromUtf8(Bytes);
    QString out;
    out.reserve(Bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(Bytes.data());
    const auto *end = p + Bytes.size();
    const auto *run = p; // the start of well-formed text not yet copied
    while (p < end) {
        const qsizetype n = characterLength(p, end);
        if (n > 0) {
            p += n;
            continue;
        }
        // The well-formed run before the bad byte is flushed first, so order is kept: "a\xFFb"
        // gives "a", U+DCFF, then "b" after the loop.
        out += QString::fromUtf8(reinterpret_cast<const char *>(run), p - run);
        out += QChar(char16_t(kRawByteBase + *p));
        run = ++p;
    }
    out += QString::fromUtf8(reinterpret_cast<const char *>(run), p - run);
    return out;
}

QByteArray fileNameBytes(const QString &Name)
{
    if (!holdsRawBytes(Name))
        return Name.toUtf8();
    QByteArray out;
    qsizetype run = 0;
    for (qsizetype i = 0; i < Name.size(); ++i) {
        if (!isRawByte(Name, i))
            continue;
        out += QStringView(Name).sliced(run, i - run).toUtf8();
        // Name[i] lies in U+DC80..U+DCFF here, so subtracting the base yields 0x80..0xFF: U+DCFF
        // becomes byte 0xFF.
        out += char(Name[i].unicode() - kRawByteBase);
        run = i + 1;
    }
    out += QStringView(Name).sliced(run).toUtf8();
    return out;
}

bool holdsRawBytes(QStringView Text)
{
    for (qsizetype i = 0; i < Text.size(); ++i) {
        if (isRawByte(Text, i))
            return true;
    }
    return false;
}

} // namespace kestrane::ini
