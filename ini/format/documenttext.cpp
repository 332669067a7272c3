// Text: the codec in force, and the body's bytes decoded and text encoded in it.
#include "ini/format/profiledocument_p.h"
#include "ini/format/bytescan.h"
#include "ini/format/lineformat.h"

namespace kestrane::ini {
namespace {

// Text this long is decoded into memory of its own asked to come in huge pages.
constexpr qsizetype kLargeText = qsizetype(1) << 20;

} // namespace

BodyCodec ProfileDocumentPrivate::codec() const
{
    // Whether a file without a mark is UTF-8 takes a look at all of it: done only
    // when text that is not ASCII has to be decoded or encoded, where it matters.
    // Over a file's source, that look is another pass over the file.
    if (!FResolved && FCodec == BodyCodec::Utf8OrWindows1252) {
        const std::optional<bool> utf8 = FSource->isUtf8();
        if (!utf8)
            throw BodyChanged{};
        FResolved = *utf8 ? BodyCodec::Utf8 : BodyCodec::Windows1252;
    }
    if (!FResolved)
        FResolved = FCodec;
    return *FResolved;
}

QString ProfileDocumentPrivate::decodeBytes(const char *Data, qsizetype Size) const
{
    if (Size >= kLargeText) {
        // A value of megabytes: decoded once, into memory faulted in huge pages.
        QString text(Size + 4, Qt::Uninitialized);
        adviseHugePages(text.data(), size_t(text.size()) * sizeof(QChar));
        text.resize(decodeInto(Data, Size, reinterpret_cast<char16_t *>(text.data())));
        return text;
    }
    if (isAscii(Data, Size))
        return QString::fromLatin1(Data, Size);
    return decodeText(codec(), Data, Size);
}

std::optional<QByteArray> ProfileDocumentPrivate::encode(QStringView Text, char32_t *BadChar) const
{
    if (isAsciiText(Text))
        return Text.toLatin1();
    return encodeText(codec(), Text, BadChar);
}

QString ProfileDocumentPrivate::readValue(const char *Raw, qsizetype Size) const
{
    qsizetype from = 0, to = Size;
    trimRange(Raw, from, to);
    unquoteRange(Raw, from, to);
    return decodeBytes(Raw + from, to - from);
}

QByteArray ProfileDocumentPrivate::lineBreak() const
{
    return FEol;
}

} // namespace kestrane::ini
