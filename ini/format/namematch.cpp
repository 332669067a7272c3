// Bytes of the body compared with text asked for: a name folded, a value as a read
// yields it. The hot compares (hashBytes, sameName, sameNameAs) are inline in the
// private header.
#include "ini/format/profiledocument_p.h"
#include "ini/format/lineformat.h"

namespace kestrane::ini {

QString ProfileDocumentPrivate::foldedBytes(QByteArrayView Bytes) const
{
    QString out(Bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < Bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(Bytes[i]);
        if (c >= 0x80)
            return decodeText(codec(), Bytes.data(), Bytes.size()).toCaseFolded();
        d[i] = QChar(FoldHash::foldAscii(c));
    }
    return out;
}

bool ProfileDocumentPrivate::valueEquals(const SectionData &S, const FoundKey &K, QStringView Value) const
{
    const auto bytes = rawValue(S, K);
    if (!bytes)
        return false; // a bare line: no value equals it
    const QByteArrayView raw = *bytes;
    qsizetype from = 0, to = raw.size();
    trimRange(raw.data(), from, to);
    unquoteRange(raw.data(), from, to);
    const QByteArrayView text = raw.sliced(from, to - from);
    // A unit of text takes one to four bytes in every codec here: lengths that cannot
    // match need no decoding, so a huge value is not decoded to meet a short one.
    if (Value.size() > text.size() || text.size() > 4 * Value.size())
        return false;
    const bool asciiValue = isAsciiText(Value);
    const bool asciiText = isAscii(text.data(), text.size());
    // In UTF-8 and Windows-1252 a byte above 0x7F never reads as ASCII: such bytes
    // cannot equal ASCII text, and the codec (for a file without a mark, a look at all
    // of it) need not be settled to say so.
    if (asciiValue && !asciiText && FCodec != BodyCodec::Wtf8)
        return false;
    if (asciiText && asciiValue) {
        if (text.size() != Value.size())
            return false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (char16_t(static_cast<unsigned char>(text[i])) != Value[i].unicode())
                return false;
        }
        return true;
    }
    return decodeBytes(text.data(), text.size()) == Value;
}

} // namespace kestrane::ini
