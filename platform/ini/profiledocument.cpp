// The document: the steps of ProfileDocumentPrivate and the public calls over them.
//
//   Folding and hashing   names of the body compared with names asked for
//   The body              the constructors, the header index's names, loading the
//                         sections of a body in pieces, copying its bytes out
//   Finding sections      the section table and findSection / addSection
//   Entries and keys      a section's entries, its key table and findKey
//   Text                  the codec in force, decoding and encoding
//   The document          the public calls, serialize last
#include "platform/ini/profiledocument.h"
#include "platform/ini/profiledocument_p.h"
#include "platform/ini/bytescan.h"
#include "platform/ini/lineformat.h"
#include "platform/ini/stringblock.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kestrane::ini {
namespace {

bool isAscii(const char *Data, qsizetype Size) { return asciiPrefix(Data, Size) == Size; }

// How many headers ahead a pass over every name asks for the name's bytes: the names
// lie far apart in the body, and each read would otherwise wait for memory.
constexpr qsizetype kNamesAhead = 16;

// Text this long is decoded into memory of its own asked to come in huge pages.
constexpr qsizetype kLargeText = qsizetype(1) << 20;

// Room for Count strings; a large list's array comes in huge pages.
void reserveList(QStringList &List, qsizetype Count)
{
    List = listWithRoom(Count);
}

void narrowAscii(char *Out, QStringView Text)
{
    for (qsizetype i = 0; i < Text.size(); ++i)
        Out[i] = static_cast<char>(Text[i].unicode());
}

// Slots for Count names: at most two thirds full.
size_t tableSize(size_t Count)
{
    size_t size = 16;
    while (size < Count + Count / 2 + 2)
        size *= 2;
    return size;
}

qsizetype slotKey(qint32 Slot) { return Slot > 0 ? Slot - 1 : Slot; }

} // namespace

// Remembers the last byte written, so that added lines can start on a line of their
// own, and gathers small pieces into blocks: a save of many edits makes few writes.
class TrackingSink {
public:
    explicit TrackingSink(BodyTarget &Out) : FOut(Out) {}
    // Where the bytes go past this sink, once flushed.
    [[nodiscard]] BodyTarget &target() noexcept { return FOut; }

    bool write(const char *Data, qsizetype Size)
    {
        if (Size <= 0)
            return true;
        FLast = Data[Size - 1];
        FAny = true;
        if (Size >= kBlock)
            return flush() && FOut.write(Data, Size);
        if (FBuffer.size() + Size > kBlock && !flush())
            return false;
        FBuffer.append(Data, Size);
        return true;
    }
    bool write(const QByteArray &Bytes) { return write(Bytes.constData(), Bytes.size()); }
    // Bytes ending in Last went out past this sink, after all it was given.
    void copied(char Last)
    {
        Q_ASSERT(FBuffer.isEmpty());
        FLast = Last;
        FAny = true;
    }
    bool startLine(const QByteArray &Eol)
    {
        return !FAny || isLineBreak(FLast) ? true : write(Eol);
    }
    bool flush()
    {
        if (FBuffer.isEmpty())
            return true;
        const bool ok = FOut.write(FBuffer.constData(), FBuffer.size());
        FBuffer.clear();
        return ok;
    }

private:
    static constexpr qsizetype kBlock = 64 * 1024;
    BodyTarget &FOut;
    QByteArray FBuffer;
    char FLast = '\n';
    bool FAny = false;
};

template struct LargeAllocator<ProfileDocumentPrivate::SectionSlot>;

// ---- Folding and hashing -------------------------------------------------------------

QString ProfileDocumentPrivate::foldedBytes(QByteArrayView Bytes) const
{
    QString out(Bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < Bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(Bytes[i]);
        if (c >= 0x80)
            return decodeText(codec(), Bytes.data(), Bytes.size()).toCaseFolded();
        d[i] = QChar(FoldHash::foldAscii(c));
    }
    return out;
}

quint32 ProfileDocumentPrivate::hashBytes(QByteArrayView Bytes) const
{
    if (const auto h = FoldHash::ofAscii(Bytes))
        return *h;
    return FoldHash::ofFolded(foldedBytes(Bytes));
}

bool ProfileDocumentPrivate::sameName(QByteArrayView Bytes, QStringView Folded) const
{
    if (isAscii(Bytes.data(), Bytes.size())) {
        if (Bytes.size() != Folded.size())
            return false;
        for (qsizetype i = 0; i < Bytes.size(); ++i) {
            if (FoldHash::foldAscii(static_cast<unsigned char>(Bytes[i])) != Folded[i].unicode())
                return false;
        }
        return true;
    }
    return foldedBytes(Bytes) == Folded;
}

bool ProfileDocumentPrivate::sameNameAs(QByteArrayView Bytes, QStringView Name) const
{
    // Both ASCII, the common case: letter by letter. Other text folds first (a few
    // letters beyond ASCII fold to ASCII ones, such as the Kelvin sign).
    if (isAscii(Bytes.data(), Bytes.size()) && isAsciiText(Name)) {
        if (Bytes.size() != Name.size())
            return false;
        for (qsizetype i = 0; i < Bytes.size(); ++i) {
            if (FoldHash::foldAscii(static_cast<unsigned char>(Bytes[i])) != FoldHash::foldAscii(Name[i].unicode()))
                return false;
        }
        return true;
    }
    return sameName(Bytes, foldName(Name));
}

bool ProfileDocumentPrivate::valueEquals(const SectionData &S, const FoundKey &K, QStringView Value) const
{
    const auto bytes = rawValue(S, K);
    if (!bytes)
        return false; // a bare line: no value equals it
    const QByteArrayView raw = *bytes;
    qsizetype from = 0, to = raw.size();
    trimRange(raw.data(), from, to);
    unquoteRange(raw.data(), from, to);
    const QByteArrayView text = raw.sliced(from, to - from);
    // A unit of text takes one to four bytes in every codec here: lengths that cannot
    // match need no decoding, so a huge value is not decoded to meet a short one.
    if (Value.size() > text.size() || text.size() > 4 * Value.size())
        return false;
    if (isAscii(text.data(), text.size()) && isAsciiText(Value)) {
        if (text.size() != Value.size())
            return false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (char16_t(static_cast<unsigned char>(text[i])) != Value[i].unicode())
                return false;
        }
        return true;
    }
    return decodeBytes(text.data(), text.size()) == Value;
}

// ---- The body: its headers, their names, and its bytes in and out --------------------

ProfileDocumentPrivate::ProfileDocumentPrivate(const char *Body, qsizetype Size, BodyCodec Codec)
    : FBody(Body), FSize(Size), FCodec(Codec)
{
    scanHeaders();
}

ProfileDocumentPrivate::ProfileDocumentPrivate(const char *Body, qsizetype Size, BodyCodec Codec,
                                               BodyScanState &&Scan, BodySource &Source)
    : FBody(Body), FSize(Size), FSource(&Source), FNames(std::move(Scan.names)),
      FEol(std::move(Scan.eol)), FCodec(Codec), FHeaders(std::move(Scan.headers)),
      FNameUnits(Scan.nameUnits)
{
    Q_ASSERT(!Scan.failed && (Scan.done || (!Scan.openHeader && Scan.offset == Size)));
    if (Scan.utf8) // it saw every byte: a scan that checks never stops early
        FResolved = Scan.utf8->finish() ? BodyCodec::Utf8 : BodyCodec::Windows1252;
}

void ProfileDocumentPrivate::scanHeaders()
{
    FHeaders.push({0, 0, 0}); // the lines before the first header
    qsizetype pos = 0;
    while (pos < FSize) {
        // Headers are rare: look only at each "[", and keep those that open a line.
        const void *hit = std::memchr(FBody + pos, '[', static_cast<size_t>(FSize - pos));
        if (!hit)
            break;
        const qsizetype bracket = static_cast<const char *>(hit) - FBody;
        qsizetype lineStart = bracket;
        while (lineStart > 0 && isBlank(FBody[lineStart - 1]))
            --lineStart;
        if (lineStart > 0 && !isLineBreak(FBody[lineStart - 1])) {
            pos = bracket + 1;
            continue;
        }
        qsizetype end = bracket + 1, close = -1;
        bool content = true; // a NUL ends the line's content
        for (; end < FSize && !isLineBreak(FBody[end]); ++end) {
            if (FBody[end] == '\0')
                content = false;
            else if (content && FBody[end] == ']')
                close = end;
        }
        pos = nextLine(FBody, end, FSize);
        if (close < 0)
            continue;
        qsizetype nameStart = bracket + 1, nameEnd = close;
        trimRange(FBody, nameStart, nameEnd);
        const qsizetype from = nameStart - lineStart, size = nameEnd - nameStart;
        if (from >= qsizetype(HeaderRecord::kWide) || size >= qsizetype(HeaderRecord::kWide))
            FHeaders.push({lineStart, HeaderRecord::kWide, 0});
        else
            FHeaders.push({lineStart, quint32(from), quint32(size)});
        FNameUnits += size + 1;
    }
}

qsizetype ProfileDocumentPrivate::lineStart(qsizetype Index) const
{
    return FHeaders[Index].line;
}

void ProfileDocumentPrivate::prefetchName(qsizetype Index) const noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    if (Index < headerCount()) {
        const HeaderRecord &h = FHeaders[Index];
        if (FSource)
            __builtin_prefetch(FNames.data() + h.nameFrom);
        else
            __builtin_prefetch(FBody + h.line + (h.nameFrom != HeaderRecord::kWide ? h.nameFrom : 0));
    }
#else
    Q_UNUSED(Index);
#endif
}

std::pair<qsizetype, qsizetype> ProfileDocumentPrivate::nameRange(qsizetype Index) const
{
    const HeaderRecord &h = FHeaders[Index];
    if (h.nameFrom != HeaderRecord::kWide) {
        const qsizetype from = h.line + qsizetype(h.nameFrom);
        return {from, from + qsizetype(h.nameSize)};
    }
    // Found again from the line, as scanHeaders found it.
    qsizetype from = h.line;
    while (FBody[from] != '[')
        ++from;
    qsizetype to = -1;
    for (qsizetype i = ++from; i < FSize && !isLineBreak(FBody[i]) && FBody[i] != '\0'; ++i) {
        if (FBody[i] == ']')
            to = i;
    }
    trimRange(FBody, from, to);
    return {from, to};
}

QByteArrayView ProfileDocumentPrivate::nameBytes(qsizetype Index) const
{
    if (FSource) {
        const HeaderRecord &h = FHeaders[Index];
        return QByteArrayView(FNames.data() + h.nameFrom, qsizetype(h.nameSize));
    }
    const auto [from, to] = nameRange(Index);
    return QByteArrayView(FBody + from, to - from);
}

qsizetype ProfileDocumentPrivate::bodyStart(qsizetype Index) const
{
    if (Index == 0)
        return 0;
    // A header's line holds no line break before its name's end.
    qsizetype end = FSource ? lineStart(Index) : nameRange(Index).second;
    while (end < FSize && !isLineBreak(FBody[end]))
        ++end;
    return nextLine(FBody, end, FSize);
}

qsizetype ProfileDocumentPrivate::bodyEnd(qsizetype Index) const
{
    return Index + 1 < headerCount() ? FHeaders[Index + 1].line : FSize;
}

QString ProfileDocumentPrivate::sectionName(qsizetype Index) const
{
    if (Index >= headerCount())
        return FTouched.at(Index).newName;
    const QByteArrayView name = nameBytes(Index);
    return decodeBytes(name.data(), name.size());
}

bool ProfileDocumentPrivate::isErased(qsizetype Index) const
{
    if (FErasedCount == 0)
        return false;
    const auto it = FTouched.find(Index);
    return it != FTouched.end() && it->second.erased;
}

SectionData &ProfileDocumentPrivate::touch(qsizetype Index)
{
    SectionData &s = FTouched[Index];
    if (FSource && !s.loaded && Index < headerCount()) {
        load(Index);
        s.loaded = true;
    }
    return s;
}

void ProfileDocumentPrivate::load(qsizetype Index)
{
    const qsizetype from = lineStart(Index), to = bodyEnd(Index);
    if (from == to)
        return;
    if (!FSource->load(from, to))
        throw BodyChanged{};
    FLoaded[from] = to;
    // The bytes must still be the section that was scanned: its header, and the line
    // break that the next header follows. The source checked the file's version; this
    // also catches a rewrite within one tick of the clock.
    if (Index + 1 < headerCount() && !isLineBreak(FBody[to - 1]))
        throw BodyChanged{};
    if (Index == 0)
        return;
    qsizetype bracket = from;
    while (bracket < to && isBlank(FBody[bracket]))
        ++bracket;
    if (bracket == to || FBody[bracket] != '[')
        throw BodyChanged{};
    const qsizetype end = lineEndFrom(FBody, bracket + 1, to);
    const auto name = headerName(FBody + bracket + 1, end - bracket - 1);
    if (!name
        || QByteArrayView(FBody + bracket + 1 + name->first, name->second - name->first) != nameBytes(Index))
        throw BodyChanged{};
}

bool ProfileDocumentPrivate::copyBody(qsizetype From, qsizetype To, TrackingSink &Out) const
{
    if (!FSource)
        return Out.write(FBody + From, To - From);
    qsizetype pos = From;
    while (pos < To) {
        auto next = FLoaded.upper_bound(pos);
        if (next != FLoaded.begin()) {
            const auto loaded = std::prev(next);
            if (pos < loaded->second) {
                const qsizetype end = std::min(To, loaded->second);
                if (!Out.write(FBody + pos, end - pos))
                    return false;
                pos = end;
                continue;
            }
        }
        const qsizetype end = next == FLoaded.end() ? To : std::min(To, next->first);
        if (!Out.flush())
            return false;
        const std::optional<char> last = FSource->copyTo(pos, end, Out.target());
        if (!last)
            return false;
        Out.copied(*last);
        pos = end;
    }
    return true;
}

// ---- Finding sections ------------------------------------------------------------------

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
    FSectionSlots.assign(tableSize(size_t(total)), {});
    const size_t mask = FSectionSlots.size() - 1;
    for (qsizetype i = 0; i < total; ++i) {
        prefetchName(i + kNamesAhead);
        if (isErased(i))
            continue;
        const quint32 hash = sectionHash(i);
        QString folded; // built only when another name has the same hash
        size_t at = hash & mask;
        bool listed = false;
        for (; FSectionSlots[at].section != 0 && !listed; at = (at + 1) & mask) {
            if (FSectionSlots[at].hash != hash)
                continue;
            if (folded.isNull())
                folded = i >= headerCount() ? foldName(FTouched.at(i).newName) : foldedBytes(nameBytes(i));
            listed = sameSection(qsizetype(FSectionSlots[at].section) - 1, folded);
        }
        if (!listed) // the first of equal names is the one that counts
            FSectionSlots[at] = {quint32(i + 1), hash};
    }
    FTableBuilt = true;
}

std::optional<qsizetype> ProfileDocumentPrivate::findSection(QStringView Name, SectionName How)
{
    // No section's name has blanks around it: such a name, taken as given, names none.
    if (How == SectionName::AsGiven && trimmedName(Name).size() != Name.size())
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
        const size_t mask = FSectionSlots.size() - 1;
        for (size_t at = hash & mask; FSectionSlots[at].section != 0; at = (at + 1) & mask) {
            const qsizetype i = qsizetype(FSectionSlots[at].section) - 1;
            if (FSectionSlots[at].hash == hash && sameSection(i, wanted)) {
                found = i;
                break;
            }
        }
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

qsizetype ProfileDocumentPrivate::addSection(QStringView Name)
{
    const qsizetype index = headerCount() + FAddedCount++;
    SectionData &s = FTouched[index];
    s.newName = Name.toString();
    s.parsed = true;
    // A name is added only when no live section has it: it goes into the table as is,
    // or the table is made anew, larger, at the next look-up.
    if (FTableBuilt && tableSize(size_t(headerCount() + FAddedCount)) <= FSectionSlots.size()) {
        const quint32 hash = sectionHash(index);
        const size_t mask = FSectionSlots.size() - 1;
        size_t at = hash & mask;
        while (FSectionSlots[at].section != 0)
            at = (at + 1) & mask;
        FSectionSlots[at] = {quint32(index + 1), hash};
    } else {
        FTableBuilt = false;
    }
    return index;
}

// ---- Entries and keys ------------------------------------------------------------------

void ProfileDocumentPrivate::parseEntries(qsizetype Index, SectionData &S) const
{
    if (S.parsed)
        return;
    S.parsed = true;
    const qsizetype from = bodyStart(Index), to = bodyEnd(Index);
    S.entries.reserve(size_t((to - from) / 20)); // most lines are longer: rarely grows
    S.insertAt = scanEntries(FBody, from, to, [&](const Entry &E) {
        S.entries.push_back(E);
        return true;
    });
}

qsizetype ProfileDocumentPrivate::insertionPoint(qsizetype Index, SectionData &S) const
{
    if (S.insertAt < 0)
        S.insertAt = scanEntries(FBody, bodyStart(Index), bodyEnd(Index), [](const Entry &) { return true; });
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
    if (tableSize(size_t(S.keyCount + 1)) > S.keySlots.size()) {
        // Grow, and place every key again; the first of equal keys stays first. Only
        // a line added after the table was built grows it (buildKeys makes room for
        // all), so every other key precedes it.
        Q_ASSERT(Key == -qsizetype(S.added.size()));
        S.keySlots.assign(tableSize(size_t(S.keyCount + 1)) * 2, {});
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
    const size_t mask = S.keySlots.size() - 1;
    size_t i = hash & mask;
    QString folded; // built only when another key has the same hash
    for (; S.keySlots[i].key != 0; i = (i + 1) & mask) {
        if (S.keySlots[i].hash != hash)
            continue;
        if (folded.isNull())
            folded = foldedBytes(bytes);
        const qsizetype listed = slotKey(S.keySlots[i].key);
        if (sameName(keyBytes(S, listed), folded))
            return listed;
    }
    S.keySlots[i] = {qint32(Key >= 0 ? Key + 1 : Key), hash};
    ++S.keyCount;
    return Key;
}

void ProfileDocumentPrivate::buildKeys(qsizetype Index, SectionData &S) const
{
    if (S.keysBuilt)
        return;
    parseEntries(Index, S);
    S.keysBuilt = true;
    S.keySlots.assign(tableSize(S.entries.size() + S.added.size()), {});
    S.isRepeat.assign(S.entries.size(), false);
    // The hashes first, in one pass; then each slot is fetched a few keys ahead of its
    // insert, so that a table larger than the caches is not waited on key by key.
    constexpr qsizetype ahead = 16;
    const qsizetype count = qsizetype(S.entries.size());
    LargeVector<quint32> hashes(S.entries.size());
    for (qsizetype i = 0; i < count; ++i)
        hashes[size_t(i)] = hashBytes(keyBytes(S, i));
    const size_t mask = S.keySlots.size() - 1;
    for (qsizetype i = 0; i < count; ++i) {
#if defined(__GNUC__) || defined(__clang__)
        if (i + ahead < count)
            __builtin_prefetch(&S.keySlots[hashes[size_t(i + ahead)] & mask]);
#endif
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

std::optional<FoundKey> ProfileDocumentPrivate::findKey(qsizetype Index, SectionData &S,
                                                        QStringView Key) const
{
    const QStringView key = trimmedName(Key);
    if (S.keysBuilt) {
        const qsizetype next = S.lastFound + 1;
        if (next < qsizetype(S.entries.size()) && !S.isRepeat[size_t(next)]) {
            const Entry &e = S.entries[size_t(next)];
            if (sameNameAs(QByteArrayView(FBody + e.keyStart, e.keyEnd - e.keyStart), key)) {
                S.lastFound = next;
                return FoundKey{e, -1};
            }
        }
    }
    const QString name = foldName(key);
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
            if (const qsizetype end = scanEntries(FBody, bodyStart(Index), bodyEnd(Index), match); end >= 0)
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
    const size_t mask = S.keySlots.size() - 1;
    for (size_t i = hash & mask; S.keySlots[i].key != 0; i = (i + 1) & mask) {
        if (S.keySlots[i].hash != hash)
            continue;
        const qsizetype k = slotKey(S.keySlots[i].key);
        if (!sameName(keyBytes(S, k), name))
            continue;
        if (k < 0)
            return FoundKey{{}, -k - 1};
        S.lastFound = k;
        return FoundKey{S.entries[size_t(k)], -1};
    }
    return std::nullopt;
}

std::optional<QByteArrayView> ProfileDocumentPrivate::rawValue(const SectionData &S, const Entry &E) const
{
    if (!S.newValues.empty()) {
        if (const NewValue *v = S.newValues.find(E.valStart)) {
            const QByteArrayView raw = S.raw(*v);
            return E.bare() ? raw.sliced(1) : raw;
        }
    }
    if (E.bare())
        return std::nullopt;
    return QByteArrayView(FBody + E.valStart, E.valEnd - E.valStart);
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

// ---- Text --------------------------------------------------------------------------------

BodyCodec ProfileDocumentPrivate::codec() const
{
    // Whether a file without a mark is UTF-8 takes a look at all of it: done only
    // when text that is not ASCII has to be decoded or encoded, where it matters.
    // Over a source, that look is another pass over the file.
    if (!FResolved && FCodec == BodyCodec::Utf8OrWindows1252 && FSource) {
        const std::optional<bool> utf8 = FSource->isUtf8();
        if (!utf8)
            throw BodyChanged{};
        FResolved = *utf8 ? BodyCodec::Utf8 : BodyCodec::Windows1252;
    }
    if (!FResolved)
        FResolved = FCodec != BodyCodec::Utf8OrWindows1252 ? FCodec
                    : isValidUtf8(FBody, FSize)          ? BodyCodec::Utf8
                                                         : BodyCodec::Windows1252;
    return *FResolved;
}

QString ProfileDocumentPrivate::decodeBytes(const char *Data, qsizetype Size) const
{
    if (Size >= kLargeText) {
        // A value of megabytes: decoded once, into memory faulted in huge pages.
        QString text(Size + 4, Qt::Uninitialized);
        adviseHugePages(text.data(), size_t(text.size()) * sizeof(QChar));
        text.resize(decodeInto(Data, Size, reinterpret_cast<char16_t *>(text.data())));
        return text;
    }
    if (isAscii(Data, Size))
        return QString::fromLatin1(Data, Size);
    return decodeText(codec(), Data, Size);
}

qsizetype ProfileDocumentPrivate::decodeInto(const char *Data, qsizetype Size, char16_t *Out) const
{
    const qsizetype ascii = widenAsciiPrefix(Data, Size, Out);
    if (ascii == Size)
        return Size;
    return ascii + ::kestrane::ini::decodeInto(codec(), Data + ascii, Size - ascii, Out + ascii);
}

std::optional<QByteArray> ProfileDocumentPrivate::encode(QStringView Text, char32_t *BadChar) const
{
    if (isAsciiText(Text))
        return Text.toLatin1();
    return encodeText(codec(), Text, BadChar);
}

QString ProfileDocumentPrivate::readValue(const char *Raw, qsizetype Size) const
{
    qsizetype from = 0, to = Size;
    trimRange(Raw, from, to);
    unquoteRange(Raw, from, to);
    return decodeBytes(Raw + from, to - from);
}

QByteArray ProfileDocumentPrivate::lineBreak() const
{
    if (FSource)
        return FEol;
    const char *end = FBody + FSize;
    for (const char *p = FBody; p < end; ++p) {
        if (*p == '\n')
            return QByteArrayLiteral("\n");
        if (*p == '\r')
            return (p + 1 < end && p[1] == '\n') ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\r");
    }
    return QByteArrayLiteral("\n");
}

// ---- Line edits and the outline ----------------------------------------------------------

void ProfileDocumentPrivate::replaceBytes(SectionData &S, qsizetype From, qsizetype To, QByteArrayView With) const
{
    char *raw = nullptr;
    if (!With.isEmpty()) {
        raw = S.rawValues.room(With.size());
        std::memcpy(raw, With.data(), size_t(With.size()));
        S.rawValues.commit(With.size());
    }
    S.newValues.set({From, To, raw, With.size()});
}

void ProfileDocumentPrivate::entriesChanged(qsizetype Index, SectionData &S) const
{
    S.keysBuilt = false;
    S.keySlots.clear();
    S.keyCount = 0;
    S.repeats.clear();
    S.isRepeat.clear();
    S.lastFound = -1;
    if (Index >= headerCount())
        return;
    const qsizetype stop = bodyEnd(Index);
    S.insertAt = bodyStart(Index);
    S.filledTo = -1;
    for (const Entry &e : S.entries) {
        const qsizetype end = nextLine(FBody, lineEndFrom(FBody, e.valEnd, stop), stop);
        if (!e.bare())
            S.insertAt = end;
        else if (S.newValues.find(e.valStart))
            S.filledTo = end;
    }
}

KeyLineResult ProfileDocumentPrivate::editKeyLine(KeyLineEdit Edit, qsizetype Index, SectionData &S, QStringView Key)
{
    parseEntries(Index, S);
    const auto found = findKey(Index, S, Key);
    if (Edit == KeyLineEdit::Uncomment) {
        if (found)
            return KeyLineResult::Unchanged;
        if (!uncomment(Index, S, foldName(trimmedName(Key))))
            return KeyLineResult::NoKey;
    } else if (!found) {
        return KeyLineResult::NoKey;
    } else if (found->added >= 0) {
        if (Edit == KeyLineEdit::Delete)
            S.added.erase(S.added.begin() + found->added);
        else
            S.added[size_t(found->added)].commented = true;
    } else {
        const Entry e = found->entry;
        const auto at = std::lower_bound(S.entries.begin(), S.entries.end(), e.keyStart,
                                         [](const Entry &E, qsizetype K) { return E.keyStart < K; });
        Q_ASSERT(at != S.entries.end() && at->keyStart == e.keyStart);
        const qsizetype from = bodyStart(Index), stop = bodyEnd(Index);
        qsizetype line = e.keyStart;
        while (line > from && !isLineBreak(FBody[line - 1]))
            --line;
        const auto change = S.lineChanges.find(line);
        if (Edit == KeyLineEdit::Delete) {
            replaceBytes(S, line, nextLine(FBody, lineEndFrom(FBody, e.valEnd, stop), stop), {});
            S.lineChanges[line] = {LineChange::Deleted, line};
        } else if (change != S.lineChanges.end() && change->second.kind == LineChange::Uncommented) {
            // Commented again: the mark this document took away comes back.
            replaceBytes(S, change->second.at, change->second.at, {});
            S.lineChanges.erase(change);
        } else {
            // Right before the key: the line keeps its indentation, and the mark is
            // where the eye reads the key.
            replaceBytes(S, e.keyStart, e.keyStart, ";");
            S.lineChanges[line] = {LineChange::Commented, e.keyStart};
        }
        S.entries.erase(at);
    }
    entriesChanged(Index, S);
    FModified = true;
    return KeyLineResult::Done;
}

bool ProfileDocumentPrivate::uncomment(qsizetype Index, SectionData &S, QStringView Folded)
{
    // The first line in file order: body lines before the insertion point, the lines
    // this document added, then the body lines after them.
    qsizetype added = -1;
    for (qsizetype j = 0; j < qsizetype(S.added.size()) && added < 0; ++j) {
        if (S.added[size_t(j)].commented && sameName(S.added[size_t(j)].key, Folded))
            added = j;
    }
    const qsizetype insertAt = Index < headerCount() ? insertionPoint(Index, S) : 0;
    const qsizetype stop = Index < headerCount() ? bodyEnd(Index) : 0;
    for (qsizetype line = Index < headerCount() ? bodyStart(Index) : 0; line < stop;) {
        if (added >= 0 && line >= insertAt)
            break;
        const qsizetype end = lineEndFrom(FBody, line, stop), next = nextLine(FBody, end, stop);
        const auto change = S.lineChanges.find(line);
        qsizetype textAt = -1, mark = -1; // where the entry's text begins; the body's mark
        if (change == S.lineChanges.end()) {
            qsizetype first = line;
            while (first < end && isBlank(FBody[first]))
                ++first;
            if (first < end && (FBody[first] == ';' || FBody[first] == '#'))
                textAt = (mark = first) + 1;
        } else if (change->second.kind == LineChange::Commented) {
            textAt = change->second.at;
        }
        std::optional<Entry> entry;
        if (textAt >= 0) {
            scanEntries(FBody, textAt, end, [&](const Entry &E) {
                if (!E.bare())
                    entry = E;
                return false;
            });
        }
        if (entry && sameName(QByteArrayView(FBody + entry->keyStart, entry->keyEnd - entry->keyStart), Folded)) {
            if (mark >= 0) {
                replaceBytes(S, mark, mark + 1, {});
                S.lineChanges[line] = {LineChange::Uncommented, mark};
            } else {
                replaceBytes(S, textAt, textAt, {}); // the mark this document put in goes
                S.lineChanges.erase(change);
            }
            const auto at = std::lower_bound(S.entries.begin(), S.entries.end(), entry->keyStart,
                                             [](const Entry &E, qsizetype K) { return E.keyStart < K; });
            S.entries.insert(at, *entry);
            return true;
        }
        line = next;
    }
    if (added < 0)
        return false;
    S.added[size_t(added)].commented = false;
    return true;
}

DocumentOutline ProfileDocumentPrivate::outlineOfBody() const
{
    DocumentOutline outline;
    // A character is one byte in Windows-1252 and its lead byte in UTF-8.
    const bool multiByte = codec() != BodyCodec::Windows1252;
    qsizetype line = 1, lineAt = 0, counted = 0;
    auto place = [&](qsizetype At) {
        for (qsizetype i = counted; i < At; ++i) {
            const char c = FBody[i];
            if (c == '\n' || (c == '\r' && !(i + 1 < FSize && FBody[i + 1] == '\n'))) {
                ++line;
                lineAt = i + 1;
            }
        }
        counted = At;
        qsizetype chars = 0;
        for (qsizetype i = lineAt; i < At; ++i)
            chars += !multiByte || (quint8(FBody[i]) & 0xC0) != 0x80;
        return std::pair{line, chars + 1};
    };
    QHash<QString, qsizetype> headerCopies, keyCopies;
    for (qsizetype i = 0; i < headerCount(); ++i) {
        QString section;
        if (i > 0) {
            section = sectionName(i);
            qsizetype bracket = lineStart(i);
            while (FBody[bracket] != '[')
                ++bracket;
            const auto [at, column] = place(bracket);
            outline.headers.push_back({section, at, column, ++headerCopies[foldName(section)]});
        }
        keyCopies.clear();
        scanEntries(FBody, bodyStart(i), bodyEnd(i), [&](const Entry &E) {
            if (E.bare())
                return true;
            QString key = decode(E.keyStart, E.keyEnd);
            const qsizetype copy = ++keyCopies[foldName(key)];
            const auto [at, column] = place(E.keyStart);
            outline.entries.push_back(
                {section, std::move(key), readValue(FBody + E.valStart, E.valEnd - E.valStart), at, column, copy});
            return true;
        });
    }
    return outline;
}

// ---- The document ------------------------------------------------------------------------

using SectionName = ProfileDocumentPrivate::SectionName;

ProfileDocument::ProfileDocument(const char *Body, qsizetype Size, BodyCodec Codec)
    : FState(std::make_unique<ProfileDocumentPrivate>(Body, Size, Codec))
{
}

ProfileDocument::ProfileDocument(const char *Body, qsizetype Size, BodyCodec Codec, BodyScan &&Scan,
                                 BodySource &Source)
    : FState(std::make_unique<ProfileDocumentPrivate>(Body, Size, Codec, std::move(*Scan.FState), Source))
{
}

ProfileDocument::~ProfileDocument() = default;

bool ProfileDocument::isModified() const noexcept { return FState->FModified; }

BodyCodec ProfileDocument::codec() const { return FState->codec(); }

QStringList ProfileDocument::sectionNames() const
{
    const ProfileDocumentPrivate &d = *FState;
    QStringList names;
    reserveList(names, d.headerCount() - 1);
    StringBlock block(d.nameUnits());
    for (qsizetype i = 1; i < d.headerCount(); ++i) {
        d.prefetchName(i + kNamesAhead);
        const QByteArrayView name = d.nameBytes(i);
        if (!name.isEmpty() && !d.isErased(i)) {
            char16_t *at = block.room(name.size() + 4);
            names.append(block.take(at + d.decodeInto(name.data(), name.size(), at)));
        }
    }
    for (auto it = d.FTouched.lower_bound(d.headerCount()); it != d.FTouched.end(); ++it) {
        if (!it->second.erased && !it->second.newName.isEmpty())
            names.append(it->second.newName);
    }
    return names;
}

QStringList ProfileDocument::keyNames(QStringView Section)
{
    ProfileDocumentPrivate &d = *FState;
    QStringList keys;
    const auto index = d.findSection(Section, SectionName::AsGiven);
    if (!index)
        return keys;
    SectionData &s = d.touch(*index);
    d.parseEntries(*index, s);
    reserveList(keys, qsizetype(s.entries.size() + s.added.size()));
    qsizetype units = 0;
    for (const Entry &e : s.entries)
        units += e.keyEnd - e.keyStart + 1;
    StringBlock block(units + 4);
    for (const Entry &e : s.entries) {
        if (e.bare())
            continue; // a key without a value is not listed
        char16_t *at = block.room(e.keyEnd - e.keyStart + 4);
        keys.append(block.take(at + d.decodeInto(d.FBody + e.keyStart, e.keyEnd - e.keyStart, at)));
    }
    for (const AddedLine &a : s.added) {
        if (!a.commented)
            keys.append(d.decodeBytes(a.key.constData(), a.key.size()));
    }
    return keys;
}

QStringList ProfileDocument::sectionValues(QStringView Section)
{
    ProfileDocumentPrivate &d = *FState;
    QStringList lines;
    const auto index = d.findSection(Section, SectionName::AsGiven);
    if (!index)
        return lines;
    SectionData &s = d.touch(*index);
    d.buildKeys(*index, s);
    reserveList(lines, qsizetype(s.entries.size() + s.added.size()));
    const char *body = d.FBody;
    qsizetype units = 0;
    for (const Entry &e : s.entries)
        units += e.keyEnd - e.keyStart + e.valEnd - e.valStart + 2;
    StringBlock block(units + 8);
    auto repeat = s.repeats.cbegin();
    for (qsizetype i = 0; i < qsizetype(s.entries.size()); ++i) {
        const Entry &e = s.entries[size_t(i)];
        if (e.bare()) { // a key without a value is not listed
            if (repeat != s.repeats.cend() && repeat->first == i)
                ++repeat;
            continue;
        }
        // A key that stands twice reads, both times, as its first entry does.
        if (repeat != s.repeats.cend() && repeat->first == i) {
            lines.append(d.decode(e.keyStart, e.keyEnd) + u'='
                         + d.bodyEntryValue(s, s.entries[size_t(repeat->second)]));
            ++repeat;
            continue;
        }
        if (!s.newValues.empty() && s.newValues.find(e.valStart)) {
            lines.append(d.decode(e.keyStart, e.keyEnd) + u'=' + d.bodyEntryValue(s, e));
            continue;
        }
        // The hot path of opening a large section: every line in the one block.
        qsizetype from = e.valStart, to = e.valEnd;
        unquoteRange(body, from, to);
        char16_t *at = block.room(e.keyEnd - e.keyStart + 1 + to - from + 8);
        char16_t *end = at + d.decodeInto(body + e.keyStart, e.keyEnd - e.keyStart, at);
        *end++ = u'=';
        end += d.decodeInto(body + from, to - from, end);
        lines.append(block.take(end));
    }
    for (const AddedLine &a : s.added) {
        if (a.commented)
            continue;
        lines.append(d.decodeBytes(a.key.constData(), a.key.size()) + u'='
                     + d.readValue(a.value.constData(), a.value.size()));
    }
    return lines;
}

std::optional<ProfileDocumentPrivate::KeyInSection> ProfileDocumentPrivate::findValue(QStringView Section,
                                                                                    QStringView Key)
{
    const auto index = findSection(Section, SectionName::Trimmed);
    if (!index)
        return std::nullopt;
    SectionData &s = touch(*index);
    const auto k = findKey(*index, s, Key);
    if (!k || !rawValue(s, *k))
        return std::nullopt;
    return KeyInSection{&s, *k};
}

std::optional<QByteArrayView> ProfileDocumentPrivate::rawValue(const SectionData &S, const FoundKey &K) const
{
    if (K.added >= 0)
        return QByteArrayView(S.added[size_t(K.added)].value);
    return rawValue(S, K.entry);
}

std::optional<QString> ProfileDocument::value(QStringView Section, QStringView Key)
{
    ProfileDocumentPrivate &d = *FState;
    const auto found = d.findValue(Section, Key);
    if (!found)
        return std::nullopt;
    return d.entryValue(*found->section, found->key);
}

std::optional<char> ProfileDocument::valueQuote(QStringView Section, QStringView Key)
{
    ProfileDocumentPrivate &d = *FState;
    const auto found = d.findValue(Section, Key);
    if (!found)
        return std::nullopt;
    const QByteArrayView raw = *d.rawValue(*found->section, found->key);
    qsizetype from = 0, to = raw.size();
    trimRange(raw.data(), from, to);
    const qsizetype outer = to - from;
    unquoteRange(raw.data(), from, to);
    if (to - from == outer)
        return std::nullopt;
    return raw[from - 1];
}

EditStatus ProfileDocument::writeString(QStringView Section, QStringView Key, QStringView Value,
                                        char32_t *BadChar)
{
    ProfileDocumentPrivate &d = *FState;
    const QStringView section = trimmedName(Section), key = trimmedName(Key);
    if (checkText(section) != TextProblem::None)
        return EditStatus::BadSection;
    if (checkText(key) != TextProblem::None)
        return EditStatus::BadKey;
    if (checkText(Value) != TextProblem::None)
        return EditStatus::BadValue;
    // ASCII, the common case, is stored as it is, without a copy of its own.
    const bool asciiValue = isAsciiText(Value);
    std::optional<QByteArray> value;
    if (!asciiValue) {
        value = d.encode(Value, BadChar);
        if (!value)
            return EditStatus::Unencodable;
    }

    auto index = d.findSection(section, SectionName::Trimmed);
    if (index) {
        SectionData &s = d.touch(*index);
        if (const auto k = d.findKey(*index, s, key)) {
            // Equal to what a read yields: leave the line as it is, quotes and all.
            if (d.valueEquals(s, *k, Value))
                return EditStatus::Ok;
            if (key.startsWith(u'[') && Value.contains(u']'))
                return EditStatus::BracketValue;
            if (k->added >= 0) {
                s.added[size_t(k->added)].value = asciiValue ? Value.toLatin1() : std::move(*value);
            } else {
                const qsizetype lead = k->entry.bare() ? 1 : 0; // a bare line gains its "="
                const qsizetype size = lead + (asciiValue ? Value.size() : value->size());
                char *raw = s.rawValues.room(size);
                raw[0] = '=';
                if (asciiValue)
                    narrowAscii(raw + lead, Value);
                else
                    std::memcpy(raw + lead, value->constData(), size_t(size - lead));
                s.rawValues.commit(size);
                if (s.parsed)
                    s.newValues.reserve(s.entries.size()); // at most one an entry
                s.newValues.set({k->entry.valStart, k->entry.valEnd, raw, size});
                if (lead) {
                    const qsizetype stop = d.bodyEnd(*index);
                    s.filledTo = std::max(s.filledTo, nextLine(d.FBody, lineEndFrom(d.FBody, k->entry.keyEnd, stop), stop));
                }
            }
            d.FModified = true;
            return EditStatus::Ok;
        }
    }

    // A new line: its key must read back as the same key.
    if (checkNewKey(key) != TextProblem::None)
        return EditStatus::BadKey;
    auto keyText = d.encode(key, BadChar);
    if (!keyText)
        return EditStatus::Unencodable;
    if (!index) {
        if (!d.encode(section, BadChar))
            return EditStatus::Unencodable;
        index = d.addSection(section);
    }
    SectionData &s = d.touch(*index);
    s.added.push_back({std::move(*keyText), asciiValue ? Value.toLatin1() : std::move(*value)});
    if (s.keysBuilt)
        d.insertKey(s, -qsizetype(s.added.size()));
    d.FModified = true;
    return EditStatus::Ok;
}

void ProfileDocument::eraseSection(QStringView Section)
{
    ProfileDocumentPrivate &d = *FState;
    const auto index = d.findSection(Section, SectionName::AsGiven);
    if (!index)
        return;
    SectionData &s = d.touch(*index);
    const bool inBody = *index < d.headerCount();
    // What the erase removes: from the header to the end of the last entry's line.
    const qsizetype end = inBody ? d.insertionPoint(*index, s) : 0;
    s.erased = true;
    ++d.FErasedCount;
    d.FTableBuilt = false;
    d.FLastIndex = -1;
    const bool removesText = inBody && (*index != 0 || end > 0);
    if (removesText || !s.added.empty())
        d.FModified = true;
}

KeyLineResult ProfileDocument::editKeyLine(KeyLineEdit Edit, QStringView Section, QStringView Key)
{
    ProfileDocumentPrivate &d = *FState;
    const auto index = d.findSection(Section, SectionName::Trimmed);
    if (!index)
        return KeyLineResult::NoSection;
    return d.editKeyLine(Edit, *index, d.touch(*index), Key);
}

bool ProfileDocument::hasSection(QStringView Section)
{
    return FState->findSection(Section, SectionName::Trimmed).has_value();
}

DocumentOutline ProfileDocument::outline()
{
    const ProfileDocumentPrivate &d = *FState;
    if (!d.FModified && !d.FSource)
        return d.outlineOfBody();
    // Edited, or not all in memory: the outline of the bytes a save would write.
    QByteArray bytes;
    ByteArrayTarget out(bytes);
    if (!serialize(out))
        throw BodyChanged{};
    return ProfileDocumentPrivate(bytes.constData(), bytes.size(), d.codec()).outlineOfBody();
}

bool ProfileDocument::serialize(BodyTarget &Out) const
{
    const ProfileDocumentPrivate &d = *FState;
    TrackingSink out(Out);
    const QByteArray eol = d.lineBreak();
    auto writeAdded = [&](const std::vector<AddedLine> &Lines) {
        if (Lines.empty())
            return true;
        QByteArray text;
        for (const AddedLine &a : Lines)
            text += (a.commented ? ";" : "") + a.key + '=' + a.value + eol;
        return out.startLine(eol) && out.write(text);
    };

    qsizetype pos = 0;
    auto copyTo = [&](qsizetype To) {
        // Edits are kept in file order and each lies past the one before.
        Q_ASSERT(To >= pos && To <= d.FSize);
        const bool ok = d.copyBody(pos, To, out);
        pos = To;
        return ok;
    };
    for (auto &[index, s] : d.FTouched) {
        if (index >= d.headerCount())
            break;
        // An erased section goes from its header to the end of its last entry's line;
        // its line edits past that still count. Added lines go at the insertion point,
        // before any edit from there on.
        if (s.erased) {
            if (!copyTo(d.lineStart(index)))
                return false;
            pos = d.insertionPoint(index, s);
        }
        const qsizetype insertAt = s.erased || s.added.empty() ? -1 : d.insertionPoint(index, s);
        bool addedOut = insertAt < 0;
        for (const NewValue &v : s.newValues.ordered()) {
            const qsizetype valStart = v.valStart;
            if (valStart < pos)
                continue; // in a line deleted since, or erased with its section
            if (!addedOut && valStart >= insertAt) {
                if (!copyTo(insertAt) || !writeAdded(s.added))
                    return false;
                addedOut = true;
            }
            const QByteArrayView raw = s.raw(v);
            if (!copyTo(valStart) || !out.write(raw.data(), raw.size()))
                return false;
            pos = v.valEnd;
        }
        if (!addedOut) {
            if (!copyTo(insertAt) || !writeAdded(s.added))
                return false;
        }
    }
    if (!copyTo(d.FSize))
        return false;

    for (auto it = d.FTouched.lower_bound(d.headerCount()); it != d.FTouched.end(); ++it) {
        const SectionData &s = it->second;
        if (s.erased)
            continue;
        const QByteArray header = '[' + *d.encode(s.newName, nullptr) + ']' + eol;
        if (!out.startLine(eol) || !out.write(header) || !writeAdded(s.added))
            return false;
    }
    // Bytes streamed from a source count only if they were the version scanned.
    if (d.FSource && !d.FSource->unchanged())
        return false;
    return out.flush();
}

} // namespace kestrane::ini
