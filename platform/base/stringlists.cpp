/*
 * These are name lookups over name=value lines. splitLine cuts a line at its first "=". sameName
 * and the sort keys share one case-insensitive collator for the user's locale. NameIndex sorts
 * those keys once, so that each later lookup is a binary search giving the lowest matching index,
 * as the linear IndexOfName does.
 */
#include "platform/base/stringlists.h"

#include <QCollator>

#include <algorithm>

namespace kestrane {
namespace {

const QCollator &userCollator()
{
    // Secondary strength: case is ignored, accents are not.
    static const QCollator kCollator = [] {
        // The locale is taken at first use, and the collator keeps it for the rest of the process.
        QCollator c{QLocale()};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return kCollator;
}

QCollatorSortKey collationKey(const QString &Name)
{
    return userCollator().sortKey(Name);
}

} // namespace

LineParts splitLine(QStringView Line)
{
    const qsizetype eq = Line.indexOf(u'=');
    // With no "=", the whole line is the key and there is no value, so lookups by name skip it.
    if (eq < 0)
        return {Line, {}, false};
    return {Line.left(eq), Line.mid(eq + 1), true};
}

bool sameName(const QString &A, const QString &B)
{
    // Identical strings skip the slower collator comparison.
    if (A.size() == B.size() && A == B)
        return true;
    return userCollator().compare(A, B) == 0;
}

QString Names(const QStringList &Strings, qsizetype I)
{
    const LineParts parts = splitLine(Strings.at(I));
    return parts.hasEquals ? parts.key.toString() : QString();
}

qsizetype IndexOfName(const QStringList &Strings, const QString &Name)
{
    for (qsizetype i = 0; i < Strings.size(); ++i) {
        const LineParts parts = splitLine(Strings.at(i));
        if (parts.hasEquals && sameName(parts.key.toString(), Name))
            return i;
    }
    return -1;
}

QString Values(const QStringList &Strings, const QString &Name)
{
    const qsizetype i = IndexOfName(Strings, Name);
    if (i < 0)
        return QString();
    return splitLine(Strings.at(i)).value.toString();
}

NameIndex::NameIndex(const QStringList &Strings)
{
    FItems.reserve(size_t(Strings.size()));
    for (qsizetype i = 0; i < Strings.size(); ++i) {
        const LineParts parts = splitLine(Strings.at(i));
        if (parts.hasEquals)
            FItems.push_back({collationKey(parts.key.toString()), i});
    }
    // The stable sort keeps lines with equal keys in line order, so the earliest line with a name
    // comes first.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const Item &A, const Item &B) { return A.key.compare(B.key) < 0; });
}

qsizetype NameIndex::IndexOfName(const QString &Name) const
{
    const QCollatorSortKey key = collationKey(Name);
    const auto it = std::lower_bound(FItems.begin(), FItems.end(), key,
                                     [](const Item &A, const QCollatorSortKey &K) { return A.key.compare(K) < 0; });
    // lower_bound only finds the first key not less than the one asked for, so equality is checked
    // here. When no key is equal, the result is -1.
    return (it != FItems.end() && it->key.compare(key) == 0) ? it->index : -1;
}

} // namespace kestrane
