// The lines of a batch script: fields split at blanks, with '...' taken as it is and
// "..." with backslash escapes (\\ \" \n \t \r \0 and \xHH); a field may join quoted
// and bare parts, as a shell word does. Blank lines and lines whose first non-blank
// character is # are skipped.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

namespace kestrane::cli {

struct ScriptLine {
    qsizetype number = 0; // 1-based
    QStringList fields;
};

struct ScriptError {
    qsizetype number = 0;
    QString reason;
};

// The script's lines that hold fields, or the first line that cannot be split.
// Script is UTF-8; a CR before a line's LF is part of the line end.
[[nodiscard]] std::variant<QList<ScriptLine>, ScriptError> splitScript(const QByteArray &Script);

} // namespace kestrane::cli
