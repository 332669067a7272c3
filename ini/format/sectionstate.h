// What a document keeps of one section it has touched: its entries once parsed, its
// key table, and its edits (new values of entries, added lines), ordered by position
// in the body so that a save writes the body out in one pass.
#pragma once

#include "ini/format/largememory.h"
#include "ini/format/lineformat.h"
#include "ini/format/opentable.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kestrane::ini {

// A line this document added to a section: key and value as encoded bytes; a line
// commented since is written behind its mark and is no entry.
struct AddedLine {
    QByteArray key, value;
    bool commented = false;
    char mark = ';';
};

// How a section's added lines are written: the indentation before the key, the bytes
// between key and value ("=" with its blanks), and the line end.
struct AddedStyle {
    QByteArray indent, separator = QByteArrayLiteral("="), eol;
};

// A line of the body this document deleted, commented (";" put at At) or uncommented
// (the mark at At taken away).
struct LineChange {
    enum Kind : quint8 { Deleted, Commented, Uncommented } kind;
    qsizetype at;
};

// A new value for the body's bytes [valStart, valEnd): rawSize bytes at raw. For a
// bare line the raw bytes are "=" and the value. A line edit is one too: a deleted
// line is its bytes replaced by none, a comment mark one put in or taken away. A
// replacement that lies in a line deleted later is passed over.
struct NewValue {
    qsizetype valStart, valEnd;
    const char *raw;
    qsizetype rawSize;
};

// New values by valStart, in two flat arrays: the values as set and a hash index of
// them. A save of half a million keys costs no allocation a key, and a save
// in file order (the usual) never sorts.
class NewValueTable {
public:
    [[nodiscard]] bool empty() const noexcept { return FValues.empty(); }
    [[nodiscard]] const NewValue *find(qsizetype ValStart) const noexcept;
    // Sets the value for ValStart, replacing one set before.
    void set(const NewValue &Value);
    // Room for Count values, set aside once: memory not yet written costs nothing, and a
    // save of every key then never copies the values as they grow.
    void reserve(size_t Count)
    {
        if (FValues.capacity() < Count)
            FValues.reserve(Count);
    }
    // Every value, ordered by valStart.
    [[nodiscard]] const LargeVector<NewValue> &ordered() const;

private:
    struct ValueSlot {
        quint32 value = 0; // index in FValues + 1; 0 is free
        [[nodiscard]] bool free() const noexcept { return value == 0; }
    };
    [[nodiscard]] static quint32 hashOf(qsizetype ValStart) noexcept;
    [[nodiscard]] qsizetype indexOf(qsizetype ValStart) const noexcept; // -1: none
    void reindex(size_t Room) const;

    mutable LargeVector<NewValue> FValues;
    mutable OpenTable<ValueSlot> FIndex;
    mutable bool FOrdered = true;
};

// A key found in a section: an entry of the body, or (Added >= 0) an added line.
struct FoundKey {
    Entry entry{};
    qsizetype added = -1;
};

// What the document knows of one section it has touched.
struct SectionData {
    // For a section this document added: its name, and encoded as its header writes it.
    QString newName;
    QByteArray newNameBytes;
    bool erased = false;
    qsizetype cutTo = -1; // the lines before the first header, erased: the body's bytes up to here are gone
    qsizetype lookups = 0; // key look-ups so far: the first reads the lines in place
    qsizetype insertAt = -1; // end of the last entry's line (or the body's start); -1 unknown
    qsizetype filledTo = -1; // end of the line of the last bare line a write filled
    bool parsed = false;
    bool loaded = false; // over a BodySource: its bytes are in place
    LargeVector<Entry> entries; // when parsed: every entry, in file order
    // New raw values of body entries: the bytes they replace, and the new bytes, kept
    // in rawValues, blocks that never move (no allocation a key, and no copy as a save
    // of every key fills them).
    NewValueTable newValues;
    AppendOnly<char> rawValues;
    [[nodiscard]] static QByteArrayView raw(const NewValue &Value) { return QByteArrayView(Value.raw, Value.rawSize); }
    std::vector<AddedLine> added;
    // In the file's dialect: how the added lines are written (none: the profile form).
    std::optional<AddedStyle> style;
    // Line edits by the line's start.
    std::map<qsizetype, LineChange> lineChanges;

    // The first entry of each folded key: a slot's key is 0 (free), i + 1 for
    // entries[i], or -(j + 1) for added[j].
    struct KeySlot {
        qint32 key = 0;
        quint32 hash = 0;
        [[nodiscard]] bool free() const noexcept { return key == 0; }
    };
    bool keysBuilt = false;
    OpenTable<KeySlot> keySlots;
    qsizetype keyCount = 0;
    // Entries whose key an earlier entry already has, with that first entry, in file
    // order: (entry, first); and the same as one flag an entry.
    std::vector<std::pair<qsizetype, qsizetype>> repeats;
    std::vector<bool> isRepeat;
    // The entry the last look-up found: a save writes keys in file order, so the next
    // look-up tries the entry after it before the table.
    qsizetype lastFound = -1;
};

} // namespace kestrane::ini
