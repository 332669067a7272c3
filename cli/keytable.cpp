/*
 * Builds a KeyTable from the section names, then reads each section's key=value lines through the
 * file's read calls. For each section and each key it keeps the first copy by folded name, so
 * later duplicates are dropped and file order is kept.
 */
#include "cli/keytable.h"

#include "platform/ini/namefold.h"

using kestrane::ini::CallNeeds;
using kestrane::ini::ProfileDocument;

namespace kestrane::cli {

std::pair<QString, QString> splitEntry(const QString &Line)
{
    // Splitting happens at the first "=" only: for "a=b=c" the key is "a" and the value "b=c".
    const qsizetype eq = Line.indexOf(u'=');
    return {Line.left(eq), Line.mid(eq + 1)};
}

const std::pair<QString, QString> *KeyTable::Section::find(const QString &Key) const
{
    const auto at = index.constFind(ini::foldName(Key));
    return at == index.cend() ? nullptr : &keys[*at];
}

const KeyTable::Section *KeyTable::find(const QString &Name) const
{
    const auto at = index.constFind(ini::foldName(Name));
    return at == index.cend() ? nullptr : &sections[*at];
}

KeyTable keyTable(IniFile &File)
{
    KeyTable table;
    const QStringList names = QStringList{QString()}
        + File.read(CallNeeds{.decodesText = false}, [](ProfileDocument &D) { return D.sectionNames(); });
    // A list holding only the prepended empty name means the file has no header at all, and only
    // then is needFile called on the file.
    if (names.size() == 1)
        File.needFile();
    for (const QString &name : names) {
        const QString folded = ini::foldName(name);
        // A later section whose folded name matches an earlier one is skipped here, so its lines
        // are never read separately.
        if (table.index.contains(folded))
            continue;
        table.index.insert(folded, table.sections.size());
        KeyTable::Section section{name, {}, {}};
        const QStringList lines =
            File.read(CallNeeds{.section = &name}, [&](ProfileDocument &D) { return D.sectionValues(name); });
        for (const QString &line : lines) {
            auto [key, value] = splitEntry(line);
            const QString foldedKey = ini::foldName(key);
            if (section.index.contains(foldedKey))
                continue;
            section.index.insert(foldedKey, section.keys.size());
            section.keys.append({key, value});
        }
        table.sections.append(std::move(section));
    }
    return table;
}

} // namespace kestrane::cli
