// The profile engine: an INI file's body, read and edited by the rules of the Windows
// profile functions, with every byte that an edit does not concern kept.
//
//     ProfileDocument doc(bytes.constData(), bytes.size(), BodyCodec::Utf8);
//     doc.writeString(u"s", u"k", u"v");
//     QByteArray saved;
//     ByteArrayTarget out(saved);
//     doc.serialize(out);
//
// The body is viewed, not copied: it must outlive the document. Over a body in memory
// no call fails; over a BodySource (a large file, put in place as calls need it) any
// call may throw BodyChanged when the file no longer holds the bytes scanned.
// Edits are kept beside the body and applied by serialize(), so each edit costs time
// in the size of the section it touches, not of the file. Opening a body costs one
// pass over it and a few bytes per section header; see profiledocument_p.h.
//
// The rules:
// - A header is a line whose first non-blank character is "[" and which holds a "]";
//   the name is the text up to the last "]", without blanks around it. A NUL ends a
//   line's content. Blanks are space, tab, VT, FF and Ctrl-Z.
// - The lines before the first header form a section without a name, which is never
//   listed; headers whose name is empty are never listed either.
// - An entry is a line of a section that holds "=" and does not begin with ";" or "#":
//   key before the first "=", value after it, both without blanks around them; one
//   pair of matching outer quotes (" or ') is not part of the value. Any other line
//   that is not blank is a key without a value: a read of it yields nothing, a write
//   fills it, and key lists leave it out.
// - Names match ignoring case (Unicode case folding); the first section of a name and
//   the first line of a key are the ones read and written. A key's read or write
//   trims the blanks around the section's name; listing and erasing a section do not,
//   so a name with blanks around it names no section there.
#pragma once

#include "ini/format/bodysource.h"
#include "ini/format/profileencoding.h"
#include "ini/format/profilerules.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrane::ini {

class ProfileDocumentPrivate;

// An edit of the line of a key's entry (its first, or the copy named).
enum class KeyLineEdit : quint8 {
    Delete, // the line goes, with its line end
    // The comment mark goes right before the key, the line's indentation kept: ";", or
    // in the file's own dialect (LineStyle::FileDialect) the mark its comments use.
    Comment,
    // The first comment line of the section that holds an entry of the key (after its
    // ";" or "#" and blanks) loses that mark; the rest of the line is kept. With a copy
    // named, the Nth such line, whether or not the key has a live entry.
    Uncomment,
};

// How a line the document adds is written. Profile: "key=value", and ";" for a comment,
// as the profile functions write. FileDialect: the indentation and the spacing around
// "=" of the section's first entry (else of the file's), the line end of the line it
// follows, and the comment mark of the section's comments (else of the file's, else ";").
enum class LineStyle { Profile, FileDialect };

// The rules a caller chooses beyond the profile rules, which the defaults are.
struct LineRules {
    LineStyle style = LineStyle::Profile;
    char commentMark = 0; // "#" or ";": the mark of every comment made, whatever the style
    // A "#" or ";" after a blank in an entry's value starts a comment: the value ends
    // before the blanks ahead of it, and a write replaces only what is before them.
    bool inlineComments = false;
    // A section erased takes every line up to the next header (or the end), not only
    // up to the end of its last entry's line.
    bool eraseToNextHeader = false;
};

// A value of one copy of a key, where it stands among the copies.
struct CopyValue {
    qsizetype sectionCopy, keyCopy;
    QString value;
};

enum class KeyLineResult {
    Done,
    Unchanged, // uncomment: the key has an active entry already, nothing changed
    NoSection,
    NoKey, // no entry of the key (uncomment: nor a comment line of one)
};

// Where the document's headers and entries stand: lines 1-based in the body's own line
// ends (CRLF, LF and CR each end one line), columns 1-based in characters; occurrence
// 1-based, which copy of its name (names folded) it is: a header's among the headers,
// an entry's among the entries of its section.
struct HeaderPlace {
    QString name;
    qsizetype line, column, occurrence;
};
struct EntryPlace {
    QString section; // empty for the lines before the first header
    QString key, value; // value as a read yields it
    qsizetype line, column, occurrence;
    // Which copy of its section's name the entry's section is (1 for the lines before
    // the first header).
    qsizetype sectionCopy = 1;
};
struct DocumentOutline {
    std::vector<HeaderPlace> headers; // in file order, every header, empty names too
    std::vector<EntryPlace> entries; // in file order; lines without "=" are no entries
};
// Which entries an outline holds: every one, or those of one copy of one section
// (Section "" with SectionCopy 1: the lines before the first header), only those of
// Key when it is given, or none.
struct OutlineScope {
    enum Kind { Every, OneSection, NoEntries } kind = Every;
    QString section = {};
    qsizetype sectionCopy = 1;
    QString key = {};
};

// A document's keys as the profile rules read them: each section once (names matched
// as the rules match them), the keys above the first header as the section named ""
// first, then the others in file order; in each, every key once, with the spelling
// and value of its first copy, in file order.
struct KeyTable {
    struct Key {
        QString name, value;
    };
    struct Section {
        QString name;
        std::vector<Key> keys;
        QHash<QString, qsizetype> index; // folded key name -> position in keys
        // The key named Key as the rules match names, or nullptr.
        [[nodiscard]] const Key *find(QStringView Key) const;
    };
    std::vector<Section> sections;
    QHash<QString, qsizetype> index; // folded section name -> position in sections
    [[nodiscard]] const Section *find(QStringView Name) const;
};

// The key and the value of one of the "key=value" lines sectionValues() gives.
[[nodiscard]] std::pair<QString, QString> entryOf(const QString &Line);

class ProfileDocument {
public:
    ProfileDocument(const char *Body, qsizetype Size, BodyCodec Codec);
    // A document over a body of Size bytes that Source puts in place at Body (memory
    // of that size, untouched until then) as the calls need them; Scan has seen them
    // all. Source must outlive the document.
    ProfileDocument(const char *Body, qsizetype Size, BodyCodec Codec, BodyScan &&Scan, BodySource &Source);
    ~ProfileDocument();
    ProfileDocument(const ProfileDocument &) = delete;
    ProfileDocument &operator=(const ProfileDocument &) = delete;

    [[nodiscard]] QStringList sectionNames() const;
    [[nodiscard]] QStringList keyNames(QStringView Section, qsizetype SectionCopy = 1);
    // One line key "=" value per entry, in file order; a key that stands twice shows
    // its first entry's value on both lines, or with OwnValues each line's own.
    [[nodiscard]] QStringList sectionValues(QStringView Section, qsizetype SectionCopy = 1, bool OwnValues = false);
    [[nodiscard]] std::optional<QString> value(QStringView Section, QStringView Key, Copy Which = {});
    [[nodiscard]] KeyTable keyTable();
    // Every copy of Key in every copy of Section, in file order.
    [[nodiscard]] std::vector<CopyValue> values(QStringView Section, QStringView Key);
    // The quote (" or ') around the value value() reads, when the line holds it between a
    // pair of them; nothing otherwise.
    [[nodiscard]] std::optional<char> valueQuote(QStringView Section, QStringView Key, Copy Which = {});

    // On any status but Ok nothing changed. BadChar receives the character that
    // could not be encoded. A copy past the first that is not there is NoCopy: only
    // the first copy of a name is ever added.
    [[nodiscard]] EditStatus writeString(QStringView Section, QStringView Key, QStringView Value,
                                         char32_t *BadChar = nullptr, Copy Which = {});
    // Erases the copy Which.section of Section (nothing when there is none).
    void eraseSection(QStringView Section, Copy Which = {});
    // Edit on the entry Which of Key in the section Which (blanks around either name
    // trimmed, as for writeString).
    [[nodiscard]] KeyLineResult editKeyLine(KeyLineEdit Edit, QStringView Section, QStringView Key, Copy Which = {});
    // How lines read, and how the lines this document adds from now on are written.
    void setLineRules(const LineRules &Rules);

    // How a call names a section: a key's read or write trims the blanks around the name;
    // listing and erasing a section take it as given, where such a name names none.
    enum class Naming { ForKeys, AsGiven };
    // Whether a call that names Section as How says finds it.
    [[nodiscard]] bool hasSection(QStringView Section, Naming How = Naming::ForKeys, qsizetype SectionCopy = 1);
    // Every header and the entries Scope names as the document now stands, edits made:
    // one pass over the bytes a save would write, which keeps nothing but the line at
    // hand (and the names of the headers, to number their copies).
    [[nodiscard]] DocumentOutline outline(const OutlineScope &Scope = {});
    // The same pass, for the headers and entries whose name stands more than once: a
    // header among all headers, an entry among its section's entries. Memory: the
    // headers' names and one section's entries at a time.
    [[nodiscard]] DocumentOutline duplicates();

    [[nodiscard]] bool isModified() const noexcept;

    // The codec in force; Utf8OrWindows1252 is decided here, on first need.
    [[nodiscard]] BodyCodec codec() const;

    // Writes the edited body to Out in order; false when Out refused (then it stops),
    // and over a BodySource also when the file changed meanwhile.
    bool serialize(BodyTarget &Out) const;

private:
    std::unique_ptr<ProfileDocumentPrivate> FState;
};

} // namespace kestrane::ini
