/*
 * Carves many QStrings out of large shared UTF-16 blocks: room gives space for at least Wanted
 * units plus a terminator, the caller writes there, and take wraps the written units in a QString
 * that references the block. When room runs short a new block replaces the old one, which the
 * taken strings keep alive. listWithRoom reserves a QStringList the same way for large counts.
 */
#include "ini/format/stringblock.h"

#include <QArrayData>

#include <algorithm>

namespace kestrane::ini {

namespace {
using Units = QTypedArrayData<char16_t>;
constexpr qsizetype kSmallestBlock = 4096;
// From this size an array is placed on 2 MiB boundaries.
constexpr std::size_t kAlignFrom = std::size_t(1) << 20;

} // namespace

StringBlock::StringBlock(qsizetype Units)
{
    open(Units);
}

StringBlock::~StringBlock()
{
    if (FData && !FData->deref())
        Units::deallocate(FData);
}

void StringBlock::open(qsizetype Wanted)
{
    // Only this object's reference is dropped: taken strings hold their own, and the last one
    // frees the block.
    if (FData && !FData->deref())
        Units::deallocate(FData);
    const qsizetype size = std::max(Wanted, kSmallestBlock);
    const bool align = size_t(size) * sizeof(char16_t) >= kAlignFrom;
    const qsizetype slack = align ? qsizetype(2 * kHugePage / sizeof(char16_t)) : 0;
    auto [data, begin] = Units::allocate(size + slack);
    if (!data)
        qBadAlloc();
    if (align)
        begin = reinterpret_cast<char16_t *>(
            hugePageStart(reinterpret_cast<char *>(begin), size_t(size) * sizeof(char16_t), sizeof(char16_t)));
    FData = data;
    FNext = begin;
    FEnd = begin + size;
}

char16_t *StringBlock::room(qsizetype Wanted)
{
    // The extra unit is the NUL that take writes; Wanted 10 with 10 units left opens a block of
    // 4107.
    if (FEnd - FNext < Wanted + 1)
        open(Wanted + 1 + kSmallestBlock);
    return FNext;
}

QString StringBlock::take(char16_t *End)
{
    Q_ASSERT(End >= FNext && End < FEnd);
    *End = u'\0';
    FData->ref();
    QString text(QString::DataPointer(static_cast<Units *>(FData), FNext, End - FNext));
    // Past the NUL, so the next string starts in fresh room.
    FNext = End + 1;
    return text;
}

QStringList listWithRoom(qsizetype Count)
{
    const std::size_t bytes = std::size_t(Count) * sizeof(QString);
    if (bytes < kAlignFrom) {
        QStringList list;
        list.reserve(Count);
        return list;
    }
    using Strings = QTypedArrayData<QString>;
    const qsizetype slack = qsizetype(2 * kHugePage / sizeof(QString)) + 1;
    auto [data, begin] = Strings::allocate(Count + slack);
    if (!data)
        qBadAlloc();
    // The array starts past free room, as after a removal from its front.
    auto *start = reinterpret_cast<QString *>(hugePageStart(reinterpret_cast<char *>(begin), bytes, sizeof(QString)));
    return QStringList(QArrayDataPointer<QString>(data, start, 0));
}

} // namespace kestrane::ini
