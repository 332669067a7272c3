#include "platform/versionres/versionblock.h"

#include <QtEndian>
#include <algorithm>

namespace kestrane::versionres {

namespace {

constexpr qsizetype HeaderSize = 6;  // wLength, wValueLength, wType

constexpr qsizetype align4(qsizetype X) { return (X + 3) & ~qsizetype(3); }

quint16 u16At(const QByteArray &Data, qsizetype Pos)
{
    return qFromLittleEndian<quint16>(Data.constData() + Pos);
}

struct Node {
    qsizetype start = 0;
    qsizetype end = 0;       // bounded by the parent
    qsizetype step = 0;      // distance to the next sibling, from the stored wLength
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
    if (Pos < 0 || Limit - Pos < HeaderSize)
        return std::nullopt;
    const quint16 Length = u16At(Data, Pos);
    if (Length < HeaderSize)
        return std::nullopt;

    Node N;
    N.start = Pos;
    N.end = std::min(Pos + Length, Limit);
    N.step = align4(Length);
    N.valueLength = u16At(Data, Pos + 2);
    N.type = u16At(Data, Pos + 4);
    N.keyBegin = Pos + HeaderSize;

    qsizetype At = N.keyBegin;
    while (At + 2 <= N.end) {
        if (u16At(Data, At) == 0) {
            N.keyTerminated = true;
            break;
        }
        At += 2;
    }
    N.keyChars = (At - N.keyBegin) / 2;
    const qsizetype AfterKey = N.keyTerminated ? At + 2 : N.end;
    // Positions are aligned relative to the node, as Windows computes them.
    N.value = Pos + align4(AfterKey - Pos);
    const qsizetype ValueBytes = qsizetype(N.valueLength) * (N.type != 0 ? 2 : 1);
    N.children = N.value + align4(ValueBytes);
    return N;
}

bool keyEquals(const QByteArray &Data, const Node &N, QStringView Name)
{
    if (!N.keyTerminated || N.keyChars != Name.size())
        return false;
    QString Key(N.keyChars, Qt::Uninitialized);
    for (qsizetype I = 0; I < N.keyChars; ++I)
        Key[I] = QChar(u16At(Data, N.keyBegin + 2 * I));
    return QStringView(Key).compare(Name, Qt::CaseInsensitive) == 0;
}

std::optional<Node> findChild(const QByteArray &Data, const Node &Parent, QStringView Name)
{
    qsizetype Pos = Parent.children;
    while (Pos < Parent.end) {
        const std::optional<Node> Child = readNode(Data, Pos, Parent.end);
        if (!Child)
            return std::nullopt;
        if (keyEquals(Data, *Child, Name))
            return Child;
        Pos += Child->step;
    }
    return std::nullopt;
}

std::optional<Node> findNode(const QByteArray &Data, QStringView Path)
{
    std::optional<Node> Current = readNode(Data, 0, Data.size());
    qsizetype From = 0;
    while (Current && From < Path.size()) {
        qsizetype To = Path.indexOf(u'\\', From);
        if (To < 0)
            To = Path.size();
        const QStringView Component = Path.sliced(From, To - From);
        From = To + 1;
        if (!Component.isEmpty())
            Current = findChild(Data, *Current, Component);
    }
    return Current;
}

}  // namespace

VersionBlock::VersionBlock(const QByteArray &Data)
{
    if (Data.size() < HeaderSize)
        return;
    const quint16 Length = u16At(Data, 0);
    // In the 16-bit layout the key starts at offset 4, where the 32-bit layout keeps the
    // small wType; a printable character there means the older layout.
    const auto TypeLow = static_cast<unsigned char>(Data.at(4));
    if (Length < HeaderSize || TypeLow >= 0x20)
        return;
    FData = Data.left(std::min<qsizetype>(Length, Data.size()));
}

std::optional<VersionItem> VersionBlock::query(QStringView Path) const
{
    if (!isValid())
        return std::nullopt;
    const std::optional<Node> N = findNode(FData, Path);
    if (!N)
        return std::nullopt;
    VersionItem Item;
    Item.valueOffset = N->value;
    Item.nodeEnd = N->end;
    Item.valueLength = N->valueLength;
    Item.type = N->type;
    return Item;
}

std::optional<QString> VersionBlock::text(QStringView Path) const
{
    const std::optional<VersionItem> Item = query(Path);
    if (!Item)
        return std::nullopt;
    QString Result;
    // A stored length of 0 means an empty value, whatever follows the header.
    if (Item->valueLength == 0)
        return Result;
    const qsizetype End = std::min(Item->valueOffset + 2 * qsizetype(Item->valueLength), Item->nodeEnd);
    for (qsizetype At = Item->valueOffset; At + 2 <= End; At += 2) {
        const quint16 Unit = u16At(FData, At);
        if (Unit == 0)
            break;
        Result.append(QChar(Unit));
    }
    return Result;
}

QList<quint32> VersionBlock::translations() const
{
    QList<quint32> Result;
    const std::optional<VersionItem> Item = query(u"\\VarFileInfo\\Translation");
    if (!Item)
        return Result;
    const qsizetype End = std::min(Item->valueOffset + qsizetype(Item->valueLength), Item->nodeEnd);
    for (qsizetype At = Item->valueOffset; At + 4 <= End; At += 4)
        Result.append(qFromLittleEndian<quint32>(FData.constData() + At));
    return Result;
}

}  // namespace kestrane::versionres
