// A unified diff of a file's exact bytes, before and after a save.
//
// Lines are compared byte for byte, line ends included, so a change of a line end, of
// the byte-order mark or of a single byte always shows. Each line is shown decoded from
// the file's encoding (named in the header) with its line end written out: "\r\n",
// "\n", "\r", or nothing for a last line without one; a byte-order mark shows as
// "\uFEFF", a backslash as "\\", other control characters as "\xHH".
#pragma once

#include <QByteArray>
#include <QString>

namespace kestrane::cli {

// Empty when Old and New are the same bytes. Existed: whether there was a file before.
[[nodiscard]] QByteArray unifiedDiff(const QString &FileName, const QByteArray &Old, bool Existed,
                                     const QByteArray &New);

} // namespace kestrane::cli
