/*
 * Serialises a VersionBlockContents into a VS_VERSIONINFO block from the bottom up. Each String
 * entry becomes a node, and a table's entries become its children. Tables go under StringFileInfo
 * and translation pairs under VarFileInfo\Translation, all beneath a root whose value is the
 * 52-byte fixed file info. Each node is built in its own byte array, so 4-byte alignment counts
 * from the node start, and its header is filled only once its size is known. Any node above 0xFFFF
 * bytes makes the whole result nothing.
 */
#include "versionres/versionblockwriter.h"

#include <QtEndian>

namespace kestrane::versionres {

using namespace Qt::StringLiterals;

namespace {

constexpr quint32 kFixedSignature = 0xFEEF04BD;
constexpr quint32 kFixedStructVersion = 0x00010000;
constexpr quint32 kOsNtWindows32 = 0x00040004;
constexpr quint32 kFileTypeApp = 1;

// Padding is relative to the start of Out, which is always a node's own buffer.
void pad4(QByteArray &Out)
{
    while (Out.size() % 4 != 0)
        Out.append('\0');
}

void append16(QByteArray &Out, quint16 Value)
{
    char bytes[2];
    qToLittleEndian(Value, bytes);
    Out.append(bytes, 2);
}

void append32(QByteArray &Out, quint32 Value)
{
    char bytes[4];
    qToLittleEndian(Value, bytes);
    Out.append(bytes, 4);
}

void appendText(QByteArray &Out, const QString &Text)
{
    for (const QChar c : Text)
        append16(Out, c.unicode());
    append16(Out, 0);
}

// One node; nothing when it outgrows wLength. ValueLength is stored as given.
std::optional<QByteArray> node(const QString &Key, quint16 Type, quint16 ValueLength, const QByteArray &Value,
                               const QList<QByteArray> &Children)
{
    // Six zero bytes reserve the header, which is overwritten once the size is known.
    QByteArray out(6, '\0');
    appendText(out, Key);
    pad4(out);
    out.append(Value);
    // Padding goes before each child and not after the last one, so wLength ends with the last
    // child's bytes.
    for (const QByteArray &child : Children) {
        pad4(out);
        out.append(child);
    }
    if (out.size() > 0xFFFF)
        return std::nullopt;
    qToLittleEndian(quint16(out.size()), out.data());
    qToLittleEndian(ValueLength, out.data() + 2);
    qToLittleEndian(Type, out.data() + 4);
    return out;
}

quint32 high(const std::array<quint16, 4> &V)
{
    return quint32(V[0]) << 16 | V[1];
}
quint32 low(const std::array<quint16, 4> &V)
{
    return quint32(V[2]) << 16 | V[3];
}

} // namespace

std::optional<QByteArray> writeVersionBlock(const VersionBlockContents &Contents)
{
    QList<QByteArray> tables;
    for (const VersionStringTable &table : Contents.tables) {
        QList<QByteArray> strings;
        for (const auto &[Key, Value] : table.entries) {
            // The stored length is Value.size() + 1, counting the NUL, and it must fit 16 bits;
            // "1.0" gives a length of 4 and 8 value bytes.
            if (Value.size() >= 0xFFFF)
                return std::nullopt;
            QByteArray text;
            appendText(text, Value);
            const std::optional<QByteArray> string = node(Key, 1, quint16(Value.size() + 1), text, {});
            if (!string)
                return std::nullopt;
            strings.append(*string);
        }
        const std::optional<QByteArray> t = node(table.name, 1, 0, {}, strings);
        if (!t)
            return std::nullopt;
        tables.append(*t);
    }

    QList<QByteArray> children;
    if (!tables.isEmpty()) {
        const std::optional<QByteArray> stringInfo = node(u"StringFileInfo"_s, 1, 0, {}, tables);
        if (!stringInfo)
            return std::nullopt;
        children.append(*stringInfo);
    }
    if (!Contents.translations.isEmpty()) {
        QByteArray pairs;
        for (const quint32 pair : Contents.translations)
            append32(pairs, pair);
        if (pairs.size() > 0xFFFF)
            return std::nullopt;
        // This is a binary node, so wValueLength counts bytes, 4 per pair.
        const std::optional<QByteArray> var = node(u"Translation"_s, 0, quint16(pairs.size()), pairs, {});
        const std::optional<QByteArray> varInfo = var ? node(u"VarFileInfo"_s, 1, 0, {}, {*var}) : std::nullopt;
        if (!varInfo)
            return std::nullopt;
        children.append(*varInfo);
    }

    QByteArray fixed;
    // Each version packs two 16-bit parts per word: {1, 2, 3, 4} writes 0x00010002 then
    // 0x00030004. The 13 words make the 52-byte value.
    for (const quint32 word :
         {kFixedSignature, kFixedStructVersion, high(Contents.fileVersion), low(Contents.fileVersion),
          high(Contents.productVersion), low(Contents.productVersion), quint32(0x3F), quint32(0), kOsNtWindows32,
          kFileTypeApp, quint32(0), quint32(0), quint32(0)})
        append32(fixed, word);
    return node(u"VS_VERSION_INFO"_s, 0, quint16(fixed.size()), fixed, children);
}

} // namespace kestrane::versionres
