// How the engine asks for large memory: one huge-page size and one policy. Arrays of
// megabytes are filled once and read in passes, where a page fault every 4 KiB costs
// more than the filling (tens of microseconds each on a VM): blocks of 2 MiB and more
// come from anonymous memory on 2 MiB boundaries, marked for huge pages.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace kestrane::ini {

// The huge page the policy is built around.
inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

// The room, in bytes, that a growing array of Current bytes takes next when it needs
// Wanted: twice Current, at least Smallest, while small; past an eighth of a huge page,
// whole huge pages at once, since every step between would fault in and copy fresh
// memory again.
[[nodiscard]] constexpr std::size_t grownBytes(std::size_t Current, std::size_t Wanted, std::size_t Smallest) noexcept
{
    const std::size_t room = std::max({Current * 2, Wanted, Smallest});
    return room > kHugePage / 8 ? (room + kHugePage - 1) & ~(kHugePage - 1) : room;
}

// Asks for huge pages for [Data, Data + Bytes), memory not touched yet: a fault per
// 2 MiB instead of per 4 KiB. Advice only; small ranges are left alone.
void adviseHugePages(void *Data, std::size_t Bytes) noexcept;

// Memory for large arrays: blocks of 2 MiB and more are anonymous memory on 2 MiB
// boundaries, in whole 2 MiB steps, marked for huge pages, so that no part of them faults
// in 4 KiB pages; smaller ones come from the heap. largeFree takes the same Bytes.
[[nodiscard]] void *largeAllocate(std::size_t Bytes);
// The same, but not reserved up front (a page costs only once written), and nullptr
// instead of a throw when there is none: room for a file's bytes, of which a streamed
// file fills only what calls touch.
[[nodiscard]] void *largeReserve(std::size_t Bytes) noexcept;
void largeFree(void *Data, std::size_t Bytes) noexcept;

// Where in an allocation at Data an array of Bytes starts, Element-sized steps from
// Data, so that it lies in whole huge pages, which are asked for; the allocation must
// hold Bytes + 2 * kHugePage.
[[nodiscard]] char *hugePageStart(char *Data, std::size_t Bytes, std::size_t Element) noexcept;

// Allocator of the engine's large arrays (entries, tables, header blocks): blocks of
// 2 MB and more come from anonymous memory marked for huge pages where the system has
// them, so that filling them costs few page faults; smaller ones from the heap.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() noexcept = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U> &) noexcept
    {
    }
    [[nodiscard]] T *allocate(size_t Count) { return static_cast<T *>(largeAllocate(Count * sizeof(T))); }
    void deallocate(T *Data, size_t Count) noexcept { largeFree(Data, Count * sizeof(T)); }
    template <class U>
    bool operator==(const LargeAllocator<U> &) const noexcept
    {
        return true;
    }
};
template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// Items appended and never moved, in blocks that grow as one array would (grownBytes)
// from a few hundred bytes to 2 MiB and then stay at 2 MiB, on huge pages: a log of a million edits is never copied
// as it grows and faults once per 2 MiB, where a 4 KiB fault costs tens of microseconds
// on a VM. Room is taken, filled, then kept:
//
//     char *at = log.room(most);
//     log.commit(fill(at));      // at stays where it is
template <class T>
class AppendOnly {
public:
    // Room for Count items in a row, to be filled and then kept by commit(Used), Used at
    // most Count; until then the room is not kept.
    [[nodiscard]] T *room(qsizetype Count)
    {
        if (FBlocks.empty() || FBlocks.back().room - FBlocks.back().used < Count) {
            // None past a huge page, unless one room needs it.
            const std::size_t last = FBlocks.empty() ? 0 : std::size_t(FBlocks.back().room) * sizeof(T);
            open(grownBytes(std::min(last, kHugePage / 2), std::size_t(Count) * sizeof(T), kFirstBytes));
        }
        return FBlocks.back().data.get() + FBlocks.back().used;
    }
    void commit(qsizetype Used) noexcept
    {
        Q_ASSERT(!FBlocks.empty() && FBlocks.back().room - FBlocks.back().used >= Used);
        FBlocks.back().used += Used;
    }
    // Each(First, Last) for the items of each block, in order: what one room() held
    // lies in one block.
    template <class Function>
    void forEachBlock(Function &&Each) const
    {
        for (const Block &b : FBlocks)
            Each(static_cast<const T *>(b.data.get()), static_cast<const T *>(b.data.get() + b.used));
    }

private:
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kFirstBytes = 512;
    struct Free {
        std::size_t bytes;
        void operator()(T *Data) const noexcept { largeFree(Data, bytes); }
    };
    struct Block {
        std::unique_ptr<T[], Free> data;
        qsizetype used, room;
    };
    void open(std::size_t Bytes)
    {
        const std::size_t wholeElements = Bytes / sizeof(T) * sizeof(T);
        FBlocks.push_back(
            {std::unique_ptr<T[], Free>(static_cast<T *>(largeAllocate(wholeElements)), Free{wholeElements}), 0,
             qsizetype(wholeElements / sizeof(T))});
    }

    std::vector<Block> FBlocks;
};

} // namespace kestrane::ini
