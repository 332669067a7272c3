/*
 * Keeps the values set in one section, keyed by where each value starts, as NewValue entries in
 * FValues. While values arrive in rising valStart order, FOrdered stays true and lookups halve the
 * sorted vector. Once the order breaks, up to 8 values are scanned one by one, and beyond that
 * FSlots indexes them as an open-addressing table with linear probing, holding 1-based positions
 * in FValues with 0 marking a free slot. ordered() sorts FValues back into order and drops FSlots,
 * so a later unordered set() builds the index afresh.
 */
#include "platform/ini/sectionstate.h"

#include <algorithm>

namespace kestrane::ini {

size_t NewValueTable::slotOf(qsizetype ValStart) const noexcept
{
    const quint64 h = quint64(ValStart) * 0x9E3779B97F4A7C15ULL;
    // Mixes ValStart by a multiply and keeps the high 32 bits, masked to the table size; the mask
    // is only correct while FSlots.size() is a power of two.
    return size_t(h >> 32) & (FSlots.size() - 1);
}

qsizetype NewValueTable::indexOf(qsizetype ValStart) const noexcept
{
    // Values set in order (a save in file order) need no index: past the last is new,
    // and the rest are found by halving.
    if (FValues.empty() || (FOrdered && ValStart > FValues.back().valStart))
        return -1;
    if (FOrdered) {
        const auto it = std::lower_bound(FValues.cbegin(), FValues.cend(), ValStart,
                                         [](const NewValue &V, qsizetype At) { return V.valStart < At; });
        return it != FValues.cend() && it->valStart == ValStart ? qsizetype(it - FValues.cbegin()) : -1;
    }
    if (FValues.size() <= 8) { // a few: no index
        for (size_t k = 0; k < FValues.size(); ++k) {
            if (FValues[k].valStart == ValStart)
                return qsizetype(k);
        }
        return -1;
    }
    // Probing stops at the first free slot, which rebuild() keeps reachable by holding the table
    // at most half full.
    for (size_t i = slotOf(ValStart); FSlots[i] != 0; i = (i + 1) & (FSlots.size() - 1)) {
        if (FValues[FSlots[i] - 1].valStart == ValStart)
            return qsizetype(FSlots[i] - 1);
    }
    return -1;
}

const NewValue *NewValueTable::find(qsizetype ValStart) const noexcept
{
    const qsizetype k = indexOf(ValStart);
    return k < 0 ? nullptr : &FValues[size_t(k)];
}

void NewValueTable::set(const NewValue &Value)
{
    if (const qsizetype k = indexOf(Value.valStart); k >= 0) {
        FValues[size_t(k)] = Value;
        return;
    }
    const bool wasOrdered = FOrdered;
    // Order holds only for a strictly larger valStart; an equal one was already replaced above, so
    // FValues never holds duplicates.
    FOrdered = FOrdered && (FValues.empty() || FValues.back().valStart < Value.valStart);
    FValues.push_back(Value);
    if (FOrdered || FValues.size() <= 8)
        return;
    // Rebuilds when the order just broke (FSlots empty) or the table passed half full; e.g. at 9
    // values room becomes 64, and at 33 values 4 * 33 = 132 gives 256.
    if (wasOrdered || FSlots.size() < 2 * FValues.size()) {
        size_t room = 64;
        while (room < 4 * FValues.size())
            room *= 2;
        rebuild(room);
        return;
    }
    size_t i = slotOf(Value.valStart);
    while (FSlots[i] != 0)
        i = (i + 1) & (FSlots.size() - 1);
    // Stores the 1-based position of the value just pushed, so 0 keeps meaning free.
    FSlots[i] = quint32(FValues.size());
}

void NewValueTable::rebuild(size_t Slots) const
{
    // At most half full, so that every probe ends at a free slot.
    Q_ASSERT((Slots & (Slots - 1)) == 0 && Slots >= 2 * FValues.size());
    FSlots.assign(Slots, 0);
    for (size_t k = 0; k < FValues.size(); ++k) {
        size_t i = slotOf(FValues[k].valStart);
        while (FSlots[i] != 0)
            i = (i + 1) & (Slots - 1);
        FSlots[i] = quint32(k + 1);
    }
}

const LargeVector<NewValue> &NewValueTable::ordered() const
{
    if (!FOrdered) {
        // Sorts in a const method, so FValues, FOrdered and FSlots must be mutable; callers
        // holding indexes from before lose them.
        std::sort(FValues.begin(), FValues.end(),
                  [](const NewValue &A, const NewValue &B) { return A.valStart < B.valStart; });
        FOrdered = true;
        FSlots = {}; // in order again: found by halving
    }
    return FValues;
}

// Explicitly instantiates the allocator for SectionData::KeySlot here.
template struct LargeAllocator<SectionData::KeySlot>;

} // namespace kestrane::ini
