// The engine's hash tables (sections by name, a section's keys by name, new values by
// place): open addressing with linear probing over a power-of-two array of slots, and
// one load rule, at most two thirds full.
#pragma once

#include "ini/format/largememory.h"

#include <QtGlobal>

#include <cstddef>

namespace kestrane::ini {

// Slots for Count entries: a power of two, at most two thirds full.
[[nodiscard]] constexpr size_t tableSlots(size_t Count) noexcept
{
    size_t size = 16;
    while (size < Count + Count / 2 + 2)
        size *= 2;
    return size;
}

// Slot is trivially copyable; a slot made by Slot{} is free, and free() says so.
template <class Slot>
class OpenTable {
public:
    [[nodiscard]] bool empty() const noexcept { return FSlots.empty(); }
    // Room for Count entries, every slot free.
    void reset(size_t Count) { FSlots.assign(tableSlots(Count), Slot{}); }
    void clear() noexcept { FSlots = {}; }
    // Whether Count entries keep to the load rule in the slots there are.
    [[nodiscard]] bool holds(size_t Count) const noexcept { return tableSlots(Count) <= FSlots.size(); }
    // The probe of Hash: the first slot Takes(slot) accepts, else the free slot that ends
    // it, where an entry of Hash goes.
    template <class Takes>
    [[nodiscard]] Slot &probe(quint32 Hash, Takes &&Accepts)
    {
        const size_t mask = FSlots.size() - 1;
        for (size_t at = Hash & mask;; at = (at + 1) & mask) {
            Slot &slot = FSlots[at];
            if (slot.free() || Accepts(const_cast<const Slot &>(slot)))
                return slot;
        }
    }
    // Asks the memory for Hash's first slot ahead of its probe.
    void prefetch(quint32 Hash) const noexcept
    {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(&FSlots[Hash & (FSlots.size() - 1)]);
#else
        Q_UNUSED(Hash);
#endif
    }

private:
    LargeVector<Slot> FSlots;
};

} // namespace kestrane::ini
