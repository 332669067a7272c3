/*
 * Defines the editor's two text tables, English and Portuguese, as constant EditorTexts filled
 * field by field, and textsFor, which hands back one of them by language name. Each field is a
 * QStringView onto a u"" literal, which lives as long as the program, so a table and any view read
 * from it stay valid after the window that picked it is gone. textsFor returns a reference to one
 * of the two tables, never a new one, so every window with the same language reads the same texts.
 * Designated initializers must name the fields in the order EditorTexts declares them, and a field
 * left out would stay an empty view.
 */
#include "editor/editortexts.h"

namespace kestrane::editor {

// Adjacent u"" literals join into one literal when compiled, so each long message split over
// several source lines is still a single view. The %1 and %2 markers stay in the text as they
// stand, to be filled where the message is shown.
const EditorTexts kEnglishTexts{
    .titleVersion = u" version ",
    .fileLabel = u"File",
    .keyTitle = u"Key",
    .valueTitle = u"Value",
    .locate = u"Locate",
    .save = u"Save",
    .cancel = u"Cancel",
    .newKey = u"New Key",
    .newSection = u"New Section",
    .openFilter = u"Configuration Parameters (*.ini)|*.INI",

    .fileBarName = u"File",
    .fileNameBoxName = u"File name",
    .readNoticeName = u"Why the file cannot be read",
    .workAreaName = u"Sections and keys",
    .sectionListName = u"Sections",
    .gridName = u"Keys and values",
    .cellEditorName = u"Value",
    .buttonBarName = u"Actions",
    .aboutButtonName = u"About",

    .newKeyCaption = u"Enter the name of new key",
    .newKeyPrompt = u"Key",
    .newSectionCaption = u"Enter the name of new section",
    .newSectionPrompt = u"Section",
    .deleteSectionQuestion = u"Delete this section?",

    .repeatedKeyNote = u"The key \"%1\" appears %2 times in this section. Only the first is read and written: "
                       u"each of these rows shows its value, and a value saved in any of them goes there.",

    .valueRefused = u"The value of \"%1\" contains a line break or a NUL character and cannot be saved. "
                    u"Nothing was written.",
    .keyLineBreakRefused = u"A key name cannot contain a line break or a NUL character.",
    .keyEqualsRefused = u"The key \"%1\" cannot be created: a key name cannot contain \"=\".",
    .keyMarkerRefused = u"The key \"%1\" cannot be created: a key name cannot begin with \"[\", \";\" or \"#\".",
    .sectionLineBreakRefused = u"A section name cannot contain a line break or a NUL character.",

    .aboutTitle = u"About this software",
    .aboutVersion = u"Version ",
    .aboutNotice = u"This program is protected by copyright law. It is provided \"as is\", without warranty of "
                   u"any kind, express or implied. In no event shall the authors be liable for any damage "
                   u"arising from its use.",
    .aboutLogoName = u"Open the product's web site",
    .aboutNoticeName = u"Legal notice",
};

// Sets each of the 35 fields of EditorTexts, as the English table does, so switching language
// never leaves a control or prompt without text. The placeholders %1 and %2 keep the meaning they
// have in the English texts.
const EditorTexts kPortugueseTexts{
    .titleVersion = u" versão ",
    .fileLabel = u"Arquivo",
    .keyTitle = u"Chave",
    .valueTitle = u"Valor",
    .locate = u"Localizar",
    .save = u"Gravar",
    .cancel = u"Cancelar",
    .newKey = u"Nova Chave",
    .newSection = u"Nova Seção",
    .openFilter = u"Parâmetros de Configuração (*.ini)|*.INI",

    .fileBarName = u"Arquivo",
    .fileNameBoxName = u"Nome do arquivo",
    .readNoticeName = u"Por que o arquivo não pode ser lido",
    .workAreaName = u"Seções e chaves",
    .sectionListName = u"Seções",
    .gridName = u"Chaves e valores",
    .cellEditorName = u"Valor",
    .buttonBarName = u"Ações",
    .aboutButtonName = u"Sobre",

    .newKeyCaption = u"Entre o nome da nova chave",
    .newKeyPrompt = u"Chave",
    .newSectionCaption = u"Entre o nome da nova seção",
    .newSectionPrompt = u"Seção",
    .deleteSectionQuestion = u"Excluir esta seção?",

    .repeatedKeyNote = u"A chave \"%1\" aparece %2 vezes nesta seção. Só a primeira é lida e gravada: "
                       u"cada uma destas linhas mostra o valor dela, e um valor gravado em qualquer delas vai "
                       u"para ela.",

    .valueRefused = u"O valor de \"%1\" contém uma quebra de linha ou um caractere nulo e não pode ser salvo. "
                    u"Nada foi gravado.",
    .keyLineBreakRefused = u"O nome de uma chave não pode conter quebra de linha nem caractere nulo.",
    .keyEqualsRefused = u"A chave \"%1\" não pode ser criada: o nome de uma chave não pode conter \"=\".",
    .keyMarkerRefused = u"A chave \"%1\" não pode ser criada: o nome de uma chave não pode começar com \"[\", "
                        u"\";\" ou \"#\".",
    .sectionLineBreakRefused = u"O nome de uma seção não pode conter quebra de linha nem caractere nulo.",

    .aboutTitle = u"Sobre este software",
    .aboutVersion = u"Versão ",
    .aboutNotice = u"Este programa é protegido pela lei de direitos autorais. Ele é fornecido \"como está\", sem "
                   u"garantia de qualquer tipo, expressa ou implícita. Em nenhum caso os autores serão "
                   u"responsáveis por danos decorrentes do seu uso.",
    .aboutLogoName = u"Abrir o site do produto",
    .aboutNoticeName = u"Aviso legal",
};

const EditorTexts &textsFor(QStringView LanguageName)
{
    // The match is a case-sensitive prefix test. "Portuguese (Brazil)" gets the Portuguese table,
    // while "portuguese", "Spanish" or an empty name all fall back to English.
    return LanguageName.startsWith(u"Portug") ? kPortugueseTexts : kEnglishTexts;
}

} // namespace kestrane::editor
