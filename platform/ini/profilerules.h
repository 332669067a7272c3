// The rules of the profile format that hold for text before any file is looked at:
// what blanks are, how names are trimmed, and what no INI file can hold. The editor
// checks what the user types with these, and ProfileDocument::writeString applies
// them before it looks at the file.
#pragma once

#include <QStringView>

namespace kestrane::ini {

enum class EditStatus {
    Ok,
    BadSection, // a line break or NUL in the section name
    BadKey, // a line break or NUL, or a new key that starts with [ ; # or holds =
    BadValue, // a line break or NUL in the value
    BracketValue, // a "]" in the value of a key that begins with "[": the line would
                  // read back as a section header
    Unencodable, // a character the file's encoding cannot hold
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
[[nodiscard]] TextProblem checkText(QStringView Text); // a section name or a value
[[nodiscard]] TextProblem checkNewKey(QStringView Key); // a key that will get a new line

} // namespace kestrane::ini
