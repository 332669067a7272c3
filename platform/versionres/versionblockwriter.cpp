/*
 * Serialises VersionBlockContents into a little-endian version block: a VS_VERSION_INFO root
 * holding the fixed information, then an optional StringFileInfo tree of string tables and an
 * optional VarFileInfo holding the Translation list. node() builds each level bottom-up, appending
 * finished children and only then filling in its own header, so a parent's wLength covers whole
 * children. Any node or value too large for a 16-bit length makes the whole write return nothing.
 */
#include "platform/versionres/versionblockwriter.h"

#include <QtEndian>

namespace kestrane::versionres {

using namespace Qt::StringLiterals;

namespace {

constexpr quint32 FixedSignature = 0xFEEF04BD;
constexpr quint32 FixedStructVersion = 0x00010000;
constexpr quint32 OsNtWindows32 = 0x00040004;
constexpr quint32 FileTypeApp = 1;

void pad4(QByteArray &Out)
{
    while (Out.size() % 4 != 0)
        Out.append('\0');
}

void append16(QByteArray &Out, quint16 Value)
{
    char Bytes[2];
    qToLittleEndian(Value, Bytes);
    Out.append(Bytes, 2);
}

void append32(QByteArray &Out, quint32 Value)
{
    char Bytes[4];
    qToLittleEndian(Value, Bytes);
    Out.append(Bytes, 4);
}

void appendText(QByteArray &Out, const QString &Text)
{
    for (const QChar C : Text)
        append16(Out, C.unicode());
    append16(Out, 0);
}

// One node; nothing when it outgrows wLength. ValueLength is stored as given.
std::optional<QByteArray> node(const QString &Key, quint16 Type, quint16 ValueLength,
                               const QByteArray &Value, const QList<QByteArray> &Children)
{
    // Six zero bytes reserve wLength, wValueLength and wType, which are patched once the size is
    // known. Padding counts from the node's own start, and each child is placed at a 4-aligned
    // offset in its parent, so the child's inner alignment still holds there. Example: key "A"
    // with text "ab": 6 + 4 key bytes = 10, padded to 12, plus 6 value bytes gives wLength 18.
    QByteArray Out(6, '\0');
    appendText(Out, Key);
    pad4(Out);
    Out.append(Value);
    for (const QByteArray &Child : Children) {
        pad4(Out);
        Out.append(Child);
    }
    if (Out.size() > 0xFFFF)
        return std::nullopt;
    qToLittleEndian(quint16(Out.size()), Out.data());
    qToLittleEndian(ValueLength, Out.data() + 2);
    qToLittleEndian(Type, Out.data() + 4);
    return Out;
}

// Example: version {1, 2, 3, 4} gives high 0x00010002 and low 0x00030004.
quint32 high(const std::array<quint16, 4> &V) { return quint32(V[0]) << 16 | V[1]; }
quint32 low(const std::array<quint16, 4> &V) { return quint32(V[2]) << 16 | V[3]; }

}  // namespace

std::optional<QByteArray> writeVersionBlock(const VersionBlockContents &Contents)
{
    QList<QByteArray> Tables;
    for (const VersionStringTable &Table : Contents.tables) {
        QList<QByteArray> Strings;
        for (const auto &[Key, Value] : Table.entries) {
            // A value of 65535 characters would make Value.size() + 1 wrap to 0 in the 16-bit
            // ValueLength, so it is refused. Text nodes count UTF-16 units including the
            // terminating NUL, so "ab" stores 3.
            if (Value.size() >= 0xFFFF)
                return std::nullopt;
            QByteArray Text;
            appendText(Text, Value);
            const std::optional<QByteArray> String = node(Key, 1, quint16(Value.size() + 1), Text, {});
            if (!String)
                return std::nullopt;
            Strings.append(*String);
        }
        const std::optional<QByteArray> T = node(Table.name, 1, 0, {}, Strings);
        if (!T)
            return std::nullopt;
        Tables.append(*T);
    }

    QList<QByteArray> Children;
    if (!Tables.isEmpty()) {
        const std::optional<QByteArray> StringInfo = node(u"StringFileInfo"_s, 1, 0, {}, Tables);
        if (!StringInfo)
            return std::nullopt;
        Children.append(*StringInfo);
    }
    if (!Contents.translations.isEmpty()) {
        QByteArray Pairs;
        for (const quint32 Pair : Contents.translations)
            append32(Pairs, Pair);
        if (Pairs.size() > 0xFFFF)
            return std::nullopt;
        const std::optional<QByteArray> Var =
            node(u"Translation"_s, 0, quint16(Pairs.size()), Pairs, {});
        const std::optional<QByteArray> VarInfo =
            Var ? node(u"VarFileInfo"_s, 1, 0, {}, {*Var}) : std::nullopt;
        if (!VarInfo)
            return std::nullopt;
        Children.append(*VarInfo);
    }

    // Thirteen 32-bit words, 52 bytes, stored as a binary value (type 0), so the root's
    // ValueLength is a byte count. The root's type 0 is also what VersionBlock checks to tell this
    // layout from the 16-bit one.
    QByteArray Fixed;
    for (const quint32 Word : {FixedSignature, FixedStructVersion, high(Contents.fileVersion),
                               low(Contents.fileVersion), high(Contents.productVersion),
                               low(Contents.productVersion), quint32(0x3F), quint32(0),
                               OsNtWindows32, FileTypeApp, quint32(0), quint32(0), quint32(0)})
        append32(Fixed, Word);
    return node(u"VS_VERSION_INFO"_s, 0, quint16(Fixed.size()), Fixed, Children);
}

}  // namespace kestrane::versionres
