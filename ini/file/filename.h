// A file name's bytes as text and back, without loss. Linux names are bytes; most are
// UTF-8 and read as such, and each byte that is not part of a well-formed UTF-8
// character is kept as the lone surrogate U+DC80 + (byte - 0x80), as no well-formed
// text holds one. QFile::decodeName would replace such bytes with U+FFFD and so name
// another file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kestrane::ini {

[[nodiscard]] QString fileNameText(QByteArrayView Bytes);
// The bytes fileNameText read: fileNameBytes(fileNameText(B)) == B for every B.
[[nodiscard]] QByteArray fileNameBytes(const QString &Name);
// Whether Text holds a byte fileNameText kept (it is then no text to write as a value).
[[nodiscard]] bool holdsRawBytes(QStringView Text);

} // namespace kestrane::ini
