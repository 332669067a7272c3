// The inside of ProfileDocument: the index of a body's section headers and the data
// of the sections a call has touched. Private to the engine; tests and the fuzzer do
// not see it.
//
// Cost model: opening a body makes one pass over it that records 16 bytes per header
// and nothing per entry. A section's entries are looked at only when a call asks for
// that section: a single look-up reads its lines in place, a second one builds a key
// table for the section. Edits are kept beside the body, ordered by position, so that
// serialize() writes the body out in one pass.
#pragma once

#include "platform/ini/profiledocument.h"
#include "platform/ini/lineformat.h"
#include "platform/ini/headerscan.h"
#include "platform/ini/largememory.h"
#include "platform/ini/namefold.h"
#include "platform/ini/sectionstate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrane::ini {

class TrackingSink;

// The document's state and the steps its calls are made of; ProfileDocument is the
// surface over it.
class ProfileDocumentPrivate {
public:
    ProfileDocumentPrivate(const char *Body, qsizetype Size, BodyCodec Codec);
    ProfileDocumentPrivate(const char *Body, qsizetype Size, BodyCodec Codec, BodyScanState &&Scan,
                           BodySource &Source);

    // Sections are numbered: 0 the lines before the first header, then the headers of
    // the body in file order, then the sections this document added.
    [[nodiscard]] qsizetype headerCount() const noexcept { return FHeaders.size(); }
    // Room for every header's name decoded, NULs included.
    [[nodiscard]] qsizetype nameUnits() const noexcept { return FNameUnits + 4; }
    [[nodiscard]] qsizetype lineStart(qsizetype Index) const;
    [[nodiscard]] qsizetype bodyStart(qsizetype Index) const;
    [[nodiscard]] qsizetype bodyEnd(qsizetype Index) const;
    [[nodiscard]] QByteArrayView nameBytes(qsizetype Index) const; // body sections
    [[nodiscard]] QString sectionName(qsizetype Index) const;
    [[nodiscard]] bool isErased(qsizetype Index) const;

    // The section data of Index, made on first need; over a BodySource its bytes are
    // put in place then (BodyChanged when they are no longer those scanned).
    SectionData &touch(qsizetype Index);
    void load(qsizetype Index);
    // Writes the body's bytes [From, To) to Out: over a BodySource, from memory where
    // they were loaded, and elsewhere by the source, straight to Out's target.
    bool copyBody(qsizetype From, qsizetype To, TrackingSink &Out) const;
    // Reads and writes of a key trim the blanks around the section's name; listing
    // and erasing a section take the name as given, as the profile functions do, so
    // that " s" never lists or erases [s].
    enum class SectionName { Trimmed, AsGiven };
    [[nodiscard]] std::optional<qsizetype> findSection(QStringView Name, SectionName How);
    [[nodiscard]] qsizetype addSection(QStringView Name);

    void parseEntries(qsizetype Index, SectionData &S) const;
    [[nodiscard]] qsizetype insertionPoint(qsizetype Index, SectionData &S) const;
    [[nodiscard]] std::optional<FoundKey> findKey(qsizetype Index, SectionData &S, QStringView Key) const;
    void buildKeys(qsizetype Index, SectionData &S) const;
    [[nodiscard]] QString entryValue(const SectionData &S, const FoundKey &K) const;
    [[nodiscard]] QString bodyEntryValue(const SectionData &S, const Entry &E) const;
    // The raw value a read of E yields: its new bytes, else its bytes in the body;
    // nothing for a bare line not filled.
    [[nodiscard]] std::optional<QByteArrayView> rawValue(const SectionData &S, const Entry &E) const;
    // The same for K, a new entry or one of the body.
    [[nodiscard]] std::optional<QByteArrayView> rawValue(const SectionData &S, const FoundKey &K) const;
    // The first entry Key of the first section Section, with its section's state;
    // nothing when there is none or it is a bare line.
    struct KeyInSection {
        SectionData *section;
        FoundKey key;
    };
    [[nodiscard]] std::optional<KeyInSection> findValue(QStringView Section, QStringView Key);

    [[nodiscard]] BodyCodec codec() const;
    [[nodiscard]] QString decode(qsizetype From, qsizetype To) const { return decodeBytes(FBody + From, To - From); }
    [[nodiscard]] QString decodeBytes(const char *Data, qsizetype Size) const;
    // Decoded at Out, which has room for Size + 4 units; returns the units written.
    qsizetype decodeInto(const char *Data, qsizetype Size, char16_t *Out) const;
    [[nodiscard]] std::optional<QByteArray> encode(QStringView Text, char32_t *BadChar) const;
    [[nodiscard]] QString readValue(const char *Raw, qsizetype Size) const;
    [[nodiscard]] QByteArray lineBreak() const;
    [[nodiscard]] QString foldedBytes(QByteArrayView Bytes) const;
    [[nodiscard]] quint32 hashBytes(QByteArrayView Bytes) const;
    [[nodiscard]] bool sameName(QByteArrayView Bytes, QStringView Folded) const;
    // The same against a name not yet folded.
    [[nodiscard]] bool sameNameAs(QByteArrayView Bytes, QStringView Name) const;
    // Whether what a read of K yields equals Value, decoding only where it must.
    [[nodiscard]] bool valueEquals(const SectionData &S, const FoundKey &K, QStringView Value) const;
    // Lists Key unless a key of that name is listed already; returns the one listed.
    // Hash: of the key's folded name, when the caller has it already.
    qsizetype insertKey(SectionData &S, qsizetype Key, std::optional<quint32> Hash = {}) const;

    // Line edits: Section's bytes [From, To) replaced by With.
    void replaceBytes(SectionData &S, qsizetype From, qsizetype To, QByteArrayView With) const;
    // After a line edit of a body section: the key table made anew at the next
    // look-up, the insertion point after the last entry that is left.
    void entriesChanged(qsizetype Index, SectionData &S) const;
    [[nodiscard]] KeyLineResult editKeyLine(KeyLineEdit Edit, qsizetype Index, SectionData &S, QStringView Key);
    // Takes off the mark of the first comment line of Key; false when there is none.
    bool uncomment(qsizetype Index, SectionData &S, QStringView Folded);
    // Where the headers and entries of the body stand, as it is (no edits).
    [[nodiscard]] DocumentOutline outlineOfBody() const;

    void scanHeaders();
    [[nodiscard]] std::pair<qsizetype, qsizetype> nameRange(qsizetype Index) const;
    // Asks the memory for header Index's name ahead of its use (none past the last).
    void prefetchName(qsizetype Index) const noexcept;
    [[nodiscard]] bool sameSection(qsizetype Index, QStringView Folded) const;
    [[nodiscard]] quint32 sectionHash(qsizetype Index) const;
    void buildSectionTable();
    [[nodiscard]] QByteArrayView keyBytes(const SectionData &S, qsizetype Key) const;

    const char *FBody;
    qsizetype FSize;
    // Over a body not held in memory: its source, the names of its headers, the
    // line break seen first, and the ranges loaded (start to end).
    BodySource *FSource = nullptr;
    LargeVector<char> FNames;
    QByteArray FEol;
    std::map<qsizetype, qsizetype> FLoaded;
    bool FModified = false;
    BodyCodec FCodec;
    mutable std::optional<BodyCodec> FResolved;
    HeaderIndex FHeaders;
    qsizetype FNameUnits = 0; // bytes of every header's name, one more each
    // Touched sections by number; the added ones follow the body's in this order.
    mutable std::map<qsizetype, SectionData> FTouched;
    qsizetype FAddedCount = 0;
    qsizetype FErasedCount = 0;
    // Table of the first live section of each folded name: slot = section + 1 (0 free).
    // Built at the second look-up, dropped by an erase.
    struct SectionSlot {
        quint32 section = 0;
        quint32 hash = 0;
    };
    LargeVector<SectionSlot> FSectionSlots;
    bool FTableBuilt = false;
    qsizetype FLookups = 0;
    QString FLastName;         // the last section name found, as asked for
    qsizetype FLastIndex = -1; // and where it was found
};

} // namespace kestrane::ini
