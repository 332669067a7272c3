// A file's keys as diff and apply compare and set them.
#pragma once

#include "cli/inifile.h"

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace kestrane::cli {

// A file's keys as the profile rules read them: each section and key once, the first
// copy's spelling and value, in file order.
struct KeyTable {
    struct Section {
        QString name;
        QList<std::pair<QString, QString>> keys; // name, value
        QHash<QString, qsizetype> index; // folded key name -> position in keys
        // The key named Key (as the engine's names match), or nullptr.
        [[nodiscard]] const std::pair<QString, QString> *find(const QString &Key) const;
    };
    QList<Section> sections;
    QHash<QString, qsizetype> index; // folded section name -> position in sections
    [[nodiscard]] const Section *find(const QString &Name) const;
};

// The keys of File: the section without a name (the keys above the first header)
// first, then each section's.
[[nodiscard]] KeyTable keyTable(IniFile &File);

// A key and value of a key=value line of sectionValues(): the key ends at the first "=".
[[nodiscard]] std::pair<QString, QString> splitEntry(const QString &Line);

} // namespace kestrane::cli
