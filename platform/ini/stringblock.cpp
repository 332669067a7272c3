/*
 * Builds many NUL-terminated QStrings inside one reference-counted UTF-16 array, and places large
 * arrays so they fill whole 2 MiB huge pages. StringBlock hands out room() from its current array,
 * and take() wraps that span as a QString sharing the array's reference count, so the array lives
 * until both the block and every taken string are gone. largeAllocate and largeFree supply memory
 * for growing arrays, mapping blocks of 2 MiB and more on 2 MiB boundaries. listWithRoom and
 * adviseHugePages apply the same alignment to QStringList storage and to ranges given by the
 * caller.
 */
#include "platform/ini/stringblock.h"

#include <QArrayData>

#include <algorithm>
#include <cstdint>
#include <new>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace kestrane::ini {

namespace {
using Units = QTypedArrayData<char16_t>;
constexpr qsizetype kSmallestBlock = 4096;
constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
// From this size an array is placed on 2 MiB boundaries.
constexpr std::size_t kAlignFrom = std::size_t(1) << 20;

// Rounds up to the next 2 MiB multiple; e.g. 0x201000 gives 0x400000, and an already aligned
// address stays.
std::uintptr_t alignUp(std::uintptr_t At) { return (At + kHuge - 1) & ~(kHuge - 1); }

// Where in an allocation at Data an array of Bytes starts, Element-sized steps from
// Data, so that it lies in whole huge pages; the allocation holds Bytes + 4 MiB.
char *alignedStart(char *Data, std::size_t Bytes, std::size_t Element)
{
    const auto data = reinterpret_cast<std::uintptr_t>(Data);
    // The skip to the boundary is rounded up to whole elements so the start stays element-aligned;
    // e.g. 0xFFF bytes with 2-byte elements gives 0x1000.
    const std::size_t skip = (alignUp(data) - data + Element - 1) / Element * Element;
    char *start = Data + skip;
    const auto from = alignUp(data), to = alignUp(reinterpret_cast<std::uintptr_t>(start) + Bytes);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
    return start;
}
} // namespace

StringBlock::StringBlock(qsizetype Units) { open(Units); }

StringBlock::~StringBlock()
{
    // Drops only the block's own reference; strings already taken keep the array alive.
    if (FData && !FData->deref())
        Units::deallocate(FData);
}

void StringBlock::open(qsizetype Wanted)
{
    if (FData && !FData->deref())
        Units::deallocate(FData);
    const qsizetype size = std::max(Wanted, kSmallestBlock);
    // Aligns blocks of at least 1 MiB, that is 524288 units or more.
    const bool align = size_t(size) * sizeof(char16_t) >= kAlignFrom;
    // 2 MiB in bytes over 2-byte units gives 2Mi units, i.e. 4 MiB of slack: up to 2 MiB skipped
    // to the boundary and the rest for rounding the end.
    const qsizetype slack = align ? qsizetype(2 * kHuge / sizeof(char16_t)) : 0;
    auto [data, begin] = Units::allocate(size + slack);
    if (!data)
        qBadAlloc();
    if (align)
        begin = reinterpret_cast<char16_t *>(alignedStart(reinterpret_cast<char *>(begin),
                                                          size_t(size) * sizeof(char16_t), sizeof(char16_t)));
    FData = data;
    FNext = begin;
    FEnd = begin + size;
}

char16_t *StringBlock::room(qsizetype Wanted)
{
    // Needs Wanted + 1 for the NUL; the new block adds 4096 units so later strings fit too, e.g.
    // 10 wanted with 5 left opens 4107.
    if (FEnd - FNext < Wanted + 1)
        open(Wanted + 1 + kSmallestBlock);
    return FNext;
}

QString StringBlock::take(char16_t *End)
{
    // End must lie before FEnd because the NUL is written at End.
    Q_ASSERT(End >= FNext && End < FEnd);
    *End = u'\0';
    // The QString built next takes over this extra reference, which it drops when it goes.
    FData->ref();
    QString text(QString::DataPointer(static_cast<Units *>(FData), FNext, End - FNext));
    // The next string starts past this one's NUL.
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
    // The extra element covers the skip being rounded up to whole QStrings.
    const qsizetype slack = qsizetype(2 * kHuge / sizeof(QString)) + 1;
    auto [data, begin] = Strings::allocate(Count + slack);
    if (!data)
        qBadAlloc();
    // The array starts past free room, as after a removal from its front.
    auto *start = reinterpret_cast<QString *>(alignedStart(reinterpret_cast<char *>(begin), bytes, sizeof(QString)));
    // A size-0 view starting past the head, which the list sees as free room at its front.
    return QStringList(QArrayDataPointer<QString>(data, start, 0));
}

void *largeAllocate(std::size_t Bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::size_t huge = kHuge;
    if (Bytes >= huge) {
        // Mapped larger, then trimmed to the boundaries.
        const std::size_t size = (Bytes + huge - 1) & ~(huge - 1);
        void *map = ::mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::bad_alloc();
        const auto at = reinterpret_cast<std::uintptr_t>(map);
        const auto aligned = alignUp(at);
        if (aligned > at)
            ::munmap(map, aligned - at);
        // E.g. a map 0.5 MiB past a boundary: 1.5 MiB of head is cut, and 6 - 1.5 - 4 = 0.5 MiB of
        // tail.
        if (const std::size_t tail = at + size + huge - (aligned + size))
            ::munmap(reinterpret_cast<void *>(aligned + size), tail);
        ::madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE); // advice only
        return reinterpret_cast<void *>(aligned);
    }
#endif
    return ::operator new(Bytes);
}

void largeFree(void *Data, std::size_t Bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    if (Bytes >= kHuge) {
        ::munmap(Data, (Bytes + kHuge - 1) & ~(kHuge - 1));
        return;
    }
#endif
    ::operator delete(Data);
}

void adviseHugePages(void *Data, std::size_t Bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (Bytes < 2 * huge)
        return;
    // from rounds up and to rounds down, so only whole huge pages inside the range are advised;
    // e.g. Data at 1 MiB and 5 MiB long gives 2 MiB to 6 MiB.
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
