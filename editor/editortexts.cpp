#include "editor/editortexts.h"

namespace kestrane::editor {

const EditorTexts kEnglishTexts{
    .TitleVersion = u" version ",
    .FileLabel = u"File",
    .KeyTitle = u"Key",
    .ValueTitle = u"Value",
    .Locate = u"Locate",
    .Save = u"Save",
    .Cancel = u"Cancel",
    .NewKey = u"New Key",
    .NewSection = u"New Section",
    .OpenFilter = u"Configuration Parameters (*.ini)|*.INI",

    .FileBarName = u"File",
    .FileNameBoxName = u"File name",
    .WorkAreaName = u"Sections and keys",
    .SectionListName = u"Sections",
    .GridName = u"Keys and values",
    .CellEditorName = u"Value",
    .ButtonBarName = u"Actions",
    .AboutButtonName = u"About",

    .NewKeyCaption = u"Enter the name of new key",
    .NewKeyPrompt = u"Key",
    .NewSectionCaption = u"Enter the name of new section",
    .NewSectionPrompt = u"Section",
    .DeleteSectionQuestion = u"Delete this section?",

    .RepeatedKeyNote = u"The key \"%1\" appears %2 times in this section. Only the first is read and written: "
                       u"each of these rows shows its value, and a value saved in any of them goes there.",

    .ValueRefused = u"The value of \"%1\" contains a line break or a NUL character and cannot be saved. "
                    u"Nothing was written.",
    .KeyLineBreakRefused = u"A key name cannot contain a line break or a NUL character.",
    .KeyEqualsRefused = u"The key \"%1\" cannot be created: a key name cannot contain \"=\".",
    .KeyMarkerRefused = u"The key \"%1\" cannot be created: a key name cannot begin with \"[\", \";\" or \"#\".",
    .SectionLineBreakRefused = u"A section name cannot contain a line break or a NUL character.",

    .AboutTitle = u"About this software",
    .AboutVersion = u"Version ",
    .AboutNotice = u"This program is protected by copyright law. It is provided \"as is\", without warranty of "
                   u"any kind, express or implied. In no event shall the authors be liable for any damage "
                   u"arising from its use.",
    .AboutLogoName = u"Open the product's web site",
    .AboutNoticeName = u"Legal notice",
};

const EditorTexts kPortugueseTexts{
    .TitleVersion = u" versão ",
    .FileLabel = u"Arquivo",
    .KeyTitle = u"Chave",
    .ValueTitle = u"Valor",
    .Locate = u"Localizar",
    .Save = u"Gravar",
    .Cancel = u"Cancelar",
    .NewKey = u"Nova Chave",
    .NewSection = u"Nova Seção",
    .OpenFilter = u"Parâmetros de Configuração (*.ini)|*.INI",

    .FileBarName = u"Arquivo",
    .FileNameBoxName = u"Nome do arquivo",
    .WorkAreaName = u"Seções e chaves",
    .SectionListName = u"Seções",
    .GridName = u"Chaves e valores",
    .CellEditorName = u"Valor",
    .ButtonBarName = u"Ações",
    .AboutButtonName = u"Sobre",

    .NewKeyCaption = u"Entre o nome da nova chave",
    .NewKeyPrompt = u"Chave",
    .NewSectionCaption = u"Entre o nome da nova seção",
    .NewSectionPrompt = u"Seção",
    .DeleteSectionQuestion = u"Excluir esta seção?",

    .RepeatedKeyNote = u"A chave \"%1\" aparece %2 vezes nesta seção. Só a primeira é lida e gravada: "
                       u"cada uma destas linhas mostra o valor dela, e um valor gravado em qualquer delas vai "
                       u"para ela.",

    .ValueRefused = u"O valor de \"%1\" contém uma quebra de linha ou um caractere nulo e não pode ser salvo. "
                    u"Nada foi gravado.",
    .KeyLineBreakRefused = u"O nome de uma chave não pode conter quebra de linha nem caractere nulo.",
    .KeyEqualsRefused = u"A chave \"%1\" não pode ser criada: o nome de uma chave não pode conter \"=\".",
    .KeyMarkerRefused = u"A chave \"%1\" não pode ser criada: o nome de uma chave não pode começar com \"[\", "
                        u"\";\" ou \"#\".",
    .SectionLineBreakRefused = u"O nome de uma seção não pode conter quebra de linha nem caractere nulo.",

    .AboutTitle = u"Sobre este software",
    .AboutVersion = u"Versão ",
    .AboutNotice = u"Este programa é protegido pela lei de direitos autorais. Ele é fornecido \"como está\", sem "
                   u"garantia de qualquer tipo, expressa ou implícita. Em nenhum caso os autores serão "
                   u"responsáveis por danos decorrentes do seu uso.",
    .AboutLogoName = u"Abrir o site do produto",
    .AboutNoticeName = u"Aviso legal",
};

const EditorTexts &textsFor(QStringView LanguageName)
{
    return LanguageName.startsWith(u"Portug") ? kPortugueseTexts : kEnglishTexts;
}

} // namespace kestrane::editor
