// Line edits: a key's line deleted, commented or uncommented; and the file's dialect
// for the lines a document adds.
#include "ini/format/profiledocument_p.h"
#include "ini/format/bytescan.h"
#include "ini/format/lineformat.h"
#include "ini/format/profilerules.h"

#include <QHash>

#include <algorithm>
#include <cstring>

namespace kestrane::ini {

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

void ProfileDocumentPrivate::removedTo(SectionData &S, qsizetype End) const
{
    // A new value at the body's very end belongs to a last line without a line end,
    // which lies before End: it goes with the lines removed.
    if (End == FSize && !S.newValues.empty() && S.newValues.find(FSize))
        replaceBytes(S, FSize, FSize, {});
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
    S.insertAt = std::max(bodyStart(Index), S.cutTo);
    S.filledTo = -1;
    for (const Entry &e : S.entries) {
        const qsizetype end = nextLine(FBody, lineEndFrom(FBody, e.valEnd, stop), stop);
        if (!e.bare())
            S.insertAt = end;
        else if (S.newValues.find(e.valStart))
            S.filledTo = end;
    }
}

KeyLineResult ProfileDocumentPrivate::editKeyLine(KeyLineEdit Edit, qsizetype Index, SectionData &S, QStringView Key,
                                                  qsizetype KeyCopy)
{
    parseEntries(Index, S);
    const auto found = findKeyCopy(Index, S, Key, KeyCopy);
    if (Edit == KeyLineEdit::Uncomment) {
        // Already live: the first copy, unless a commented copy is named.
        if (found && KeyCopy == 1)
            return KeyLineResult::Unchanged;
        if (!uncomment(Index, S, foldName(trimmedName(Key)), KeyCopy, true))
            return KeyLineResult::NoKey;
    } else if (!found) {
        // Commented already, as uncomment's live key is: nothing to do.
        if (Edit == KeyLineEdit::Comment && KeyCopy == 1 && uncomment(Index, S, foldName(trimmedName(Key)), 1, false))
            return KeyLineResult::Unchanged;
        return KeyLineResult::NoKey;
    } else if (found->added >= 0) {
        if (Edit == KeyLineEdit::Delete) {
            S.added.erase(S.added.begin() + found->added);
        } else {
            S.added[size_t(found->added)].commented = true;
            S.added[size_t(found->added)].mark = commentMark(Index);
        }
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
            const qsizetype next = nextLine(FBody, lineEndFrom(FBody, e.valEnd, stop), stop);
            replaceBytes(S, line, next, {});
            removedTo(S, next);
            S.lineChanges[line] = {LineChange::Deleted, line};
        } else if (change != S.lineChanges.end() && change->second.kind == LineChange::Uncommented) {
            // Commented again: the mark this document took away comes back.
            replaceBytes(S, change->second.at, change->second.at, {});
            S.lineChanges.erase(change);
        } else {
            // Right before the key: the line keeps its indentation, and the mark is
            // where the eye reads the key.
            const char mark = commentMark(Index);
            replaceBytes(S, e.keyStart, e.keyStart, QByteArrayView(&mark, 1));
            S.lineChanges[line] = {LineChange::Commented, e.keyStart};
        }
        S.entries.erase(at);
    }
    entriesChanged(Index, S);
    FModified = true;
    return KeyLineResult::Done;
}

bool ProfileDocumentPrivate::uncomment(qsizetype Index, SectionData &S, QStringView Folded, qsizetype Copy, bool Apply)
{
    // The Copy-th line in file order: body lines before the insertion point, the lines
    // this document added, then the body lines after them.
    qsizetype added = -1, seen = 0;
    bool addedSeen = false;
    auto addedIsIt = [&] {
        addedSeen = true;
        return ++seen == Copy;
    };
    for (qsizetype j = 0; j < qsizetype(S.added.size()) && added < 0; ++j) {
        if (S.added[size_t(j)].commented && sameName(S.added[size_t(j)].key, Folded))
            added = j;
    }
    const qsizetype insertAt = Index < headerCount() ? insertionPoint(Index, S) : 0;
    const qsizetype stop = Index < headerCount() ? bodyEnd(Index) : 0;
    for (qsizetype line = Index < headerCount() ? std::max(bodyStart(Index), S.cutTo) : 0; line < stop;) {
        if (added >= 0 && !addedSeen && line >= insertAt && addedIsIt())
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
            scanEntries(FBody, textAt, end, FRules.inlineComments, [&](const Entry &E) {
                // A bare line that a write filled before it was commented is an entry.
                if (hasValue(S, E))
                    entry = E;
                return false;
            });
        }
        if (entry && sameName(QByteArrayView(FBody + entry->keyStart, entry->keyEnd - entry->keyStart), Folded)
            && ++seen == Copy) {
            if (!Apply)
                return true;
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
    if (added < 0 || (seen != Copy && (addedSeen || !addedIsIt())))
        return false;
    if (Apply)
        S.added[size_t(added)].commented = false;
    return true;
}

void ProfileDocumentPrivate::dialectOf(qsizetype From, qsizetype To, std::optional<AddedStyle> *Style, char *Mark) const
{
    for (qsizetype line = From; line < To && ((Style && !*Style) || (Mark && !*Mark));) {
        const qsizetype end = lineEndFrom(FBody, line, To), next = nextLine(FBody, end, To);
        qsizetype first = line;
        while (first < end && isBlank(FBody[first]))
            ++first;
        if (first < end && (FBody[first] == ';' || FBody[first] == '#')) {
            if (Mark && !*Mark)
                *Mark = FBody[first];
        } else if (Style && !*Style) {
            scanEntries(FBody, line, next, FRules.inlineComments, [&](const Entry &E) {
                if (E.bare())
                    return false;
                // "=" and the blanks around it; an empty value's blanks are no spacing.
                qsizetype eq = E.keyEnd;
                while (FBody[eq] != '=')
                    ++eq;
                const qsizetype valueAt = E.valStart == E.valEnd ? eq + 1 : E.valStart;
                *Style = AddedStyle{QByteArray(FBody + line, E.keyStart - line),
                                    QByteArray(FBody + E.keyEnd, valueAt - E.keyEnd),
                                    {}};
                return false;
            });
        }
        line = next;
    }
}

void ProfileDocumentPrivate::fileDialect()
{
    if (FDialectSearched)
        return;
    FDialectSearched = true;
    // The file's first entry and first comment; a file of many sections is searched in
    // its first ones only, which speak for it.
    constexpr qsizetype kSearched = 1024;
    for (qsizetype i = 0; i < std::min(headerCount(), kSearched) && (!FFileStyle || !FFileMark); ++i) {
        const auto touched = FTouched.find(i);
        if (touched == FTouched.end() || !touched->second.loaded)
            load(i);
        dialectOf(bodyStart(i), bodyEnd(i), &FFileStyle, &FFileMark);
    }
}

AddedStyle ProfileDocumentPrivate::addedStyle(qsizetype Index, SectionData &S)
{
    std::optional<AddedStyle> style;
    if (Index < headerCount())
        dialectOf(bodyStart(Index), bodyEnd(Index), &style, nullptr);
    if (!style) {
        fileDialect();
        style = FFileStyle ? *FFileStyle : AddedStyle{};
    }
    // The line end of the line the new ones follow.
    style->eol = lineBreak();
    if (Index < headerCount()) {
        const qsizetype at = insertionPoint(Index, S);
        if (at > 0 && FBody[at - 1] == '\n')
            style->eol = at > 1 && FBody[at - 2] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
        else if (at > 0 && FBody[at - 1] == '\r')
            style->eol = QByteArrayLiteral("\r");
    }
    return *style;
}

char ProfileDocumentPrivate::commentMark(qsizetype Index)
{
    if (FRules.commentMark)
        return FRules.commentMark;
    if (FRules.style == LineStyle::Profile)
        return ';';
    char mark = 0;
    if (Index < headerCount())
        dialectOf(bodyStart(Index), bodyEnd(Index), nullptr, &mark);
    if (!mark) {
        fileDialect();
        mark = FFileMark;
    }
    return mark ? mark : ';';
}

} // namespace kestrane::ini
