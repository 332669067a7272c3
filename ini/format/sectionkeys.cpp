// A section's entries and keys: parsing its lines, its key table, findKey, and the
// values entries read as.
#include "ini/format/profiledocument_p.h"
#include "ini/format/lineformat.h"
#include "ini/format/profilerules.h"

#include <algorithm>

namespace kestrane::ini {
namespace {

qsizetype slotKey(qint32 Slot)
{
    return Slot > 0 ? Slot - 1 : Slot;
}

} // namespace

void ProfileDocumentPrivate::parseEntries(qsizetype Index, SectionData &S) const
{
    if (S.parsed)
        return;
    S.parsed = true;
    const qsizetype from = bodyStart(Index), to = bodyEnd(Index);
    S.entries.reserve(size_t((to - from) / 20)); // most lines are longer: rarely grows
    S.insertAt = scanEntries(FBody, from, to, FRules.inlineComments, [&](const Entry &E) {
        S.entries.push_back(E);
        return true;
    });
}

qsizetype ProfileDocumentPrivate::insertionPoint(qsizetype Index, SectionData &S) const
{
    if (S.insertAt < 0)
        S.insertAt = scanEntries(FBody, bodyStart(Index), bodyEnd(Index), FRules.inlineComments,
                                 [](const Entry &) { return true; });
    // A bare line that a write filled is an entry now: lines are added after it.
    return std::max(S.insertAt, S.filledTo);
}

QByteArrayView ProfileDocumentPrivate::keyBytes(const SectionData &S, qsizetype Key) const
{
    if (Key < 0)
        return S.added[size_t(-Key - 1)].key;
    const Entry &e = S.entries[size_t(Key)];
    return QByteArrayView(FBody + e.keyStart, e.keyEnd - e.keyStart);
}

qsizetype ProfileDocumentPrivate::insertKey(SectionData &S, qsizetype Key, std::optional<quint32> Hash) const
{
    if (!S.keySlots.holds(size_t(S.keyCount + 1))) {
        // Grow, and place every key again; the first of equal keys stays first. Only
        // a line added after the table was built grows it (buildKeys makes room for
        // all), so every other key precedes it.
        Q_ASSERT(Key == -qsizetype(S.added.size()));
        S.keySlots.reset(2 * size_t(S.keyCount + 1)); // room to grow before the next
        S.keyCount = 0;
        for (qsizetype i = 0; i < qsizetype(S.entries.size()); ++i)
            insertKey(S, i);
        for (qsizetype j = 0; j + 1 < qsizetype(S.added.size()); ++j) {
            if (!S.added[size_t(j)].commented)
                insertKey(S, -j - 1);
        }
    }
    const QByteArrayView bytes = keyBytes(S, Key);
    const quint32 hash = Hash ? *Hash : hashBytes(bytes);
    QString folded; // built only when another key has the same hash
    SectionData::KeySlot &slot = S.keySlots.probe(hash, [&](const SectionData::KeySlot &K) {
        if (K.hash != hash)
            return false;
        if (folded.isNull())
            folded = foldedBytes(bytes);
        return sameName(keyBytes(S, slotKey(K.key)), folded);
    });
    if (!slot.free())
        return slotKey(slot.key);
    slot = {qint32(Key >= 0 ? Key + 1 : Key), hash};
    ++S.keyCount;
    return Key;
}

void ProfileDocumentPrivate::buildKeys(qsizetype Index, SectionData &S) const
{
    if (S.keysBuilt)
        return;
    parseEntries(Index, S);
    S.keysBuilt = true;
    S.keySlots.reset(S.entries.size() + S.added.size());
    S.isRepeat.assign(S.entries.size(), false);
    // The hashes first, in one pass; then each slot is fetched a few keys ahead of its
    // insert, so that a table larger than the caches is not waited on key by key.
    constexpr qsizetype kAhead = 16;
    const qsizetype count = qsizetype(S.entries.size());
    LargeVector<quint32> hashes(S.entries.size());
    for (qsizetype i = 0; i < count; ++i)
        hashes[size_t(i)] = hashBytes(keyBytes(S, i));
    for (qsizetype i = 0; i < count; ++i) {
        if (i + kAhead < count)
            S.keySlots.prefetch(hashes[size_t(i + kAhead)]);
        if (const qsizetype first = insertKey(S, i, hashes[size_t(i)]); first != i) {
            S.repeats.emplace_back(i, first);
            S.isRepeat[size_t(i)] = true;
        }
    }
    for (qsizetype j = 0; j < qsizetype(S.added.size()); ++j) {
        if (!S.added[size_t(j)].commented)
            insertKey(S, -j - 1);
    }
}

std::optional<FoundKey> ProfileDocumentPrivate::findKey(qsizetype Index, SectionData &S, QStringView Key) const
{
    const QStringView trimmedKey = trimmedName(Key);
    if (S.keysBuilt) {
        const qsizetype next = S.lastFound + 1;
        if (next < qsizetype(S.entries.size()) && !S.isRepeat[size_t(next)]) {
            const Entry &e = S.entries[size_t(next)];
            if (sameNameAs(QByteArrayView(FBody + e.keyStart, e.keyEnd - e.keyStart), trimmedKey)) {
                S.lastFound = next;
                return FoundKey{e, -1};
            }
        }
    }
    const QString name = foldName(trimmedKey);
    if (!S.keysBuilt && S.lookups++ == 0) {
        // One look-up reads the section's lines in place, up to the key.
        std::optional<FoundKey> found;
        auto match = [&](const Entry &E) {
            if (!sameName(QByteArrayView(FBody + E.keyStart, E.keyEnd - E.keyStart), name))
                return true;
            found = FoundKey{E, -1};
            return false;
        };
        if (S.parsed) {
            for (const Entry &e : S.entries) {
                if (!match(e))
                    break;
            }
        } else if (Index < headerCount()) {
            if (const qsizetype end =
                    scanEntries(FBody, bodyStart(Index), bodyEnd(Index), FRules.inlineComments, match);
                end >= 0)
                S.insertAt = end;
        }
        for (qsizetype j = 0; !found && j < qsizetype(S.added.size()); ++j) {
            if (!S.added[size_t(j)].commented && sameName(S.added[size_t(j)].key, name))
                found = FoundKey{{}, j};
        }
        return found;
    }
    buildKeys(Index, S);
    const quint32 hash = FoldHash::ofFolded(name);
    const SectionData::KeySlot &slot = S.keySlots.probe(hash, [&](const SectionData::KeySlot &K) {
        return K.hash == hash && sameName(keyBytes(S, slotKey(K.key)), name);
    });
    if (slot.free())
        return std::nullopt;
    const qsizetype k = slotKey(slot.key);
    if (k < 0)
        return FoundKey{{}, -k - 1};
    S.lastFound = k;
    return FoundKey{S.entries[size_t(k)], -1};
}

std::optional<FoundKey> ProfileDocumentPrivate::findLaterKey(qsizetype Index, SectionData &S, QStringView Key,
                                                             qsizetype Copy) const
{
    if (Copy < 1)
        return std::nullopt;
    // Counted as the outline counts them: the entries with a value, in file order.
    parseEntries(Index, S);
    const QString name = foldName(trimmedName(Key));
    qsizetype seen = 0;
    for (const Entry &e : S.entries) {
        if (hasValue(S, e) && sameName(QByteArrayView(FBody + e.keyStart, e.keyEnd - e.keyStart), name)
            && ++seen == Copy)
            return FoundKey{e, -1};
    }
    return std::nullopt;
}

QString ProfileDocumentPrivate::bodyEntryValue(const SectionData &S, const Entry &E) const
{
    const auto raw = rawValue(S, E);
    return raw ? readValue(raw->data(), raw->size()) : QString();
}

QString ProfileDocumentPrivate::entryValue(const SectionData &S, const FoundKey &K) const
{
    if (K.added >= 0) {
        const AddedLine &a = S.added[size_t(K.added)];
        return readValue(a.value.constData(), a.value.size());
    }
    return bodyEntryValue(S, K.entry);
}

std::optional<ProfileDocumentPrivate::KeyInSection> ProfileDocumentPrivate::findValue(QStringView Section,
                                                                                      QStringView Key, Copy Which)
{
    const auto index = findSectionCopy(Section, Naming::ForKeys, Which.section);
    if (!index)
        return std::nullopt;
    SectionData &s = touch(*index);
    const auto k = findKeyCopy(*index, s, Key, Which.key);
    if (!k || !rawValue(s, *k))
        return std::nullopt;
    return KeyInSection{&s, *k};
}

} // namespace kestrane::ini
