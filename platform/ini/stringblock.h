// Strings built in one allocation.
//
//     StringBlock block(expectedUnits);
//     char16_t *at = block.room(n);       // room for n units and a NUL
//     names.append(block.take(at + decodedInto(at)));
//
// Each QString taken shares the block, the way QList slices share their array: a
// list of a million names costs one allocation, not a million, and the block goes
// with its last string. A string that is changed detaches as any shared QString
// does. Every string ends in a NUL, as QString::utf16() promises.
#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace kestrane::ini {

class StringBlock {
public:
    // Units: the UTF-16 units expected in all, NULs included; more only costs another
    // block.
    explicit StringBlock(qsizetype Units);
    ~StringBlock();
    StringBlock(const StringBlock &) = delete;
    StringBlock &operator=(const StringBlock &) = delete;

    // Where the next string starts, with room for Units units and its NUL.
    [[nodiscard]] char16_t *room(qsizetype Units);
    // The string from the last room() to End.
    [[nodiscard]] QString take(char16_t *End);

private:
    void open(qsizetype Units);

    QArrayData *FData = nullptr;
    char16_t *FNext = nullptr;
    char16_t *FEnd = nullptr;
};

// Asks for huge pages for [Data, Data + Bytes), memory not touched yet: a fault per
// 2 MiB instead of per 4 KiB. Advice only; small ranges are left alone.
void adviseHugePages(void *Data, std::size_t Bytes) noexcept;

// Memory for large arrays: blocks of 2 MiB and more are anonymous memory on 2 MiB
// boundaries, in whole 2 MiB steps, marked for huge pages, so that no part of them faults
// in 4 KiB pages; smaller ones come from the heap. largeFree takes the same Bytes.
[[nodiscard]] void *largeAllocate(std::size_t Bytes);
void largeFree(void *Data, std::size_t Bytes) noexcept;

// An empty list with room for Count strings. A large one's array begins at a 2 MiB
// boundary inside its allocation and ends on one, all in huge pages: the head before
// the boundary is never touched, and no part of the array faults in 4 KiB pages.
[[nodiscard]] QStringList listWithRoom(qsizetype Count);

// Items appended and never moved, in blocks that double from a few hundred bytes to
// 2 MiB and then stay at 2 MiB, on huge pages: a log of a million edits is never copied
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
            const qsizetype next = FBlocks.empty() ? kFirst : std::min(FBlocks.back().room * 2, kLargest);
            open(std::max(next, Count));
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
    static constexpr std::size_t kHuge = std::size_t(2) << 20;
    static constexpr qsizetype kFirst = qsizetype(512 / sizeof(T)), kLargest = qsizetype(kHuge / sizeof(T));
    struct Free {
        std::size_t bytes;
        void operator()(T *Data) const noexcept { largeFree(Data, bytes); }
    };
    struct Block {
        std::unique_ptr<T[], Free> data;
        qsizetype used, room;
    };
    void open(qsizetype Room)
    {
        std::size_t bytes = std::size_t(Room) * sizeof(T);
        if (bytes >= kHuge / 2)
            bytes = (bytes + kHuge - 1) & ~(kHuge - 1); // whole huge pages, all of them used
        FBlocks.push_back({std::unique_ptr<T[], Free>(static_cast<T *>(largeAllocate(bytes)), Free{bytes}), 0,
                           qsizetype(bytes / sizeof(T))});
    }

    std::vector<Block> FBlocks;
};

} // namespace kestrane::ini
