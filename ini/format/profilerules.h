// The rules of the profile format that hold for text before any file is looked at:
// what blanks are, how names are trimmed, and what no INI file can hold. The editor
// checks what the user types with these, and ProfileDocument::writeString applies
// them before it looks at the file.
#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace kestrane::ini {

enum class EditStatus {
    Ok,
    BadSection, // a line break or NUL in the section name
    BadKey, // a line break or NUL, or a new key that starts with [ ; # or holds =
    BadValue, // a line break or NUL in the value
    BracketValue, // a "]" in the value of a key that begins with "[": the line would
                  // read back as a section header
    Unencodable, // a character the file's encoding cannot hold
    NoCopy, // a copy past the first of the section or key named is not there
};

// Which copy of a repeated name a call means, 1-based as the outline numbers them: the
// Nth header of the section's name among the headers, and the Nth entry of the key
// among that section's entries. The first copy is the one the profile rules read and
// write; a later one is reached only when named.
struct Copy {
    qsizetype section = 1;
    qsizetype key = 1;
};

// Blanks as the profile functions trim them.
[[nodiscard]] constexpr bool isBlank(char C) noexcept
{
    return C == ' ' || C == '\t' || C == '\v' || C == '\f' || C == '\x1A';
}

// Name with the blanks at both ends removed.
[[nodiscard]] QStringView trimmedName(QStringView Name);

// What no INI file can hold, whatever its encoding: the pure rules writeString applies
// before it looks at the file. Callers map the status to their own message.
enum class TextProblem {
    None,
    LineBreakOrNul, // any section, key or value: the line would split
    Equals, // a new key: the "=" would end the key early
    LeadingMarker, // a new key: a leading "[", ";" or "#" reads as a header or comment
};
// The text a write stores so that a read yields Value exactly: Value itself when the
// reading rule keeps it, else Value between quotes (its outer blanks, or outer quotes of
// its own, would be taken off). Quote, when the key's present value stands between
// quotes in the file: that quote, kept around every value written in its place. With
// InlineComments (LineRules::inlineComments), a leading "#" or ";" is quoted too, and
// a value holding a "#" or ";" after a blank has no such text: nothing.
[[nodiscard]] std::optional<QString> storedValue(QStringView Value, QChar Quote = {}, bool InlineComments = false);
[[nodiscard]] TextProblem checkText(QStringView Text); // a section name or a value
[[nodiscard]] TextProblem checkNewKey(QStringView Key); // a key that will get a new line

} // namespace kestrane::ini
