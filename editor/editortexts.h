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
    QStringView TitleVersion;
    QStringView FileLabel;
    QStringView KeyTitle;
    QStringView ValueTitle;
    QStringView Locate;
    QStringView Save;
    QStringView Cancel;
    QStringView NewKey;
    QStringView NewSection;
    // The open dialog's filter: description and pattern pairs separated by "|".
    QStringView OpenFilter;

    // Names a screen reader says for the controls whose own text does not name them.
    QStringView FileBarName;
    QStringView FileNameBoxName;
    QStringView WorkAreaName;
    QStringView SectionListName;
    QStringView GridName;
    QStringView CellEditorName;
    QStringView ButtonBarName;
    QStringView AboutButtonName; // also its tool tip

    // The prompts.
    QStringView NewKeyCaption;
    QStringView NewKeyPrompt;
    QStringView NewSectionCaption;
    QStringView NewSectionPrompt;
    QStringView DeleteSectionQuestion;

    // The note of a row whose key the section holds more than once: %1 the key as
    // that row spells it, %2 how many times the section holds it.
    QStringView RepeatedKeyNote;

    // Refusals; %1 is the key's name.
    QStringView ValueRefused;
    QStringView KeyLineBreakRefused;
    QStringView KeyEqualsRefused;
    QStringView KeyMarkerRefused;
    QStringView SectionLineBreakRefused;

    // The About box.
    QStringView AboutTitle;
    QStringView AboutVersion; // followed by the version
    QStringView AboutNotice;
    QStringView AboutLogoName;
    QStringView AboutNoticeName;
};

extern const EditorTexts kEnglishTexts;
extern const EditorTexts kPortugueseTexts;

// The table for the user's language, given by its English name: Portuguese for any
// name that begins with "Portug", English for every other.
[[nodiscard]] const EditorTexts &textsFor(QStringView LanguageName);

} // namespace kestrane::editor
