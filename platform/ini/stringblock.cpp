#include "platform/ini/stringblock.h"

#include <QArrayData>

#include <algorithm>
#include <cstdint>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace kestrane::ini {

namespace {
using Units = QTypedArrayData<char16_t>;
constexpr qsizetype kSmallestBlock = 4096;
} // namespace

StringBlock::StringBlock(qsizetype Units) { open(Units); }

StringBlock::~StringBlock()
{
    if (FData && !FData->deref())
        Units::deallocate(FData);
}

void StringBlock::open(qsizetype Wanted)
{
    if (FData && !FData->deref())
        Units::deallocate(FData);
    const qsizetype size = std::max(Wanted, kSmallestBlock);
    auto [data, begin] = Units::allocate(size);
    if (!data)
        qBadAlloc();
    adviseHugePages(begin, size_t(size) * sizeof(char16_t));
    FData = data;
    FNext = begin;
    FEnd = begin + size;
}

char16_t *StringBlock::room(qsizetype Wanted)
{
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
    FNext = End + 1;
    return text;
}

void adviseHugePages(void *Data, std::size_t Bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (Bytes < 2 * huge)
        return;
    const auto from = (reinterpret_cast<std::uintptr_t>(Data) + huge - 1) & ~(huge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(Data) + Bytes) & ~(huge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(Data);
    Q_UNUSED(Bytes);
#endif
}

} // namespace kestrane::ini
