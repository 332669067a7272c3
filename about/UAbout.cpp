#include "about/UAbout.h"

#include "platform/widgets/accessibility.h"
#include "platform/widgets/application.h"
#include "resources/artwork.h"

#include <QBitmap>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

QPointer<TAbout> About;

QString WebAddress()
{
    return QStringLiteral(KESTRANE_WEB_ADDRESS);
}

namespace {

QWidget *MainFormOf()
{
    const TApplication *App = Application();
    return App ? App->MainForm() : nullptr;
}

QLabel *NewLabel(QWidget *Parent, const char *Name, QRect Bounds)
{
    auto *Label = new QLabel(QString::fromLatin1(Name), Parent);
    Label->setObjectName(QString::fromLatin1(Name));
    Label->setGeometry(Bounds);
    return Label;
}

// The logo with the colour of its bottom-left pixel made transparent.
QPixmap TransparentLogo()
{
    QPixmap Logo = kestrane::resources::Logo();
    if (Logo.isNull())
        return Logo;
    const QColor Key = Logo.toImage().pixelColor(0, Logo.height() - 1);
    Logo.setMask(Logo.createMaskFromColor(Key, Qt::MaskInColor));
    return Logo;
}

} // namespace

TAbout::TAbout(QWidget *Parent)
    : QDialog(Parent ? Parent : MainFormOf(),
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
{
    setObjectName(u"About"_s);
    setWindowTitle(u"About this software"_s);
    QFont Font;
    Font.setFamilies({u"MS Sans Serif"_s, u"DejaVu Sans"_s});
    Font.setPointSize(8);
    setFont(Font);
    setFixedSize(358, 232);
    setSizeGripEnabled(false);
    CreateControls();
}

void TAbout::CreateControls()
{
    Label1 = NewLabel(this, "Label1", {10, 45, 331, 13});
    QFont Bold = Label1->font();
    Bold.setBold(true);
    Label1->setFont(Bold);
    Label2 = NewLabel(this, "Label2", {10, 60, 331, 13});
    Label3 = NewLabel(this, "Label3", {10, 75, 331, 13});
    Label4 = NewLabel(this, "Label4", {10, 90, 331, 13});

    Image1 = new QLabel(this);
    Image1->setObjectName(u"Image1"_s);
    const QPixmap Logo = TransparentLogo();
    Image1->setPixmap(Logo);
    // In layout units: a sharper logo for a scaled screen has more pixels, not more room.
    Image1->setGeometry(QRect(QPoint(10, 10), Logo.isNull() ? QSize(200, 24) : Logo.deviceIndependentSize().toSize()));
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setToolTip(WebAddress());
    Image1->installEventFilter(this);
    // A screen reader presents it as a link it can press.
    kestrane::widgets::offerClickAsPress(Image1);

    Memo1 = new QPlainTextEdit(u"Memo1"_s, this);
    Memo1->setObjectName(u"Memo1"_s);
    Memo1->setGeometry(10, 115, 331, 71);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setFocusPolicy(Qt::ClickFocus);
    Memo1->document()->setDocumentMargin(0);
    QPalette Blend = Memo1->palette();
    Blend.setColor(QPalette::Base, Blend.color(QPalette::Window));
    Memo1->setPalette(Blend);
    Memo1->viewport()->setAutoFillBackground(false);

    Button1 = new QPushButton(u"OK"_s, this);
    Button1->setObjectName(u"Button1"_s);
    Button1->setGeometry(270, 195, 75, 25);
    Button1->setDefault(false);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

int TAbout::ShowModal()
{
    if (!FPlaced) {
        PlaceOverOwner();
        FPlaced = true;
    }
    Button1->setFocus();
    return exec();
}

// Centred over the owner's outer bounds. The box gets its frame only when first shown;
// the owner's frame stands in for it, as both come from one window manager.
void TAbout::PlaceOverOwner()
{
    QWidget *Owner = parentWidget() ? parentWidget()->window() : MainFormOf();
    if (!Owner)
        return;
    const QRect OwnerOuter = Owner->frameGeometry();
    const QRect OwnerInner = Owner->geometry();
    const QMargins Frame(OwnerInner.left() - OwnerOuter.left(), OwnerInner.top() - OwnerOuter.top(),
                         OwnerOuter.right() - OwnerInner.right(), OwnerOuter.bottom() - OwnerInner.bottom());
    const QSize Outer = size().grownBy(Frame);
    int Left = OwnerOuter.left() + (OwnerOuter.width() - Outer.width()) / 2;
    int Top = OwnerOuter.top() + (OwnerOuter.height() - Outer.height()) / 2;
    if (const QScreen *Screen = Owner->screen()) {
        const QRect Desktop = Screen->availableVirtualGeometry();
        Left = std::max(Left, Desktop.left());
        Top = std::max(Top, Desktop.top());
    }
    move(Left, Top);
}

void TAbout::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

bool TAbout::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == Image1 && Event->type() == QEvent::MouseButtonRelease) {
        const auto *Mouse = static_cast<QMouseEvent *>(Event);
        if (Mouse->button() == Qt::LeftButton && Image1->rect().contains(Mouse->position().toPoint()))
            kestrane::widgets::runSafely([this] { Image1Click(Image1); });
    }
    return QDialog::eventFilter(Watched, Event);
}

// Handed to the desktop's handler for the address, the user's web browser. Whether it
// could be opened is not reported, and the box stays open.
void TAbout::Image1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    QDesktopServices::openUrl(QUrl(WebAddress()));
}
