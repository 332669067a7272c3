#include "versionres/versionblock.h"

#include <QtEndian>
#include <algorithm>

namespace kestrane::versionres {

namespace {

constexpr qsizetype kHeaderSize = 6; // wLength, wValueLength, wType

constexpr qsizetype align4(qsizetype X)
{
    return (X + 3) & ~qsizetype(3);
}

quint16 u16At(const QByteArray &Data, qsizetype Pos)
{
    return qFromLittleEndian<quint16>(Data.constData() + Pos);
}

struct Node {
    qsizetype start = 0;
    qsizetype end = 0; // bounded by the parent
    qsizetype step = 0; // distance to the next sibling, from the stored wLength
    qsizetype keyBegin = 0;
    qsizetype keyChars = 0;
    qsizetype value = 0;
    qsizetype children = 0;
    quint16 valueLength = 0;
    quint16 type = 0;
    bool keyTerminated = false;
};

// The node at Pos inside [Pos, Limit), or nothing when its header does not fit there or
// its wLength cannot hold a header (0 among them, which ends every walk).
std::optional<Node> readNode(const QByteArray &Data, qsizetype Pos, qsizetype Limit)
{
    if (Pos < 0 || Limit - Pos < kHeaderSize)
        return std::nullopt;
    const quint16 length = u16At(Data, Pos);
    if (length < kHeaderSize)
        return std::nullopt;

    Node n;
    n.start = Pos;
    n.end = std::min(Pos + length, Limit);
    n.step = align4(length);
    n.valueLength = u16At(Data, Pos + 2);
    n.type = u16At(Data, Pos + 4);
    n.keyBegin = Pos + kHeaderSize;

    qsizetype at = n.keyBegin;
    while (at + 2 <= n.end) {
        if (u16At(Data, at) == 0) {
            n.keyTerminated = true;
            break;
        }
        at += 2;
    }
    n.keyChars = (at - n.keyBegin) / 2;
    const qsizetype afterKey = n.keyTerminated ? at + 2 : n.end;
    // Positions are aligned relative to the node, as Windows computes them.
    n.value = Pos + align4(afterKey - Pos);
    const qsizetype valueBytes = qsizetype(n.valueLength) * (n.type != 0 ? 2 : 1);
    n.children = n.value + align4(valueBytes);
    return n;
}

bool keyEquals(const QByteArray &Data, const Node &N, QStringView Name)
{
    if (!N.keyTerminated || N.keyChars != Name.size())
        return false;
    QString key(N.keyChars, Qt::Uninitialized);
    for (qsizetype i = 0; i < N.keyChars; ++i)
        key[i] = QChar(u16At(Data, N.keyBegin + 2 * i));
    return QStringView(key).compare(Name, Qt::CaseInsensitive) == 0;
}

std::optional<Node> findChild(const QByteArray &Data, const Node &Parent, QStringView Name)
{
    qsizetype pos = Parent.children;
    while (pos < Parent.end) {
        const std::optional<Node> child = readNode(Data, pos, Parent.end);
        if (!child)
            return std::nullopt;
        if (keyEquals(Data, *child, Name))
            return child;
        pos += child->step;
    }
    return std::nullopt;
}

std::optional<Node> findNode(const QByteArray &Data, QStringView Path)
{
    std::optional<Node> current = readNode(Data, 0, Data.size());
    qsizetype from = 0;
    while (current && from < Path.size()) {
        qsizetype to = Path.indexOf(u'\\', from);
        if (to < 0)
            to = Path.size();
        const QStringView component = Path.sliced(from, to - from);
        from = to + 1;
        if (!component.isEmpty())
            current = findChild(Data, *current, component);
    }
    return current;
}

} // namespace

VersionBlock::VersionBlock(const QByteArray &Data)
{
    if (Data.size() < kHeaderSize)
        return;
    const quint16 length = u16At(Data, 0);
    // In the 16-bit layout the key starts at offset 4, where the 32-bit layout keeps the
    // small wType; a printable character there means the older layout.
    const auto typeLow = static_cast<unsigned char>(Data.at(4));
    if (length < kHeaderSize || typeLow >= 0x20)
        return;
    FData = Data.left(std::min<qsizetype>(length, Data.size()));
}

std::optional<VersionItem> VersionBlock::query(QStringView Path) const
{
    if (!isValid())
        return std::nullopt;
    const std::optional<Node> n = findNode(FData, Path);
    if (!n)
        return std::nullopt;
    VersionItem item;
    item.valueOffset = n->value;
    item.nodeEnd = n->end;
    item.valueLength = n->valueLength;
    item.type = n->type;
    return item;
}

std::optional<QString> VersionBlock::text(QStringView Path) const
{
    const std::optional<VersionItem> item = query(Path);
    if (!item)
        return std::nullopt;
    QString result;
    // A stored length of 0 means an empty value, whatever follows the header.
    if (item->valueLength == 0)
        return result;
    const qsizetype end = std::min(item->valueOffset + 2 * qsizetype(item->valueLength), item->nodeEnd);
    for (qsizetype at = item->valueOffset; at + 2 <= end; at += 2) {
        const quint16 unit = u16At(FData, at);
        if (unit == 0)
            break;
        result.append(QChar(unit));
    }
    return result;
}

QList<quint32> VersionBlock::translations() const
{
    QList<quint32> result;
    const std::optional<VersionItem> item = query(u"\\VarFileInfo\\Translation");
    if (!item)
        return result;
    const qsizetype end = std::min(item->valueOffset + qsizetype(item->valueLength), item->nodeEnd);
    for (qsizetype at = item->valueOffset; at + 4 <= end; at += 4)
        result.append(qFromLittleEndian<quint32>(FData.constData() + at));
    return result;
}

} // namespace kestrane::versionres
