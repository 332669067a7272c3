// Whole-file reads and writes for tests that check the bytes on disk.
#pragma once

#include <QByteArray>
#include <QString>

namespace kestrane::testing {

// Replaces the file at Path with Bytes; false when it cannot be written whole.
bool writeFile(const QString &Path, const QByteArray &Bytes);

// The bytes of the file at Path; empty when it cannot be read.
[[nodiscard]] QByteArray readFile(const QString &Path);

} // namespace kestrane::testing
