#include "editor/UEditor.h"

#include "about/UAbout.h"
#include "platform/base/exceptions.h"
#include "platform/base/stringlists.h"
#include "platform/ini/tinifile.h"
#include "platform/locale/language.h"
#include "platform/widgets/accessibility.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/listbox.h"
#include "platform/widgets/valuelisteditor.h"
#include "resources/artwork.h"
#include "versinfo/VersInfo.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include <memory>

using kestrane::widgets::SetLeft;
using kestrane::widgets::SetWidth;
using kestrane::widgets::TAlign;

namespace {

// A regular file (after following links) at Name, a relative name resolved against
// the current directory. Folders, FIFOs, devices and sockets do not count, so that
// no read can hang on them.
bool FileExists(const QString &Name)
{
    return !Name.isEmpty() && QFileInfo(Name).isFile();
}

// Name without the blanks and control characters (codes 32 and below) at its ends.
QString TrimBlanks(const QString &Name)
{
    qsizetype First = 0;
    qsizetype Last = Name.size();
    while (First < Last && Name.at(First).unicode() <= 32)
        ++First;
    while (Last > First && Name.at(Last - 1).unicode() <= 32)
        --Last;
    return Name.mid(First, Last - First);
}

bool HoldsLineBreakOrNul(QStringView Text)
{
    for (const QChar C : Text)
        if (C == u'\n' || C == u'\r' || C == u'\0')
            return true;
    return false;
}

// The line's text after its first "="; empty for a line without one.
QString ValueOfLine(const QString &Line)
{
    const qsizetype Equals = Line.indexOf(QLatin1Char('='));
    return Equals < 0 ? QString() : Line.mid(Equals + 1);
}

// The English name of the user's default language: the first interface language the
// desktop names.
QString GetLanguageName()
{
    return kestrane::locale::UserLanguageName();
}

void OpenOwnExecutable(TVersionInfo &Info)
{
    Info.OpenFile(TApplication::ExeName());
}

kestrane::editor::TVersionOpener GVersionOpener = OpenOwnExecutable;

// The legal notice of the About box.
const char16_t EnglishNotice[] =
    u"This program is protected by copyright law. It is provided \"as is\", without "
    u"warranty of any kind, express or implied. In no event shall the authors be liable "
    u"for any damage arising from its use.";
const char16_t PortugueseNotice[] =
    u"Este programa é protegido pela lei de direitos autorais. Ele é fornecido \"como "
    u"está\", sem garantia de qualquer tipo, expressa ou implícita. Em nenhum caso os "
    u"autores serão responsáveis por danos decorrentes do seu uso.";

QPushButton *NewButton(QWidget *Parent, const char *Name, QRect Bounds)
{
    auto *Button = new QPushButton(QString::fromLatin1(Name), Parent);
    Button->setObjectName(QString::fromLatin1(Name));
    Button->setAutoDefault(false);
    Button->setDefault(false);
    Button->setGeometry(Bounds);
    return Button;
}

TPanel *NewPanel(QWidget *Parent, const char *Name, QRect Bounds, TAlign Align)
{
    auto *Panel = new TPanel(Parent);
    Panel->setObjectName(QString::fromLatin1(Name));
    Panel->SetCaption(QString::fromLatin1(Name));
    Panel->setGeometry(Bounds);
    kestrane::widgets::SetAlign(Panel, Align);
    return Panel;
}

} // namespace

TEditor::TEditor(QWidget *Parent)
    : TForm(Parent)
{
    setObjectName(QStringLiteral("Editor"));
    setWindowTitle(QStringLiteral("Editor"));
    QFont Font;
    Font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    Font.setPointSize(8);
    setFont(Font);
    setWindowIcon(kestrane::resources::ApplicationIcon());
    resize(624, 444);
    CreateControls();
    ConnectHandlers();
    kestrane::widgets::GuardCall([this] { FormCreate(this); });
}

// The controls at their designed bounds; the alignment and FormResize place them for
// the window's real size.
void TEditor::CreateControls()
{
    Panel1 = NewPanel(this, "Panel1", {0, 0, 624, 61}, TAlign::alTop);
    Label1 = new QLabel(QStringLiteral("Label1"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(10, 10);
    Label1->adjustSize();
    Edit1 = new QLineEdit(QStringLiteral("Edit1"), Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMaxLength(std::numeric_limits<int>::max());
    Edit1->setGeometry(10, 25, 121, 21);
    Label1->setBuddy(Edit1);
    BitBtn1 = NewButton(Panel1, "BitBtn1", {150, 21, 75, 25});

    Panel2 = NewPanel(this, "Panel2", {0, 61, 624, 338}, TAlign::alClient);
    ListBox1 = new TListBox(Panel2);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(1, 1, 121, 336);
    ListBox1->SetItemHeight(13);
    kestrane::widgets::SetAlign(ListBox1, TAlign::alLeft);
    ValueListEditor1 = new TValueListEditor(Panel2);
    ValueListEditor1->setObjectName(QStringLiteral("ValueListEditor1"));
    ValueListEditor1->setGeometry(122, 1, 501, 336);
    ValueListEditor1->SetKeyColumnWidth(150);
    kestrane::widgets::SetAlign(ValueListEditor1, TAlign::alClient);

    Panel3 = NewPanel(this, "Panel3", {0, 399, 624, 45}, TAlign::alBottom);
    SpeedButton1 = new QToolButton(Panel3);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setGeometry(190, 10, 25, 25);
    SpeedButton1->setIcon(kestrane::resources::InformationPicture());
    SpeedButton1->setIconSize(QSize(18, 18));
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    // Its click opens the modal About box: a screen reader's press must not wait for it.
    kestrane::widgets::deferAccessiblePress(SpeedButton1);
    BitBtn2 = NewButton(Panel3, "BitBtn2", {10, 10, 75, 25});
    BitBtn3 = NewButton(Panel3, "BitBtn3", {100, 10, 75, 25});
    BitBtn4 = NewButton(Panel3, "BitBtn4", {370, 10, 75, 25});
    BitBtn5 = NewButton(Panel3, "BitBtn5", {455, 10, 75, 25});

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));

    // Panel by panel, each in its own order.
    setTabOrder(Edit1, BitBtn1);
    setTabOrder(BitBtn1, ListBox1);
    setTabOrder(ListBox1, ValueListEditor1);
    setTabOrder(ValueListEditor1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);
    setTabOrder(BitBtn3, BitBtn4);
    setTabOrder(BitBtn4, BitBtn5);
}

void TEditor::ConnectHandlers()
{
    using kestrane::widgets::Guard;
    connect(this, &TForm::Resize, this, Guard([this] { FormResize(this); }));
    connect(Edit1, &QLineEdit::textChanged, this, Guard([this] { Edit1Change(Edit1); }));
    connect(BitBtn1, &QPushButton::clicked, this, Guard([this] { BitBtn1Click(BitBtn1); }));
    connect(ListBox1, &TListBox::Click, this, Guard([this] { ListBox1Click(ListBox1); }));
    connect(ListBox1, &TListBox::MouseDown, this,
            [this](Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) noexcept {
                kestrane::widgets::GuardCall([&] { ListBox1MouseDown(ListBox1, Button, Shift, X, Y); });
            });
    connect(ValueListEditor1, &TValueListEditor::Validate, this,
            [this](int ACol, int ARow, const QString &KeyName, const QString &KeyValue) noexcept {
                kestrane::widgets::GuardCall(
                    [&] { ValueListEditor1Validate(ValueListEditor1, ACol, ARow, KeyName, KeyValue); });
            });
    connect(BitBtn2, &QPushButton::clicked, this, Guard([this] { BitBtn2Click(BitBtn2); }));
    connect(BitBtn3, &QPushButton::clicked, this, Guard([this] { BitBtn3Click(BitBtn3); }));
    connect(BitBtn4, &QPushButton::clicked, this, Guard([this] { BitBtn4Click(BitBtn4); }));
    connect(BitBtn5, &QPushButton::clicked, this, Guard([this] { BitBtn5Click(BitBtn5); }));
    connect(SpeedButton1, &QToolButton::clicked, this, Guard([this] { SpeedButton1Click(SpeedButton1); }));
}

// The window title and every text of the window in the interface language.
// Controls whose text names them (the label, the buttons) are named by it for screen
// readers too; the others get a name of their own.
void TEditor::ApplyLanguage()
{
    const bool Pt = IsPortuguese();
    const auto Text = [Pt](const char16_t *Portuguese, const char16_t *English) {
        return QString::fromUtf16(Pt ? Portuguese : English);
    };
    setWindowTitle(AppName + Text(u" versão ", u" version ") + AppVersion);
    Label1->setText(Text(u"Arquivo", u"File"));
    Label1->adjustSize();
    ValueListEditor1->SetTitleCaption(0, Text(u"Chave", u"Key"));
    ValueListEditor1->SetTitleCaption(1, Text(u"Valor", u"Value"));
    BitBtn1->setText(Text(u"Localizar", u"Locate"));
    BitBtn2->setText(Text(u"Gravar", u"Save"));
    BitBtn3->setText(Text(u"Cancelar", u"Cancel"));
    BitBtn4->setText(Text(u"Nova Chave", u"New Key"));
    BitBtn5->setText(Text(u"Nova Seção", u"New Section"));
    OpenDialog1->SetFilter(Text(u"Parâmetros de Configuração (*.ini)|*.INI", u"Configuration Parameters (*.ini)|*.INI"));

    Panel1->setAccessibleName(Text(u"Arquivo", u"File"));
    Edit1->setAccessibleName(Text(u"Nome do arquivo", u"File name"));
    Panel2->setAccessibleName(Text(u"Seções e chaves", u"Sections and keys"));
    ListBox1->setAccessibleName(Text(u"Seções", u"Sections"));
    ValueListEditor1->setAccessibleName(Text(u"Chaves e valores", u"Keys and values"));
    // The grid's cell editor edits the value column.
    for (QLineEdit *CellEditor : ValueListEditor1->findChildren<QLineEdit *>())
        CellEditor->setAccessibleName(Text(u"Valor", u"Value"));
    Panel3->setAccessibleName(Text(u"Ações", u"Actions"));
    SpeedButton1->setAccessibleName(Text(u"Sobre", u"About"));
    SpeedButton1->setToolTip(Text(u"Sobre", u"About"));
}

void TEditor::ShowError(const std::exception &E)
{
    if (const auto *Failure = dynamic_cast<const Exception *>(&E))
        kestrane::widgets::Dialogs().ShowError(this, Failure->Message(), Failure->HelpContext());
    else
        kestrane::widgets::Dialogs().ShowError(this, QString::fromLocal8Bit(E.what()), 0);
}

void TEditor::FormCreate(QObject *Sender)
{
    Q_UNUSED(Sender)
    SetConstraints(640, 480);
    LanguageName = GetLanguageName();
    Panel1->SetCaption({});
    Edit1->clear();
    Panel2->SetCaption({});
    Panel3->SetCaption({});
    BitBtn2->setEnabled(false);
    BitBtn3->setEnabled(false);
    BitBtn4->setEnabled(false);
    BitBtn5->setEnabled(false);
    SpeedButton1->setAutoRaise(true);
    {
        // Owned by the window, and freed however the reading ends; a failure ends the
        // window's creation steps here.
        const std::unique_ptr<TVersionInfo> Info = std::make_unique<TVersionInfo>(this);
        GVersionOpener(*Info);
        AppName = Info->ProductName();
        AppDescription = Info->FileDescription();
        AppVersion = Info->FileVersion();
        AppCopyright = Info->LegalCopyRight();
        Info->Close();
    }
    ApplyLanguage();
}

// Fills the About box with the product details in the interface language and shows it
// over this window.
void TEditor::SpeedButton1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    if (!About)
        About = new TAbout(this);
    TAbout *Box = About;
    Box->Label1->setText(AppName);
    Box->Label2->setText(AppDescription);
    Box->Label4->setText(QStringLiteral("Copyright ") + AppCopyright);
    const bool Pt = IsPortuguese();
    Box->setWindowTitle(Pt ? QStringLiteral("Sobre este software") : QStringLiteral("About this software"));
    Box->Label3->setText((Pt ? QStringLiteral("Versão ") : QStringLiteral("Version ")) + AppVersion);
    Box->Memo1->setPlainText(QString::fromUtf16(Pt ? PortugueseNotice : EnglishNotice));
    Box->Image1->setAccessibleName(Pt ? QStringLiteral("Abrir o site do produto") : QStringLiteral("Open the product's web site"));
    Box->Memo1->setAccessibleName(Pt ? QStringLiteral("Aviso legal") : QStringLiteral("Legal notice"));
    Box->ShowModal();
}

namespace kestrane::editor {

TVersionOpener SetVersionOpener(TVersionOpener Opener)
{
    const TVersionOpener Previous = GVersionOpener;
    GVersionOpener = Opener ? Opener : OpenOwnExecutable;
    return Previous;
}

} // namespace kestrane::editor

void TEditor::FormResize(QObject *Sender)
{
    Q_UNUSED(Sender)
    // New Section and About would share one place at the bar's left end: New Section
    // goes right of About instead, so both stay visible and usable at every width.
    constexpr int AboutLeft = 10;
    SetLeft(BitBtn5, std::max(ListBox1->x() + 10, AboutLeft + SpeedButton1->width() + 10));
    SetLeft(BitBtn1, Panel1->ClientWidth() - BitBtn1->width() - 10);
    SetWidth(Edit1, BitBtn1->x() - Edit1->x() - 10);
    SetWidth(ListBox1, Panel2->ClientWidth() / 4);
    SetLeft(BitBtn4, ValueListEditor1->x() + 10);
    SetLeft(BitBtn3, Panel3->ClientWidth() - BitBtn3->width() - 10);
    SetLeft(BitBtn2, BitBtn3->x() - BitBtn2->width() - 10);
    SetLeft(SpeedButton1, AboutLeft);
}

void TEditor::Edit1Change(QObject *Sender)
{
    Q_UNUSED(Sender)
    ListBox1->Clear();
    ValueListEditor1->ClearStrings();
    BitBtn2->setEnabled(false);
    BitBtn3->setEnabled(false);
    BitBtn4->setEnabled(false);
    BitBtn5->setEnabled(false);
    if (!FileExists(Edit1->text()))
        return;
    try {
        TIniFile Ini(Edit1->text());
        QStringList Sections;
        Ini.ReadSections(Sections);
        ListBox1->SetItems(std::move(Sections));
        BitBtn5->setEnabled(true);
    } catch (const std::exception &E) {
        ShowError(E);
    }
    BitBtn3->setEnabled(true);
    BitBtn5->setEnabled(true);
}

void TEditor::BitBtn1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    if (OpenDialog1->Execute())
        Edit1->setText(OpenDialog1->FileName());
}

void TEditor::ListBox1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    ValueListEditor1->ClearStrings();
    BitBtn2->setEnabled(false);
    BitBtn3->setEnabled(FileExists(Edit1->text()));
    BitBtn4->setEnabled(false);
    BitBtn5->setEnabled(FileExists(Edit1->text()));
    if (ListBox1->ItemIndex() < 0)
        return;
    try {
        TIniFile Ini(Edit1->text());
        QStringList Lines;
        Ini.ReadSectionValues(ListBox1->SelectedItem(), Lines);
        ValueListEditor1->SetStrings(std::move(Lines));
        BitBtn4->setEnabled(true);
        BitBtn5->setEnabled(true);
    } catch (const std::exception &E) {
        ShowError(E);
    }
}

void TEditor::ValueListEditor1Validate(QObject *Sender, int ACol, int ARow, const QString &KeyName,
                                       const QString &KeyValue)
{
    Q_UNUSED(Sender)
    Q_UNUSED(ACol)
    Q_UNUSED(ARow)
    Q_UNUSED(KeyName)
    Q_UNUSED(KeyValue)
    BitBtn2->setEnabled(true);
    BitBtn3->setEnabled(true);
}

// Save: every line of the grid, each with the value found by its name, written
// through one INI-file object, so that the file changes once, or not at all.
void TEditor::BitBtn2Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    bool Saved = true;
    if (ListBox1->ItemIndex() >= 0 && ValueListEditor1->LineCount() > 0) {
        Saved = false;
        try {
            SaveSection();
            Saved = true;
        } catch (const std::exception &E) {
            ShowError(E);
        }
        BitBtn4->setEnabled(true);
    }
    // After a failure the section is not in the file: Save and Cancel stay usable.
    BitBtn2->setEnabled(!Saved);
    BitBtn3->setEnabled(!Saved);
}

void TEditor::SaveSection()
{
    const QStringList &Lines = ValueListEditor1->Strings();
    // A value the file cannot hold is refused before anything is written.
    for (const QString &Line : Lines) {
        const qsizetype Equals = Line.indexOf(QLatin1Char('='));
        if (Equals >= 0 && HoldsLineBreakOrNul(QStringView(Line).mid(Equals + 1)))
            throw Exception(
                (IsPortuguese() ? QStringLiteral("O valor de \"%1\" contém uma quebra de linha ou um caractere nulo "
                                                 "e não pode ser salvo. Nada foi gravado.")
                                : QStringLiteral("The value of \"%1\" contains a line break or a NUL character and "
                                                 "cannot be saved. Nothing was written."))
                    .arg(Line.left(Equals)));
    }
    const QString Section = ListBox1->SelectedItem();
    TIniFile Ini(Edit1->text());
    const kestrane::NameIndex Index(Lines);
    const qsizetype Count = Lines.size();
    for (qsizetype I = 0; I < Count; ++I) {
        const QString Name = kestrane::Names(Lines, I);
        const qsizetype Found = Index.IndexOfName(Name);
        Ini.WriteString(Section, Name, Found < 0 ? QString() : ValueOfLine(Lines.at(Found)));
    }
    Ini.UpdateFile();
}

// Cancel: drops unsaved edits by reloading the section; with nothing unsaved, closes
// the file.
void TEditor::BitBtn3Click(QObject *Sender)
{
    if (BitBtn2->isEnabled()) {
        ListBox1Click(Sender);
        return;
    }
    Edit1->clear();
    ListBox1->Clear();
    ValueListEditor1->ClearStrings();
    BitBtn2->setEnabled(false);
    BitBtn3->setEnabled(false);
    BitBtn4->setEnabled(false);
    BitBtn5->setEnabled(false);
}

// The name typed into the input dialog, without blanks and control characters at its
// ends; empty when the user cancelled or typed nothing else.
QString TEditor::AskNewName(const QString &Caption, const QString &Prompt)
{
    QString Name;
    if (!kestrane::widgets::Dialogs().InputQuery(this, Caption, Prompt, Name))
        return QString();
    return TrimBlanks(Name);
}

// New Key: a row with an empty value, written by the next Save.
void TEditor::BitBtn4Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    const QString Caption =
        IsPortuguese() ? QStringLiteral("Entre o nome da nova chave") : QStringLiteral("Enter the name of new key");
    const QString Prompt = IsPortuguese() ? QStringLiteral("Chave") : QStringLiteral("Key");
    const QString Name = AskNewName(Caption, Prompt);
    if (Name.isEmpty())
        return;
    // A name the file cannot hold as one key is refused, not split or broken.
    QString Refusal;
    if (HoldsLineBreakOrNul(Name))
        Refusal = IsPortuguese()
                      ? QStringLiteral("O nome de uma chave não pode conter quebra de linha nem caractere nulo.")
                      : QStringLiteral("A key name cannot contain a line break or a NUL character.");
    else if (Name.contains(QLatin1Char('=')))
        Refusal = (IsPortuguese() ? QStringLiteral("A chave \"%1\" não pode ser criada: o nome de uma chave não pode "
                                                   "conter \"=\".")
                                  : QStringLiteral("The key \"%1\" cannot be created: a key name cannot contain \"=\"."))
                      .arg(Name);
    else if (Name.startsWith(QLatin1Char('[')) || Name.startsWith(QLatin1Char(';')) || Name.startsWith(QLatin1Char('#')))
        Refusal = (IsPortuguese() ? QStringLiteral("A chave \"%1\" não pode ser criada: o nome de uma chave não pode "
                                                   "começar com \"[\", \";\" ou \"#\".")
                                  : QStringLiteral("The key \"%1\" cannot be created: a key name cannot begin with "
                                                   "\"[\", \";\" or \"#\"."))
                      .arg(Name);
    if (!Refusal.isEmpty()) {
        kestrane::widgets::Dialogs().ShowError(this, Refusal, 0);
        return;
    }
    if (kestrane::IndexOfName(ValueListEditor1->Strings(), Name) >= 0)
        return;
    ValueListEditor1->InsertRow(Name, QString(), true);
    BitBtn2->setEnabled(true);
    BitBtn3->setEnabled(true);
}

// New Section: an item of the section list only, until a key is saved under it.
void TEditor::BitBtn5Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    const QString Caption = IsPortuguese() ? QStringLiteral("Entre o nome da nova seção")
                                           : QStringLiteral("Enter the name of new section");
    const QString Prompt = IsPortuguese() ? QStringLiteral("Seção") : QStringLiteral("Section");
    const QString Name = AskNewName(Caption, Prompt);
    if (Name.isEmpty())
        return;
    if (HoldsLineBreakOrNul(Name)) {
        kestrane::widgets::Dialogs().ShowError(
            this, IsPortuguese()
                      ? QStringLiteral("O nome de uma seção não pode conter quebra de linha nem caractere nulo.")
                      : QStringLiteral("A section name cannot contain a line break or a NUL character."),
            0);
        return;
    }
    if (ListBox1->IndexOf(Name) >= 0)
        return;
    ListBox1->Add(Name);
    BitBtn2->setEnabled(true);
    BitBtn3->setEnabled(true);
}

// A right-button press deletes the selected section, wherever the pointer is, once
// the user confirms.
void TEditor::ListBox1MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    Q_UNUSED(Sender)
    Q_UNUSED(Shift)
    Q_UNUSED(X)
    Q_UNUSED(Y)
    const QString Question =
        IsPortuguese() ? QStringLiteral("Excluir esta seção?") : QStringLiteral("Delete this section?");
    if (ListBox1->ItemIndex() < 0 || Button != Qt::RightButton
        || !kestrane::widgets::Dialogs().Confirm(this, Question))
        return;
    try {
        TIniFile Ini(Edit1->text());
        Ini.EraseSection(ListBox1->SelectedItem());
        // On disk first: a failure leaves the item selected.
        Ini.UpdateFile();
        ListBox1->DeleteSelected();
    } catch (const std::exception &E) {
        ShowError(E);
    }
    ListBox1Click(ListBox1);
}
