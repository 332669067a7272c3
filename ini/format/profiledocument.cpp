// The document's calls: what each public call does, serialize last, and the public
// surface that passes each on. The steps they are made of are in their own files (see
// profiledocument_p.h).
#include "ini/format/profiledocument.h"
#include "ini/format/profiledocument_p.h"
#include "ini/format/lineformat.h"
#include "ini/format/stringblock.h"
#include "ini/format/trackingsink.h"

#include <algorithm>
#include <cstring>

namespace kestrane::ini {
namespace {

// Room for Count strings; a large list's array comes in huge pages.
void reserveList(QStringList &List, qsizetype Count)
{
    // Replaces whatever List held, so it is only ever called on a list just made.
    List = listWithRoom(Count);
}

// Each UTF-16 unit becomes one byte, so Text must be ASCII (writeString checks this first) and Out
// must have room for Text.size() bytes.
void narrowAscii(char *Out, QStringView Text)
{
    for (qsizetype i = 0; i < Text.size(); ++i)
        Out[i] = static_cast<char>(Text[i].unicode());
}

} // namespace

// ---- The calls -------------------------------------------------------------------------

KeyLineResult ProfileDocumentPrivate::editKeyLine(KeyLineEdit Edit, QStringView Section, QStringView Key, Copy Which)
{
    const auto index = findSectionCopy(Section, Naming::ForKeys, Which.section);
    if (!index)
        return KeyLineResult::NoSection;
    return editKeyLine(Edit, *index, touch(*index), Key, Which.key);
}

QStringList ProfileDocumentPrivate::sectionNames() const
{
    QStringList names;
    // Index 0 is the part before the first header, which is never listed, so the headers start at
    // 1. Empty names and erased sections are skipped below, so the reserved room is an upper
    // bound.
    reserveList(names, headerCount() - 1);
    // Every name decodes into this one shared block. take() ends each string where decodeInto
    // stopped, so the extra units asked of room() stay unused.
    StringBlock block(nameUnits());
    for (qsizetype i = 1; i < headerCount(); ++i) {
        // Starts fetching a name a few headers ahead, so the loop does not wait on each header's
        // bytes in turn.
        prefetchName(i + kNamesAhead);
        const QByteArrayView name = nameBytes(i);
        if (!name.isEmpty() && !isErased(i)) {
            char16_t *at = block.room(name.size() + 4);
            names.append(block.take(at + decodeInto(name.data(), name.size(), at)));
        }
    }
    // Sections added by writes have indices from headerCount() on. They are listed after every
    // body header, in the order they were added, under the name they were given.
    for (auto it = FTouched.lower_bound(headerCount()); it != FTouched.end(); ++it) {
        if (!it->second.erased && !it->second.newName.isEmpty())
            names.append(it->second.newName);
    }
    return names;
}

QStringList ProfileDocumentPrivate::keyNames(QStringView Section, qsizetype SectionCopy)
{
    QStringList keys;
    // AsGiven, unlike a key's read: a name with blanks around it finds no section here.
    const auto index = findSectionCopy(Section, Naming::AsGiven, SectionCopy);
    if (!index)
        return keys;
    SectionData &s = touch(*index);
    // Parses the section's lines into entries; only the key ranges are needed here.
    parseEntries(*index, s);
    reserveList(keys, qsizetype(s.entries.size() + s.added.size()));
    qsizetype units = 0;
    // The block's starting size is the key bytes of every entry plus one each, bare lines
    // included.
    for (const Entry &e : s.entries)
        units += e.keyEnd - e.keyStart + 1;
    StringBlock block(units + 4);
    for (const Entry &e : s.entries) {
        if (!hasValue(s, e))
            continue; // a key without a value is not listed
        char16_t *at = block.room(e.keyEnd - e.keyStart + 4);
        keys.append(block.take(at + decodeInto(FBody + e.keyStart, e.keyEnd - e.keyStart, at)));
    }
    // Added lines come after the body's entries, as serialize writes them. Their keys are stored
    // encoded and are decoded back here.
    for (const AddedLine &a : s.added) {
        if (!a.commented)
            keys.append(decodeBytes(a.key.constData(), a.key.size()));
    }
    return keys;
}

QStringList ProfileDocumentPrivate::sectionValues(QStringView Section, qsizetype SectionCopy, bool OwnValues)
{
    QStringList lines;
    const auto index = findSectionCopy(Section, Naming::AsGiven, SectionCopy);
    if (!index)
        return lines;
    SectionData &s = touch(*index);
    // Builds the key lookup, which also fills s.repeats. These are pairs of a later entry's index
    // and the index of its key's first entry, ordered by the later index.
    buildKeys(*index, s);
    reserveList(lines, qsizetype(s.entries.size() + s.added.size()));
    const char *body = FBody;
    qsizetype units = 0;
    for (const Entry &e : s.entries)
        units += e.keyEnd - e.keyStart + e.valEnd - e.valStart + 2;
    StringBlock block(units + 8);
    // The cursor follows i. For entries a, b, A it holds (2,0), so at i = 2 the line reads "A="
    // plus entry 0's value. Every branch must step past a pair at i, even for a skipped entry, or
    // the cursor would stay behind.
    auto repeat = s.repeats.cbegin();
    for (qsizetype i = 0; i < qsizetype(s.entries.size()); ++i) {
        const Entry &e = s.entries[size_t(i)];
        if (!hasValue(s, e)) { // a key without a value is not listed
            if (repeat != s.repeats.cend() && repeat->first == i)
                ++repeat;
            continue;
        }
        // A key that stands twice reads, both times, as its first entry does.
        if (repeat != s.repeats.cend() && repeat->first == i && !OwnValues) {
            // The line keeps this entry's own key spelling; only the value comes from the first
            // entry.
            lines.append(decode(e.keyStart, e.keyEnd) + u'=' + bodyEntryValue(s, s.entries[size_t(repeat->second)]));
            ++repeat;
            continue;
        }
        if (repeat != s.repeats.cend() && repeat->first == i)
            ++repeat;
        // An entry that writeString rewrote has its new bytes in newValues, keyed by valStart,
        // while the body still holds the old value. Such an entry must not take the fast path
        // below.
        if (!s.newValues.empty() && s.newValues.find(e.valStart)) {
            lines.append(decode(e.keyStart, e.keyEnd) + u'=' + bodyEntryValue(s, e));
            continue;
        }
        // The hot path of opening a large section: every line in the one block.
        qsizetype from = e.valStart, to = e.valEnd;
        // Drops one pair of matching outer quotes, as a read does.
        unquoteRange(body, from, to);
        // Room for the key, "=", the value and a small margin; each byte decodes to at most one
        // unit here.
        char16_t *at = block.room(e.keyEnd - e.keyStart + 1 + to - from + 8);
        char16_t *end = at + decodeInto(body + e.keyStart, e.keyEnd - e.keyStart, at);
        *end++ = u'=';
        end += decodeInto(body + from, to - from, end);
        lines.append(block.take(end));
    }
    for (const AddedLine &a : s.added) {
        if (a.commented)
            continue;
        // readValue turns the stored bytes into what a read yields, as for a body value.
        lines.append(decodeBytes(a.key.constData(), a.key.size()) + u'='
                     + readValue(a.value.constData(), a.value.size()));
    }
    return lines;
}

std::optional<QString> ProfileDocumentPrivate::value(QStringView Section, QStringView Key, Copy Which)
{
    const auto found = findValue(Section, Key, Which);
    if (!found)
        return std::nullopt;
    return entryValue(*found->section, found->key);
}

std::vector<CopyValue> ProfileDocumentPrivate::values(QStringView Section, QStringView Key)
{
    std::vector<CopyValue> found;
    // Both names are trimmed and folded once, and not once per section or line.
    const QString foldedSection = foldName(trimmedName(Section)), foldedKey = foldName(trimmedName(Key));
    // Walks body sections and added sections alike, in index order, so the results come in file
    // order with new sections last.
    const qsizetype total = headerCount() + FAddedCount;
    qsizetype sectionCopy = 0;
    for (qsizetype i = 0; i < total; ++i) {
        prefetchName(i + kNamesAhead);
        if (isErased(i) || !sameSection(i, foldedSection))
            continue;
        // Counts only sections that match and are not erased. With two [s] sections that each hold
        // k, the results are (1,1) and (2,1).
        ++sectionCopy;
        SectionData &s = touch(i);
        parseEntries(i, s);
        // Restarts for each section. Body entries are counted first, then added lines; bare lines
        // and commented added lines are never copies.
        qsizetype keyCopy = 0;
        for (const Entry &e : s.entries) {
            if (hasValue(s, e) && sameName(QByteArrayView(FBody + e.keyStart, e.keyEnd - e.keyStart), foldedKey))
                found.push_back({sectionCopy, ++keyCopy, bodyEntryValue(s, e)});
        }
        for (const AddedLine &a : s.added) {
            if (!a.commented && sameName(a.key, foldedKey))
                found.push_back({sectionCopy, ++keyCopy, readValue(a.value.constData(), a.value.size())});
        }
    }
    return found;
}

std::optional<char> ProfileDocumentPrivate::valueQuote(QStringView Section, QStringView Key, Copy Which)
{
    const auto found = findValue(Section, Key, Which);
    if (!found)
        return std::nullopt;
    // The value's raw bytes, before blanks and quotes are removed.
    const QByteArrayView raw = *rawValue(*found->section, found->key);
    qsizetype from = 0, to = raw.size();
    trimRange(raw.data(), from, to);
    // The trimmed length, taken before the quotes go. For raw ` "ab" ` this is 4, and unquoting
    // leaves 2.
    const qsizetype outer = to - from;
    unquoteRange(raw.data(), from, to);
    // Unquoting left the length as it was, so there were no quotes.
    if (to - from == outer)
        return std::nullopt;
    // After unquoting, from points just past the opening quote; for the example above this gives
    // '"'.
    return raw[from - 1];
}

EditStatus ProfileDocumentPrivate::writeString(QStringView Section, QStringView Key, QStringView Value,
                                               char32_t *BadChar, Copy Which)
{
    const QStringView trimmedSection = trimmedName(Section), trimmedKey = trimmedName(Key);
    // The checks run in the order section, key, value; only the first problem found is reported.
    if (checkText(trimmedSection) != TextProblem::None)
        return EditStatus::BadSection;
    if (checkText(trimmedKey) != TextProblem::None)
        return EditStatus::BadKey;
    if (checkText(Value) != TextProblem::None)
        return EditStatus::BadValue;
    // ASCII, the common case, is stored as it is, without a copy of its own.
    const bool asciiValue = isAsciiText(Value);
    std::optional<QByteArray> encodedValue;
    if (!asciiValue) {
        encodedValue = encode(Value, BadChar);
        if (!encodedValue)
            return EditStatus::Unencodable;
    }

    auto index = findSectionCopy(trimmedSection, Naming::ForKeys, Which.section);
    // Only the first copy of a section is ever added, so a later copy that is not there cannot be
    // written.
    if (!index && Which.section != 1)
        return EditStatus::NoCopy;
    if (index) {
        SectionData &s = touch(*index);
        if (const auto k = findKeyCopy(*index, s, trimmedKey, Which.key)) {
            // Equal to what a read yields: leave the line as it is, quotes and all.
            if (valueEquals(s, *k, Value))
                return EditStatus::Ok;
            // A key that starts with "[" and a value that holds "]" would make the line read back
            // as a header.
            if (trimmedKey.startsWith(u'[') && Value.contains(u']'))
                return EditStatus::BracketValue;
            // The key was found among the added lines, so its stored value is replaced in place.
            if (k->added >= 0) {
                s.added[size_t(k->added)].value = asciiValue ? Value.toLatin1() : std::move(*encodedValue);
            } else {
                // A bare line "k" written with "v" gets lead 1 and size 2: the bytes "=v" take the
                // place of the entry's value range. When lead is 0, the value's first byte
                // overwrites the "=".
                const qsizetype lead = k->entry.bare() ? 1 : 0; // a bare line gains its "="
                const qsizetype size = lead + (asciiValue ? Value.size() : encodedValue->size());
                char *raw = s.rawValues.room(size);
                raw[0] = '=';
                if (asciiValue)
                    narrowAscii(raw + lead, Value);
                else
                    std::memcpy(raw + lead, encodedValue->constData(), size_t(size - lead));
                s.rawValues.commit(size);
                // newValues is keyed by valStart, so it holds at most one value per entry, and the
                // entry count bounds it once the entries are parsed.
                if (s.parsed)
                    s.newValues.reserve(s.entries.size()); // at most one an entry
                s.newValues.set({k->entry.valStart, k->entry.valEnd, raw, size});
                if (lead) {
                    const qsizetype stop = bodyEnd(*index);
                    // filledTo only grows: it becomes the start of the line after the one just
                    // filled, unless it already lies further on.
                    s.filledTo = std::max(s.filledTo, nextLine(FBody, lineEndFrom(FBody, k->entry.keyEnd, stop), stop));
                }
            }
            FModified = true;
            return EditStatus::Ok;
        }
    }

    // As with sections, only the first copy of a key is ever added.
    if (Which.key != 1)
        return EditStatus::NoCopy;
    // A new line: its key must read back as the same key.
    if (checkNewKey(trimmedKey) != TextProblem::None)
        return EditStatus::BadKey;
    // A new key is always encoded, even when it is ASCII.
    auto keyText = encode(trimmedKey, BadChar);
    if (!keyText)
        return EditStatus::Unencodable;
    // The section is added only once the key and the section name have both encoded. A failure
    // before this point leaves the document unchanged.
    if (!index) {
        std::optional<QByteArray> sectionText = encode(trimmedSection, BadChar);
        if (!sectionText)
            return EditStatus::Unencodable;
        index = addSection(trimmedSection, std::move(*sectionText));
    }
    SectionData &s = touch(*index);
    // In FileDialect the section's style is worked out on its first added line and then kept for
    // every later one.
    if (FRules.style == LineStyle::FileDialect && !s.style)
        s.style = addedStyle(*index, s);
    s.added.push_back({std::move(*keyText), asciiValue ? Value.toLatin1() : std::move(*encodedValue)});
    // Once the key lookup exists, the new line must enter it too. Added lines go in under negative
    // indices: the first is -1, the next -2.
    if (s.keysBuilt)
        insertKey(s, -qsizetype(s.added.size()));
    FModified = true;
    return EditStatus::Ok;
}

void ProfileDocumentPrivate::eraseSection(QStringView Section, Copy Which)
{
    // Names are taken as given: the blanks around Section are not trimmed.
    const auto index = findSectionCopy(Section, Naming::AsGiven, Which.section);
    if (!index)
        return;
    SectionData &s = touch(*index);
    // Sections added by writes have no bytes in the body, so for them nothing is cut from it.
    const bool inBody = *index < headerCount();
    // What the erase removes: from the header to the end of the last entry's line (or
    // to the next header).
    const qsizetype end = inBody ? erasedTo(*index, s) : 0;
    if (inBody)
        removedTo(s, end);
    // Index 0 is never marked erased. Its lines are cut up to end instead, and cutTo tells
    // serialize to skip body bytes up to that point.
    if (*index == 0) {
        // The lines before the first header stay a section without a name, as the file
        // read again has one: emptied, it takes later writes to that name at its place.
        if (end > 0 || !s.added.empty())
            FModified = true;
        // The entries must be parsed before the ones inside the cut can be removed. entries is
        // ordered by keyStart, which lets lower_bound find the first entry kept.
        parseEntries(0, s);
        // Bare lines past the last entry stay, as the lines they stand on do.
        s.entries.erase(s.entries.begin(),
                        std::lower_bound(s.entries.begin(), s.entries.end(), end,
                                         [](const Entry &E, qsizetype At) { return E.keyStart < At; }));
        s.added.clear();
        s.cutTo = end;
        entriesChanged(0, s);
        return;
    }
    // The section stays in FTouched, flagged as erased; lookups and listings skip it from now on.
    s.erased = true;
    ++FErasedCount;
    // The section table and the last index found could still point at this section, so both are
    // dropped.
    FTableBuilt = false;
    FLastIndex = -1;
    // Erasing an added section that has no lines changes no byte, so the document does not count
    // as modified.
    if (inBody || !s.added.empty())
        FModified = true;
}

bool ProfileDocumentPrivate::serialize(BodyTarget &Out) const
{
    TrackingSink sink(Out);
    const QByteArray eol = lineBreak();
    auto writeAdded = [&](const SectionData &S) {
        if (S.added.empty())
            return true;
        // The profile form, or the section's own dialect.
        const AddedStyle *style = S.style ? &*S.style : nullptr;
        // Uses the section's own line end when its style has one, otherwise the document's.
        const QByteArray &lineEnd = style && !style->eol.isEmpty() ? style->eol : eol;
        static const QByteArray kEquals = QByteArrayLiteral("=");
        const QByteArray &separator = style ? style->separator : kEquals;
        QByteArray text;
        for (const AddedLine &a : S.added) {
            if (style)
                text += style->indent;
            if (a.commented)
                text += a.mark;
            text += a.key + separator + a.value + lineEnd;
        }
        return sink.startLine(lineEnd) && sink.write(text);
    };

    // The body offset copied so far; copyTo copies the bytes from pos up to To and moves pos
    // there.
    qsizetype pos = 0;
    auto copyTo = [&](qsizetype To) {
        // Edits are kept in file order and each lies past the one before.
        Q_ASSERT(To >= pos && To <= FSize);
        const bool ok = copyBody(pos, To, sink);
        pos = To;
        return ok;
    };
    // FTouched is ordered by index, so body sections come in file order. Added sections, from
    // headerCount() on, are written after the body.
    for (auto &[index, s] : FTouched) {
        if (index >= headerCount())
            break;
        // An erased section goes from its header to the end of its last entry's line
        // (or the next header); its line edits past that still count. Added lines go at
        // the insertion point, before any edit from there on.
        if (s.erased) {
            // Copies up to the section's header, then jumps past everything erasedTo says goes.
            if (!copyTo(lineStart(index)))
                return false;
            pos = erasedTo(index, s);
        }
        if (s.cutTo >= 0) {
            // Only index 0 is ever given a cutTo. Its lines, up to cutTo, are skipped.
            if (!copyTo(lineStart(index)))
                return false;
            pos = s.cutTo;
        }
        // -1 means there is nothing to insert, so addedOut starts as true.
        const qsizetype insertAt = s.erased || s.added.empty() ? -1 : insertionPoint(index, s);
        bool addedOut = insertAt < 0;
        // newValues in order of valStart, which is the order their bytes lie in the body.
        for (const NewValue &v : s.newValues.ordered()) {
            const qsizetype valStart = v.valStart;
            if (valStart < pos)
                continue; // in a line deleted since, or erased with its section
            // A value at the very end is the last line's, which has no line end.
            if (!addedOut && valStart >= insertAt && valStart < FSize) {
                // Added lines are written before the first edit at or past the insertion point.
                // For example, with the insertion point at 120 and an edit at 140, the body is
                // copied to 120, then the added lines, then the body to 140, then the new bytes.
                if (!copyTo(insertAt) || !writeAdded(s))
                    return false;
                addedOut = true;
            }
            const QByteArrayView raw = s.raw(v);
            if (!copyTo(valStart) || !sink.write(raw.data(), raw.size()))
                return false;
            // The old value's bytes are skipped.
            pos = v.valEnd;
        }
        if (!addedOut) {
            // No edit lay past the insertion point, so the added lines go here.
            if (!copyTo(insertAt) || !writeAdded(s))
                return false;
        }
    }
    // Copies whatever remains of the body after the last edit.
    if (!copyTo(FSize))
        return false;

    for (auto it = FTouched.lower_bound(headerCount()); it != FTouched.end(); ++it) {
        const SectionData &s = it->second;
        if (s.erased)
            continue;
        // A new section's header is written from the name's stored encoded bytes, with the
        // document's line end.
        const QByteArray header = '[' + s.newNameBytes + ']' + eol;
        if (!sink.startLine(eol) || !sink.write(header) || !writeAdded(s))
            return false;
    }
    // Bytes streamed from a source count only if they were the version scanned.
    if (!FSource->unchanged())
        return false;
    // This point is reached only when the source still held the scanned bytes, so a changed file
    // never gets flushed.
    return sink.flush();
}

// ---- The document ------------------------------------------------------------------------

ProfileDocument::ProfileDocument(const char *Body, qsizetype Size, BodyCodec Codec)
{
    // in is bound before the pointer moves into the private state; the MemoryBody itself does not
    // move, so the reference stays valid.
    auto source = std::make_unique<MemoryBody>(Body, Size);
    BodySource &in = *source;
    FState = std::make_unique<ProfileDocumentPrivate>(Body, Size, Codec, scanInPlace(Body, Size, Codec), in,
                                                      std::move(source));
}

// The scan made earlier is moved in. Source is only referenced, so the caller keeps ownership of
// it.
ProfileDocument::ProfileDocument(const char *Body, qsizetype Size, BodyCodec Codec, BodyScan &&Scan, BodySource &Source)
    : FState(std::make_unique<ProfileDocumentPrivate>(Body, Size, Codec, std::move(*Scan.FState), Source))
{
}

ProfileDocument::~ProfileDocument() = default;

bool ProfileDocument::isModified() const noexcept
{
    return FState->isModified();
}

BodyCodec ProfileDocument::codec() const
{
    return FState->codec();
}

QStringList ProfileDocument::sectionNames() const
{
    return FState->sectionNames();
}

QStringList ProfileDocument::keyNames(QStringView Section, qsizetype SectionCopy)
{
    return FState->keyNames(Section, SectionCopy);
}

QStringList ProfileDocument::sectionValues(QStringView Section, qsizetype SectionCopy, bool OwnValues)
{
    return FState->sectionValues(Section, SectionCopy, OwnValues);
}

std::optional<QString> ProfileDocument::value(QStringView Section, QStringView Key, Copy Which)
{
    return FState->value(Section, Key, Which);
}

std::vector<CopyValue> ProfileDocument::values(QStringView Section, QStringView Key)
{
    return FState->values(Section, Key);
}

std::optional<char> ProfileDocument::valueQuote(QStringView Section, QStringView Key, Copy Which)
{
    return FState->valueQuote(Section, Key, Which);
}

EditStatus ProfileDocument::writeString(QStringView Section, QStringView Key, QStringView Value, char32_t *BadChar,
                                        Copy Which)
{
    return FState->writeString(Section, Key, Value, BadChar, Which);
}

void ProfileDocument::eraseSection(QStringView Section, Copy Which)
{
    FState->eraseSection(Section, Which);
}

KeyLineResult ProfileDocument::editKeyLine(KeyLineEdit Edit, QStringView Section, QStringView Key, Copy Which)
{
    return FState->editKeyLine(Edit, Section, Key, Which);
}

void ProfileDocument::setLineRules(const LineRules &Rules)
{
    // A comment mark is either 0 or one of the two marks the rules know.
    Q_ASSERT(Rules.commentMark == 0 || Rules.commentMark == '#' || Rules.commentMark == ';');
    FState->setRules(Rules);
}

bool ProfileDocument::hasSection(QStringView Section, Naming How, qsizetype SectionCopy)
{
    return FState->findSectionCopy(Section, How, SectionCopy).has_value();
}

DocumentOutline ProfileDocument::outline(const OutlineScope &Scope)
{
    // The flag is false: the outline holds every header, and the entries that Scope selects.
    return outlineOf(*FState, Scope, false);
}

DocumentOutline ProfileDocument::duplicates()
{
    // The same pass as outline(), with the flag set and an empty scope, so only names that stand
    // more than once are kept.
    return outlineOf(*FState, {}, true);
}

bool ProfileDocument::serialize(BodyTarget &Out) const
{
    return FState->serialize(Out);
}

} // namespace kestrane::ini
