// The key table: a document's keys as diff and apply compare and set them.
#include "ini/format/namefold.h"
#include "ini/format/profiledocument.h"

namespace kestrane::ini {

std::pair<QString, QString> entryOf(const QString &Line)
{
    // Splits at the first "=", so any later "=" stays in the value.
    const qsizetype eq = Line.indexOf(u'='); // a key holds no "="
    return {Line.left(eq), Line.mid(eq + 1)};
}

const KeyTable::Key *KeyTable::Section::find(QStringView Key) const
{
    // Looks up by folded name, so spellings that fold alike share one slot; the index holds a
    // position in keys.
    const auto at = index.constFind(foldName(Key));
    return at == index.cend() ? nullptr : &keys[size_t(*at)];
}

const KeyTable::Section *KeyTable::find(QStringView Name) const
{
    const auto at = index.constFind(foldName(Name));
    return at == index.cend() ? nullptr : &sections[size_t(*at)];
}

KeyTable ProfileDocument::keyTable()
{
    KeyTable table;
    // The unnamed section comes first, ahead of the named ones. A later section whose folded name
    // is already indexed is skipped, so the first spelling and its keys win.
    for (const QString &name : QStringList{QString()} + sectionNames()) {
        QString folded = foldName(name);
        if (table.index.contains(folded))
            continue;
        table.index.insert(std::move(folded), qsizetype(table.sections.size()));
        KeyTable::Section section{name, {}, {}};
        for (const QString &line : sectionValues(name)) {
            auto [key, value] = entryOf(line);
            QString foldedKey = foldName(key);
            // A repeated key keeps the value of its first line; later copies are dropped.
            if (section.index.contains(foldedKey))
                continue;
            section.index.insert(std::move(foldedKey), qsizetype(section.keys.size()));
            section.keys.push_back({std::move(key), std::move(value)});
        }
        table.sections.push_back(std::move(section));
    }
    return table;
}

} // namespace kestrane::ini
