// The inside of ProfileDocument: the index of a body's section headers and the data
// of the sections a call has touched. Private to the engine; tests and the fuzzer do
// not see it.
//
// Cost model: opening a body makes one pass over it that records 16 bytes per header
// and nothing per entry. A section's entries are looked at only when a call asks for
// that section: a single look-up reads its lines in place, a second one builds a key
// table for the section. Edits are kept beside the body, ordered by position, so that
// serialize() writes the body out in one pass.
//
// Where each step lives:
//   documentbody.cpp    the constructor, headers' names, loading, copying bytes out
//   namematch.cpp       names folded and compared, a value compared with text
//   sectionlookup.cpp   the section table, findSection, addSection
//   sectionkeys.cpp     entries, the key table, findKey, what an entry reads as
//   documenttext.cpp    the codec in force, decoding and encoding
//   lineedits.cpp       a key's line deleted, commented, uncommented; the dialect
//   documentoutline.cpp the outline, in one pass over the bytes a save would write
//   profiledocument.cpp the calls, serialize, and the public surface
// The small steps that hot loops run once a name, a key or a line are inline, at the
// end of this file.
#pragma once

#include "ini/format/profiledocument.h"
#include "ini/format/lineformat.h"
#include "ini/format/bytescan.h"
#include "ini/format/headerscan.h"
#include "ini/format/largememory.h"
#include "ini/format/namefold.h"
#include "ini/format/sectionstate.h"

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
    // Over the body of Size bytes that Source puts in place at Body, as Scan found it;
    // Owned, when given, is Source (a body held in memory).
    ProfileDocumentPrivate(const char *Body, qsizetype Size, BodyCodec Codec, BodyScanState &&Scan, BodySource &Source,
                           std::unique_ptr<BodySource> Owned = {});

    // The calls of ProfileDocument, as it states them.
    [[nodiscard]] QStringList sectionNames() const;
    [[nodiscard]] QStringList keyNames(QStringView Section, qsizetype SectionCopy);
    [[nodiscard]] QStringList sectionValues(QStringView Section, qsizetype SectionCopy, bool OwnValues);
    [[nodiscard]] std::optional<QString> value(QStringView Section, QStringView Key, Copy Which);
    [[nodiscard]] std::vector<CopyValue> values(QStringView Section, QStringView Key);
    [[nodiscard]] std::optional<char> valueQuote(QStringView Section, QStringView Key, Copy Which);
    [[nodiscard]] EditStatus writeString(QStringView Section, QStringView Key, QStringView Value, char32_t *BadChar,
                                         Copy Which);
    void eraseSection(QStringView Section, Copy Which);
    [[nodiscard]] KeyLineResult editKeyLine(KeyLineEdit Edit, QStringView Section, QStringView Key, Copy Which);
    bool serialize(BodyTarget &Out) const;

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
    // that " s" never lists or erases [s]: the document's one rule for it.
    using Naming = ProfileDocument::Naming;
    [[nodiscard]] std::optional<qsizetype> findSection(QStringView Name, Naming How);
    // The copy Copy of the section Name (the first: findSection).
    [[nodiscard]] std::optional<qsizetype> findSectionCopy(QStringView Name, Naming How, qsizetype Copy)
    {
        return Copy == 1 ? findSection(Name, How) : findLaterSection(Name, How, Copy);
    }
    [[nodiscard]] std::optional<qsizetype> findLaterSection(QStringView Name, Naming How, qsizetype Copy);
    // Adds the section Name, whose encoded name Encoded its header is written with.
    [[nodiscard]] qsizetype addSection(QStringView Name, QByteArray &&Encoded);

    void parseEntries(qsizetype Index, SectionData &S) const;
    [[nodiscard]] qsizetype insertionPoint(qsizetype Index, SectionData &S) const;
    // Where an erase of section Index (a header's) ends: its insertion point, or with
    // LineRules::eraseToNextHeader the next header.
    [[nodiscard]] qsizetype erasedTo(qsizetype Index, SectionData &S) const
    {
        return FRules.eraseToNextHeader ? bodyEnd(Index) : insertionPoint(Index, S);
    }
    [[nodiscard]] std::optional<FoundKey> findKey(qsizetype Index, SectionData &S, QStringView Key) const;
    // The copy Copy of Key among the section's entries with a value (the first: findKey).
    [[nodiscard]] std::optional<FoundKey> findKeyCopy(qsizetype Index, SectionData &S, QStringView Key,
                                                      qsizetype Copy) const
    {
        return Copy == 1 ? findKey(Index, S, Key) : findLaterKey(Index, S, Key, Copy);
    }
    [[nodiscard]] std::optional<FoundKey> findLaterKey(qsizetype Index, SectionData &S, QStringView Key,
                                                       qsizetype Copy) const;
    void buildKeys(qsizetype Index, SectionData &S) const;
    [[nodiscard]] QString entryValue(const SectionData &S, const FoundKey &K) const;
    [[nodiscard]] QString bodyEntryValue(const SectionData &S, const Entry &E) const;
    // Whether E reads as a key with a value, and so is listed.
    [[nodiscard]] bool hasValue(const SectionData &S, const Entry &E) const;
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
    [[nodiscard]] std::optional<KeyInSection> findValue(QStringView Section, QStringView Key, Copy Which = {});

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
    // After lines of S up to End were removed: the new values they held are gone too.
    void removedTo(SectionData &S, qsizetype End) const;
    // After a line edit of a body section: the key table made anew at the next
    // look-up, the insertion point after the last entry that is left.
    void entriesChanged(qsizetype Index, SectionData &S) const;
    [[nodiscard]] KeyLineResult editKeyLine(KeyLineEdit Edit, qsizetype Index, SectionData &S, QStringView Key,
                                            qsizetype KeyCopy);
    // Takes off the mark of the Copy-th comment line of Key (when Apply; else only
    // looks); false when there is none.
    bool uncomment(qsizetype Index, SectionData &S, QStringView Folded, qsizetype Copy, bool Apply);

    // The file's dialect (LineStyle::FileDialect), for lines added to section Index:
    // the style of its first entry, else the file's. The comment mark in the style in
    // force: the caller's, else ";", or the one the section's comments use, else the
    // file's, else ";".
    [[nodiscard]] AddedStyle addedStyle(qsizetype Index, SectionData &S);
    [[nodiscard]] char commentMark(qsizetype Index);
    // The first entry's indentation and spacing, and the first comment's mark, of the
    // body's bytes [From, To), where not found yet (Style empty, Mark 0).
    void dialectOf(qsizetype From, qsizetype To, std::optional<AddedStyle> *Style, char *Mark) const;
    // The same for the file, searched once over its first sections (FFileStyle, FFileMark).
    void fileDialect();

    // The name of header Index found again from its line (a name beyond 32 bits).
    [[nodiscard]] std::pair<qsizetype, qsizetype> wideName(qsizetype Index) const;
    // Asks the memory for header Index's name ahead of its use (none past the last).
    void prefetchName(qsizetype Index) const noexcept;
    [[nodiscard]] bool sameSection(qsizetype Index, QStringView Folded) const;
    [[nodiscard]] quint32 sectionHash(qsizetype Index) const;
    void buildSectionTable();
    [[nodiscard]] QByteArrayView keyBytes(const SectionData &S, qsizetype Key) const;

    [[nodiscard]] bool isModified() const noexcept { return FModified; }
    [[nodiscard]] const LineRules &rules() const noexcept { return FRules; }
    void setRules(const LineRules &Rules) { FRules = Rules; }

private:
    const char *FBody;
    qsizetype FSize;
    // Where the body's bytes come from, and the ranges put in place (start to end).
    BodySource *FSource = nullptr;
    std::unique_ptr<BodySource> FOwnSource;
    // The headers' names: at FNameBase + (line & FNameLine) + nameFrom, in the body
    // (FNameLine all ones) or in FNames, where a body in pieces keeps them (0).
    LargeVector<char> FNames;
    const char *FNameBase;
    qsizetype FNameLine;
    QByteArray FEol; // the line break seen first
    LineRules FRules;
    // The file's own dialect, found at first need.
    std::optional<AddedStyle> FFileStyle;
    char FFileMark = 0;
    bool FDialectSearched = false;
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
        [[nodiscard]] bool free() const noexcept { return section == 0; }
    };
    OpenTable<SectionSlot> FSectionSlots;
    bool FTableBuilt = false;
    qsizetype FLookups = 0;
    QString FLastName; // the last section name found, as asked for
    qsizetype FLastIndex = -1; // and where it was found
};

// The outline of Document as serialize() writes it (ProfileDocument::outline, and with
// Duplicates ProfileDocument::duplicates).
[[nodiscard]] DocumentOutline outlineOf(const ProfileDocumentPrivate &Document, const OutlineScope &Scope,
                                        bool Duplicates);

// ---- Inline: the steps hot loops run once a name, a key or a line --------------------

// How many headers ahead a pass over every name asks for the name's bytes: the names
// lie far apart in the body, and each read would otherwise wait for memory.
inline constexpr qsizetype kNamesAhead = 16;

// The body's headers.

inline qsizetype ProfileDocumentPrivate::lineStart(qsizetype Index) const
{
    return FHeaders[Index].line;
}

inline void ProfileDocumentPrivate::prefetchName(qsizetype Index) const noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    if (Index < headerCount()) {
        const HeaderRecord &h = FHeaders[Index];
        __builtin_prefetch(FNameBase + (h.line & FNameLine) + (h.nameFrom != HeaderRecord::kWide ? h.nameFrom : 0));
    }
#else
    Q_UNUSED(Index);
#endif
}

inline QByteArrayView ProfileDocumentPrivate::nameBytes(qsizetype Index) const
{
    const HeaderRecord &h = FHeaders[Index];
    if (h.nameFrom != HeaderRecord::kWide)
        return QByteArrayView(FNameBase + (h.line & FNameLine) + h.nameFrom, qsizetype(h.nameSize));
    const auto [from, to] = wideName(Index);
    return QByteArrayView(FBody + from, to - from);
}

inline qsizetype ProfileDocumentPrivate::bodyStart(qsizetype Index) const
{
    if (Index == 0)
        return 0;
    return nextLine(FBody, lineEndFrom(FBody, lineStart(Index), FSize), FSize);
}

inline qsizetype ProfileDocumentPrivate::bodyEnd(qsizetype Index) const
{
    return Index + 1 < headerCount() ? FHeaders[Index + 1].line : FSize;
}

inline bool ProfileDocumentPrivate::isErased(qsizetype Index) const
{
    if (FErasedCount == 0)
        return false;
    const auto it = FTouched.find(Index);
    return it != FTouched.end() && it->second.erased;
}

inline SectionData &ProfileDocumentPrivate::touch(qsizetype Index)
{
    SectionData &s = FTouched[Index];
    if (!s.loaded && Index < headerCount()) {
        load(Index);
        s.loaded = true;
    }
    return s;
}

// Names compared and hashed.

inline quint32 ProfileDocumentPrivate::hashBytes(QByteArrayView Bytes) const
{
    if (const auto h = FoldHash::ofAscii(Bytes))
        return *h;
    return FoldHash::ofFolded(foldedBytes(Bytes));
}

inline bool ProfileDocumentPrivate::sameName(QByteArrayView Bytes, QStringView Folded) const
{
    if (isAscii(Bytes.data(), Bytes.size())) {
        if (Bytes.size() != Folded.size())
            return false;
        for (qsizetype i = 0; i < Bytes.size(); ++i) {
            if (FoldHash::foldAscii(static_cast<unsigned char>(Bytes[i])) != Folded[i].unicode())
                return false;
        }
        return true;
    }
    return foldedBytes(Bytes) == Folded;
}

inline bool ProfileDocumentPrivate::sameNameAs(QByteArrayView Bytes, QStringView Name) const
{
    // Both ASCII, the common case: letter by letter. Other text folds first (a few
    // letters beyond ASCII fold to ASCII ones, such as the Kelvin sign).
    if (isAscii(Bytes.data(), Bytes.size()) && isAsciiText(Name)) {
        if (Bytes.size() != Name.size())
            return false;
        for (qsizetype i = 0; i < Bytes.size(); ++i) {
            if (FoldHash::foldAscii(static_cast<unsigned char>(Bytes[i])) != FoldHash::foldAscii(Name[i].unicode()))
                return false;
        }
        return true;
    }
    return sameName(Bytes, foldName(Name));
}

// What an entry reads as.

inline std::optional<QByteArrayView> ProfileDocumentPrivate::rawValue(const SectionData &S, const Entry &E) const
{
    if (!S.newValues.empty()) {
        if (const NewValue *v = S.newValues.find(E.valStart)) {
            const QByteArrayView raw = S.raw(*v);
            return E.bare() ? raw.sliced(1) : raw;
        }
    }
    if (E.bare())
        return std::nullopt;
    return QByteArrayView(FBody + E.valStart, E.valEnd - E.valStart);
}

inline bool ProfileDocumentPrivate::hasValue(const SectionData &S, const Entry &E) const
{
    // A bare line has one once a write filled it.
    return !E.bare() || (!S.newValues.empty() && S.newValues.find(E.valStart));
}

inline std::optional<QByteArrayView> ProfileDocumentPrivate::rawValue(const SectionData &S, const FoundKey &K) const
{
    if (K.added >= 0)
        return QByteArrayView(S.added[size_t(K.added)].value);
    return rawValue(S, K.entry);
}

// Text decoded.

inline qsizetype ProfileDocumentPrivate::decodeInto(const char *Data, qsizetype Size, char16_t *Out) const
{
    const qsizetype ascii = widenAsciiPrefix(Data, Size, Out);
    if (ascii == Size)
        return Size;
    return ascii + ::kestrane::ini::decodeInto(codec(), Data + ascii, Size - ascii, Out + ascii);
}

} // namespace kestrane::ini
