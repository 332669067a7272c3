// The name/value operations of a string list whose lines read name "=" value.
//
// Names compare without regard to letter case under the user's locale: accents are
// significant, case is not ("Ção" equals "ção", not "Cao"). A line without "=" has
// no name and is never found by name.
#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <QStringList>
#include <vector>

namespace kestrane {

// A line split at its first "=": the key before it, the value after it. A line without
// "=" is all key and has no value. Both views point into the line split.
struct LineParts {
    QStringView key;
    QStringView value;
    bool hasEquals = false;
};
[[nodiscard]] LineParts splitLine(QStringView Line);

// True when the two names are equal ignoring case under the user's locale.
[[nodiscard]] bool sameName(const QString &A, const QString &B);

// The text of line I before its first "="; empty for a line without "=".
[[nodiscard]] QString Names(const QStringList &Strings, qsizetype I);

// Index of the first line that holds "=" and whose name equals Name; -1 if none.
[[nodiscard]] qsizetype IndexOfName(const QStringList &Strings, const QString &Name);

// The text after the first "=" of the line IndexOfName finds; empty if none.
[[nodiscard]] QString Values(const QStringList &Strings, const QString &Name);

// IndexOfName for many look-ups on one list that does not change meanwhile: built
// once in n log n, each look-up then costs one locale sort key and a binary search.
class NameIndex {
public:
    explicit NameIndex(const QStringList &Strings);
    [[nodiscard]] qsizetype IndexOfName(const QString &Name) const;

private:
    struct Item {
        QCollatorSortKey key;
        qsizetype index;
    };
    std::vector<Item> FItems; // by key, then by index
};

} // namespace kestrane
