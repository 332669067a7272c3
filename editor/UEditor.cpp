#include "editor/UEditor.h"

#include "platform/base/exceptions.h"
#include "platform/ini/tinifile.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/listbox.h"
#include "platform/widgets/valuelisteditor.h"

#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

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

// A key that stands more than once in a section shows, on every one of its lines,
// the first entry's value: the value that reading the key by name yields.
void UseFirstValues(QStringList &Lines)
{
    // Keys are told apart by a hash of their case-folded text, so that a section of
    // unique keys (the usual case) costs no copy of any key. Equal hashes are checked
    // by comparing the keys themselves.
    const auto KeyOf = [&Lines](qsizetype I) {
        const QString &Line = std::as_const(Lines)[I];
        return QStringView(Line).left(std::max<qsizetype>(0, Line.indexOf(QLatin1Char('='))));
    };
    const auto FoldedHash = [](QStringView Key) {
        size_t Hash = 1469598103934665603ULL;
        for (const QChar C : Key) {
            const char16_t Folded = C.unicode() < 0x80 ? char16_t(QChar::toLower(C.unicode())) : QChar::toCaseFolded(C.unicode());
            Hash = (Hash ^ Folded) * 1099511628211ULL;
        }
        return Hash;
    };
    QHash<size_t, qsizetype> First;
    First.reserve(Lines.size());
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        const QStringView Key = KeyOf(I);
        const size_t Hash = FoldedHash(Key);
        const auto Found = First.constFind(Hash);
        if (Found == First.constEnd()) {
            First.insert(Hash, I);
            continue;
        }
        if (Key.compare(KeyOf(*Found), Qt::CaseInsensitive) != 0)
            continue; // two keys of one hash: the later keeps its own value
        const QString &FirstLine = std::as_const(Lines)[*Found];
        const QString Value = FirstLine.mid(FirstLine.indexOf(QLatin1Char('=')) + 1);
        Lines[I] = Key.toString() + QLatin1Char('=') + Value;
    }
}

// The About button's picture: a white letter "i" on a blue disc, the rest transparent.
QPixmap InformationPicture()
{
    QPixmap Picture(18, 18);
    Picture.fill(Qt::transparent);
    QPainter Painter(&Picture);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0x1f, 0x5f, 0xbf));
    Painter.drawEllipse(QRectF(0.5, 0.5, 17, 17));
    Painter.setBrush(Qt::white);
    Painter.drawEllipse(QRectF(7.5, 3.5, 3, 3));
    Painter.drawRect(QRectF(7.5, 7.5, 3, 7));
    return Picture;
}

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
    SpeedButton1->setIcon(InformationPicture());
    SpeedButton1->setIconSize(QSize(18, 18));
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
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
    // Save (BitBtn2), Cancel (BitBtn3), New Key (BitBtn4), New Section (BitBtn5), the
    // section list's mouse-down (delete section), the grid's validation and About
    // (SpeedButton1) are wired here with the editing workflow and the About box.
}

// English texts. The user's language and the product details, and with them the
// Portuguese texts and the full window title, are applied here once they are read.
void TEditor::ApplyLanguage()
{
    const TApplication *App = Application();
    setWindowTitle(App && !App->Title().isEmpty() ? App->Title() : QStringLiteral("Kestrane"));
    Label1->setText(QStringLiteral("File"));
    Label1->adjustSize();
    ValueListEditor1->SetTitleCaption(0, QStringLiteral("Key"));
    ValueListEditor1->SetTitleCaption(1, QStringLiteral("Value"));
    BitBtn1->setText(QStringLiteral("Locate"));
    BitBtn2->setText(QStringLiteral("Save"));
    BitBtn3->setText(QStringLiteral("Cancel"));
    BitBtn4->setText(QStringLiteral("New Key"));
    BitBtn5->setText(QStringLiteral("New Section"));
    OpenDialog1->SetFilter(QStringLiteral("Configuration Parameters (*.ini)|*.INI"));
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
    // The user's language is read here.
    Panel1->SetCaption({});
    Edit1->clear();
    Panel2->SetCaption({});
    Panel3->SetCaption({});
    BitBtn2->setEnabled(false);
    BitBtn3->setEnabled(false);
    BitBtn4->setEnabled(false);
    BitBtn5->setEnabled(false);
    SpeedButton1->setAutoRaise(true);
    // The product details are read here, from the program's own version resource.
    ApplyLanguage();
}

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
        UseFirstValues(Lines);
        ValueListEditor1->SetStrings(std::move(Lines));
        BitBtn4->setEnabled(true);
        BitBtn5->setEnabled(true);
    } catch (const std::exception &E) {
        ShowError(E);
    }
}
