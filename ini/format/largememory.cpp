/*
 * Hands out and releases large memory blocks. At a huge page and above, where MADV_HUGEPAGE
 * exists, a block is an anonymous mapping trimmed to huge-page boundaries and advised for huge
 * pages; smaller ones come from the heap. largeFree must get the Bytes the block was taken with,
 * because that size alone picks between munmap and operator delete. hugePageStart and
 * adviseHugePages only advise ranges of memory already held.
 */
#include "ini/format/largememory.h"

#include <cstdint>
#include <new>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace kestrane::ini {
namespace {
constexpr std::uintptr_t kHuge = kHugePage;

std::uintptr_t alignUp(std::uintptr_t At)
{
    return (At + kHuge - 1) & ~(kHuge - 1);
}

#ifdef MADV_HUGEPAGE
// Anonymous memory for Bytes (at least a huge page) in whole huge pages on their
// boundaries, marked for huge pages; nullptr when there is none.
void *mapHuge(std::size_t Bytes, int Flags) noexcept
{
    // Mapped larger, then trimmed to the boundaries.
    const std::size_t size = (Bytes + kHuge - 1) & ~(kHuge - 1);
    // One huge page more than needed is mapped so that an aligned start always fits. For example,
    // 4 MiB mapped at 1 MiB past a boundary takes 6 MiB, then 1 MiB is unmapped at the front and 1
    // MiB at the back.
    void *map = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | Flags, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(map);
    const auto aligned = alignUp(at);
    if (aligned > at)
        ::munmap(map, aligned - at);
    // The tail is a huge page minus the head, so it is zero when the mapping already came aligned.
    if (const std::size_t tail = at + size + kHuge - (aligned + size))
        ::munmap(reinterpret_cast<void *>(aligned + size), tail);
    ::madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE); // advice only
    return reinterpret_cast<void *>(aligned);
}
#endif

} // namespace

char *hugePageStart(char *Data, std::size_t Bytes, std::size_t Element) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(Data);
    // The distance to the next boundary is rounded up to whole Elements so the start stays on an
    // element; Data 1 byte before a boundary with Element 16 gives a skip of 16.
    const std::size_t skip = (alignUp(address) - address + Element - 1) / Element * Element;
    char *start = Data + skip;
    const auto from = alignUp(address), to = alignUp(reinterpret_cast<std::uintptr_t>(start) + Bytes);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
    return start;
}

void *largeAllocate(std::size_t Bytes)
{
#ifdef MADV_HUGEPAGE
    if (Bytes >= kHugePage) {
        if (void *map = mapHuge(Bytes, 0))
            return map;
        // Fails with bad_alloc here rather than falling back to the heap.
        throw std::bad_alloc();
    }
#endif
    return ::operator new(Bytes);
}

void *largeReserve(std::size_t Bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    if (Bytes >= kHugePage)
        return mapHuge(Bytes, MAP_NORESERVE);
#endif
    return ::operator new(Bytes, std::nothrow);
}

void largeFree(void *Data, std::size_t Bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    if (Bytes >= kHugePage) {
        ::munmap(Data, (Bytes + kHugePage - 1) & ~(kHugePage - 1));
        return;
    }
#endif
    ::operator delete(Data);
}

void adviseHugePages(void *Data, std::size_t Bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    if (Bytes < 2 * kHuge)
        return;
    // The start is rounded up and the end down, so only whole huge pages inside the range are
    // advised.
    const auto from = (reinterpret_cast<std::uintptr_t>(Data) + kHuge - 1) & ~(kHuge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(Data) + Bytes) & ~(kHuge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(Data);
    Q_UNUSED(Bytes);
#endif
}

} // namespace kestrane::ini
