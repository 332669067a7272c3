#include "platform/base/stringlists.h"

#include <QCollator>

namespace kestrane {
namespace {

const QCollator &userCollator()
{
    // Secondary strength: case is ignored, accents are not.
    static const QCollator collator = [] {
        QCollator c{QLocale()};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

QByteArray collationKey(const QString &Name)
{
    return userCollator().sortKey(Name).toByteArray();
}

} // namespace

bool SameName(const QString &A, const QString &B)
{
    if (A.size() == B.size() && A == B)
        return true;
    return userCollator().compare(A, B) == 0;
}

QString Names(const QStringList &Strings, qsizetype I)
{
    const QString &line = Strings.at(I);
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QString() : line.left(eq);
}

qsizetype IndexOfName(const QStringList &Strings, const QString &Name)
{
    for (qsizetype i = 0; i < Strings.size(); ++i) {
        const QString &line = Strings.at(i);
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && SameName(line.left(eq), Name))
            return i;
    }
    return -1;
}

QString Values(const QStringList &Strings, const QString &Name)
{
    const qsizetype i = IndexOfName(Strings, Name);
    if (i < 0)
        return QString();
    const QString &line = Strings.at(i);
    return line.mid(line.indexOf(u'=') + 1);
}

NameIndex::NameIndex(const QStringList &Strings)
{
    FFirst.reserve(Strings.size());
    for (qsizetype i = 0; i < Strings.size(); ++i) {
        const QString &line = Strings.at(i);
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0)
            FFirst.try_emplace(collationKey(line.left(eq)), i);
    }
}

qsizetype NameIndex::IndexOfName(const QString &Name) const
{
    return FFirst.value(collationKey(Name), -1);
}

} // namespace kestrane
