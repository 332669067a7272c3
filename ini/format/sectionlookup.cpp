// Finding sections by name: a scan for the first look-up, then the section table;
// adding a section.
#include "ini/format/profiledocument_p.h"
#include "ini/format/profilerules.h"

namespace kestrane::ini {

template struct LargeAllocator<ProfileDocumentPrivate::SectionSlot>;

bool ProfileDocumentPrivate::sameSection(qsizetype Index, QStringView Folded) const
{
    if (Index >= headerCount())
        return foldName(FTouched.at(Index).newName) == Folded;
    return sameName(nameBytes(Index), Folded);
}

quint32 ProfileDocumentPrivate::sectionHash(qsizetype Index) const
{
    if (Index >= headerCount())
        return FoldHash::ofFolded(foldName(FTouched.at(Index).newName));
    return hashBytes(nameBytes(Index));
}

void ProfileDocumentPrivate::buildSectionTable()
{
    const qsizetype total = headerCount() + FAddedCount;
    if (total >= qsizetype(0xFFFFFFFFu))
        return; // beyond what a slot holds: look-ups keep scanning
    FSectionSlots.reset(size_t(total));
    for (qsizetype i = 0; i < total; ++i) {
        prefetchName(i + kNamesAhead);
        if (isErased(i))
            continue;
        const quint32 hash = sectionHash(i);
        QString folded; // built only when another name has the same hash
        SectionSlot &slot = FSectionSlots.probe(hash, [&](const SectionSlot &S) {
            if (S.hash != hash)
                return false;
            if (folded.isNull())
                folded = i >= headerCount() ? foldName(FTouched.at(i).newName) : foldedBytes(nameBytes(i));
            return sameSection(qsizetype(S.section) - 1, folded);
        });
        if (slot.free()) // the first of equal names is the one that counts
            slot = {quint32(i + 1), hash};
    }
    FTableBuilt = true;
}

std::optional<qsizetype> ProfileDocumentPrivate::findSection(QStringView Name, Naming How)
{
    // No section's name has blanks around it: such a name, taken as given, names none.
    if (How == Naming::AsGiven && trimmedName(Name).size() != Name.size())
        return std::nullopt;
    // A save writes many keys of one section: remember the last name asked for.
    if (FLastIndex >= 0 && Name == FLastName)
        return FLastIndex;
    const QString wanted = foldName(trimmedName(Name));
    std::optional<qsizetype> found;
    // One look-up (opening a section) is cheaper as a scan than building the table.
    if (!FTableBuilt && FLookups++ > 0)
        buildSectionTable();
    if (FTableBuilt) {
        const quint32 hash = FoldHash::ofFolded(wanted);
        const SectionSlot &slot = FSectionSlots.probe(hash, [&](const SectionSlot &S) {
            return S.hash == hash && sameSection(qsizetype(S.section) - 1, wanted);
        });
        if (!slot.free())
            found = qsizetype(slot.section) - 1;
    } else {
        const qsizetype total = headerCount() + FAddedCount;
        for (qsizetype i = 0; i < total && !found; ++i) {
            prefetchName(i + kNamesAhead);
            if (!isErased(i) && sameSection(i, wanted))
                found = i;
        }
    }
    if (!found)
        return std::nullopt;
    FLastName = Name.toString();
    FLastIndex = *found;
    return found;
}

std::optional<qsizetype> ProfileDocumentPrivate::findLaterSection(QStringView Name, Naming How, qsizetype Copy)
{
    if (Copy < 1)
        return std::nullopt;
    if (How == Naming::AsGiven && trimmedName(Name).size() != Name.size())
        return std::nullopt;
    // A later copy is asked for rarely: a scan over every header, in file order.
    // Only named sections have later copies: the lines before the first header and
    // the headers of an empty name are no copies of one another.
    const QString wanted = foldName(trimmedName(Name));
    if (wanted.isEmpty())
        return std::nullopt;
    const qsizetype total = headerCount() + FAddedCount;
    qsizetype seen = 0;
    for (qsizetype i = 1; i < total; ++i) {
        prefetchName(i + kNamesAhead);
        if (!isErased(i) && sameSection(i, wanted) && ++seen == Copy)
            return i;
    }
    return std::nullopt;
}

qsizetype ProfileDocumentPrivate::addSection(QStringView Name, QByteArray &&Encoded)
{
    const qsizetype index = headerCount() + FAddedCount++;
    SectionData &s = FTouched[index];
    s.newName = Name.toString();
    s.newNameBytes = std::move(Encoded);
    s.parsed = true;
    // A name is added only when no live section has it: it goes into the table as is,
    // or the table is made anew, larger, at the next look-up.
    if (FTableBuilt && FSectionSlots.holds(size_t(headerCount() + FAddedCount))) {
        const quint32 hash = sectionHash(index);
        FSectionSlots.probe(hash, [](const SectionSlot &) { return false; }) = {quint32(index + 1), hash};
    } else {
        FTableBuilt = false;
    }
    return index;
}

} // namespace kestrane::ini
