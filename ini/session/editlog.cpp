/*
 * Packs each edit into one record of a growing byte stream that replay reads back. push lays out
 * the record, putText encodes a name or value, and readText decodes one: UTF-16 text is viewed in
 * place, and Latin-1 text is widened into the caller's string.
 */
#include "ini/session/editlog.h"

#include <cstring>

namespace kestrane::ini {

void EditLog::push(EditAction What, QStringView Section, QStringView Ident, QStringView Value, Copy Which)
{
    // The section is written only in the first record or when it differs from the one before;
    // FSection keeps it for this comparison.
    const bool newSection = FSize == 0 || QStringView(FSection) != Section;
    // Which is stored only when it is not the first copy of both the section and the key.
    const bool copies = Which.section != 1 || Which.key != 1;
    char *const start =
        FRecords.room(1 + (copies ? qsizetype(sizeof Which) : 0) + (newSection ? room(Section.size()) : 0)
                      + room(Ident.size()) + room(Value.size()));
    char *at = start;
    *at++ = char(quint8(What.kind) | quint8(quint8(What.line) << kLineShift) | (newSection ? kNewSection : 0)
                 | (copies ? kCopies : 0));
    if (copies) {
        std::memcpy(at, &Which, sizeof Which);
        at += sizeof Which;
    }
    if (newSection) {
        at = putText(at, Section);
        FSection.resize(0); // keeps its room
        FSection.append(Section);
    }
    if (What.kind != EditKind::Erase)
        at = putText(at, Ident);
    if (What.kind == EditKind::Write)
        at = putText(at, Value);
    FRecords.commit(at - start);
    ++FSize;
}

// Size * 2 + (1 when UTF-16) in 7-bit groups, low first; then the characters.
char *EditLog::putText(char *At, QStringView Text)
{
    char *const size = At;
    // This leaves room for the longest size, ten 7-bit groups of a 64-bit value, and puts the low
    // byte of each character after it until the form is known. Example: "ab" gives v = 4, a single
    // size byte, and the text moves up nine bytes.
    At += 10; // the size is written once the form is known, then moved up
    char16_t all = 0;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        all |= Text.utf16()[i];
        At[i] = char(Text.utf16()[i]);
    }
    const bool wide = all > 0xFF;
    quint64 v = quint64(Text.size()) * 2 + (wide ? 1 : 0);
    char head[10];
    int n = 0;
    do {
        head[n++] = char((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
        v >>= 7;
    } while (v);
    std::memcpy(size, head, size_t(n));
    char *text = size + n;
    if (!wide) {
        std::memmove(text, At, size_t(Text.size()));
        return text + Text.size();
    }
    // UTF-16 text starts on an even address; readText skips the same byte, because it reads at the
    // same address.
    text += reinterpret_cast<quintptr>(text) & 1;
    std::memcpy(text, Text.utf16(), size_t(Text.size()) * 2);
    return text + 2 * Text.size();
}

const char *EditLog::readText(const char *At, QString &Latin1, QStringView &Text)
{
    quint64 v = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = quint8(*At++);
        v |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    const auto size = qsizetype(v >> 1);
    if (!(v & 1)) {
        Latin1 = QLatin1StringView(At, size);
        Text = Latin1;
        return At + size;
    }
    At += reinterpret_cast<quintptr>(At) & 1;
    Text = QStringView(reinterpret_cast<const char16_t *>(At), size);
    return At + 2 * size;
}

} // namespace kestrane::ini
