/*
 * Keeps new values by their body offset valStart in one array: while sets arrive with rising
 * starts it stays sorted and look-ups halve it, and once a start comes out of order up to eight
 * values are scanned and more go through an open-addressing hash index. ordered sorts the array
 * again and drops the index.
 */
#include "ini/format/sectionstate.h"

#include <algorithm>

namespace kestrane::ini {

quint32 NewValueTable::hashOf(qsizetype ValStart) noexcept
{
    return quint32((quint64(ValStart) * 0x9E3779B97F4A7C15ULL) >> 32);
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
    // A free slot has value 0, so a miss yields -1.
    const ValueSlot &slot =
        FIndex.probe(hashOf(ValStart), [&](const ValueSlot &S) { return FValues[S.value - 1].valStart == ValStart; });
    return qsizetype(slot.value) - 1;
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
    // Rising strictly: an equal start was already replaced above.
    FOrdered = FOrdered && (FValues.empty() || FValues.back().valStart < Value.valStart);
    FValues.push_back(Value);
    if (FOrdered || FValues.size() <= 8)
        return;
    // The index is rebuilt from every value when the array has just left order or FIndex cannot
    // hold them all; otherwise only the new value is probed in.
    if (wasOrdered || !FIndex.holds(FValues.size())) {
        reindex(2 * FValues.size()); // room to grow before the next
        return;
    }
    // The probe rejects every slot, so it stops at a free one; slots store the index plus one.
    FIndex.probe(hashOf(Value.valStart), [](const ValueSlot &) { return false; }).value = quint32(FValues.size());
}

void NewValueTable::reindex(size_t Room) const
{
    FIndex.reset(Room);
    for (size_t k = 0; k < FValues.size(); ++k)
        FIndex.probe(hashOf(FValues[k].valStart), [](const ValueSlot &) { return false; }).value = quint32(k + 1);
}

const LargeVector<NewValue> &NewValueTable::ordered() const
{
    if (!FOrdered) {
        // Sorting moves values, so the index's positions no longer match and it is cleared.
        std::sort(FValues.begin(), FValues.end(),
                  [](const NewValue &A, const NewValue &B) { return A.valStart < B.valStart; });
        FOrdered = true;
        FIndex.clear(); // in order again: found by halving
    }
    return FValues;
}

template struct LargeAllocator<SectionData::KeySlot>;

} // namespace kestrane::ini
