// The edits of one session in order, kept to be made again on the file as it is at
// save time when another program changed it meanwhile.
//
// They are one stream of records in blocks that never move: a byte of kind (with the
// line edit of a key's line), the section's name when it is not the one before, then
// the key (but for an erase) and the value (for a write), and the copies named when not the first. A text is its
// size and form, then its characters, one byte each when all are Latin-1: a save of
// half a million keys keeps no string of its own for each, and about 25 bytes for a
// short key and value.
#pragma once

#include "ini/format/profiledocument.h"
#include "ini/format/profilerules.h"
#include "ini/format/stringblock.h"

#include <QString>
#include <QStringView>
#include <cstring>

namespace kestrane::ini {

enum class EditKind : quint8 {
    Write, // a value set
    Erase, // a section erased
    KeyLine, // a key's line edited
};

// What one edit does: its kind, and for a KeyLine the line edit.
struct EditAction {
    EditKind kind;
    KeyLineEdit line = KeyLineEdit::Delete;
};

class EditLog {
public:
    void write(QStringView Section, QStringView Ident, QStringView Value, Copy Which = {})
    {
        push({EditKind::Write}, Section, Ident, Value, Which);
    }
    void erase(QStringView Section, Copy Which = {}) { push({EditKind::Erase}, Section, {}, {}, Which); }
    void editKeyLine(KeyLineEdit Line, QStringView Section, QStringView Ident, Copy Which = {})
    {
        push({EditKind::KeyLine, Line}, Section, Ident, {}, Which);
    }
    [[nodiscard]] qsizetype size() const { return FSize; }

    // Apply(What, Section, Ident, Value, Which) for each edit, in order; Ident and Value
    // are empty where the kind has none.
    template <class Function>
    void replay(Function &&Apply) const
    {
        // A Latin-1 text widened; the section's lasts while its run does.
        QString section, ident, value;
        QStringView sectionView, identView, valueView;
        FRecords.forEachBlock([&](const char *At, const char *End) {
            while (At < End) {
                const auto head = quint8(*At++);
                const EditAction what{EditKind(head & kKindMask), KeyLineEdit(head >> kLineShift)};
                Copy which;
                if (head & kCopies) {
                    std::memcpy(&which, At, sizeof which);
                    At += sizeof which;
                }
                if (head & kNewSection)
                    At = readText(At, section, sectionView);
                identView = valueView = QStringView();
                if (what.kind != EditKind::Erase)
                    At = readText(At, ident, identView);
                if (what.kind == EditKind::Write)
                    At = readText(At, value, valueView);
                Apply(what, sectionView, identView, valueView, which);
            }
        });
    }

private:
    static constexpr quint8 kKindMask = 7, kNewSection = 8, kCopies = 16, kLineShift = 5;
    // Most bytes a text of Size characters takes: its size and form, a byte to align
    // UTF-16, the characters.
    static constexpr qsizetype room(qsizetype Size) { return 10 + 1 + 2 * Size; }

    void push(EditAction What, QStringView Section, QStringView Ident, QStringView Value, Copy Which);
    static char *putText(char *At, QStringView Text);
    static const char *readText(const char *At, QString &Latin1, QStringView &Text);

    AppendOnly<char> FRecords;
    QString FSection; // of the last record
    qsizetype FSize = 0;
};

} // namespace kestrane::ini
