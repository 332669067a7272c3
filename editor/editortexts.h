// Every text the editor window shows, one table a language.
//
// The window picks its table once, from the user's language, while it is created;
// each text is then read from that table where it is used. A new text is a field here
// and an entry in both tables.
#pragma once

#include <QStringView>

namespace kestrane::editor {

struct EditorTexts {
    // The window: its title is the product name, this, and the version.
    QStringView titleVersion;
    QStringView fileLabel;
    QStringView keyTitle;
    QStringView valueTitle;
    QStringView locate;
    QStringView save;
    QStringView cancel;
    QStringView newKey;
    QStringView newSection;
    // The open dialog's filter: description and pattern pairs separated by "|".
    QStringView openFilter;

    // Names a screen reader says for the controls whose own text does not name them.
    QStringView fileBarName;
    QStringView fileNameBoxName;
    QStringView readNoticeName; // the file bar's notice of why a name cannot be read
    QStringView workAreaName;
    QStringView sectionListName;
    QStringView gridName;
    QStringView cellEditorName;
    QStringView buttonBarName;
    QStringView aboutButtonName; // also its tool tip

    // The prompts.
    QStringView newKeyCaption;
    QStringView newKeyPrompt;
    QStringView newSectionCaption;
    QStringView newSectionPrompt;
    QStringView deleteSectionQuestion;

    // The note of a row whose key the section holds more than once: %1 the key as
    // that row spells it, %2 how many times the section holds it.
    QStringView repeatedKeyNote;

    // Refusals; %1 is the key's name.
    QStringView valueRefused;
    QStringView keyLineBreakRefused;
    QStringView keyEqualsRefused;
    QStringView keyMarkerRefused;
    QStringView sectionLineBreakRefused;

    // The About box.
    QStringView aboutTitle;
    QStringView aboutVersion; // followed by the version
    QStringView aboutNotice;
    QStringView aboutLogoName;
    QStringView aboutNoticeName;
};

extern const EditorTexts kEnglishTexts;
extern const EditorTexts kPortugueseTexts;

// The table for the user's language, given by its English name: Portuguese for any
// name that begins with "Portug", English for every other.
[[nodiscard]] const EditorTexts &textsFor(QStringView LanguageName);

} // namespace kestrane::editor
