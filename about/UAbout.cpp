/*
 * Builds the About dialog: a fixed-size box of absolutely placed labels, the logo, a read-only
 * memo and an OK button, parented to the main form when no parent is given. ShowModal centres the
 * box over its owner on the first showing only, then runs it modally. Escape is swallowed so that
 * only OK or the window's close command end it. A left click released on the logo reaches
 * eventFilter, which opens WebAddress in the desktop's handler.
 */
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
    return QString::fromUtf8(KESTRANE_WEB_ADDRESS);
}

namespace {

QWidget *mainFormOf()
{
    const TApplication *app = Application();
    // Before the application object exists there is no main form, and the box is then created
    // without a parent.
    return app ? app->MainForm() : nullptr;
}

QLabel *newLabel(QWidget *Parent, const char *Name, QRect Bounds)
{
    auto *label = new QLabel(QString::fromLatin1(Name), Parent);
    label->setObjectName(QString::fromLatin1(Name));
    label->setGeometry(Bounds);
    return label;
}

// The logo with the colour of its bottom-left pixel made transparent.
QPixmap transparentLogo()
{
    QPixmap logo = kestrane::resources::logo();
    if (logo.isNull())
        return logo;
    const QColor key = logo.toImage().pixelColor(0, logo.height() - 1);
    logo.setMask(logo.createMaskFromColor(key, Qt::MaskInColor));
    return logo;
}

} // namespace

TAbout::TAbout(QWidget *Parent)
    : QDialog(Parent ? Parent : mainFormOf(),
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
{
    setObjectName(u"About"_s);
    setWindowTitle(u"About this software"_s);
    QFont font;
    font.setFamilies({u"MS Sans Serif"_s, u"DejaVu Sans"_s});
    font.setPointSize(8);
    setFont(font);
    // The control geometries below assume this 358 by 232 client area; the rightmost edge used is
    // 345 (OK button at 270, width 75).
    setFixedSize(358, 232);
    setSizeGripEnabled(false);
    createControls();
}

void TAbout::createControls()
{
    Label1 = newLabel(this, "Label1", {10, 45, 331, 13});
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label2 = newLabel(this, "Label2", {10, 60, 331, 13});
    Label3 = newLabel(this, "Label3", {10, 75, 331, 13});
    Label4 = newLabel(this, "Label4", {10, 90, 331, 13});

    Image1 = new QLabel(this);
    Image1->setObjectName(u"Image1"_s);
    const QPixmap logo = transparentLogo();
    Image1->setPixmap(logo);
    // In layout units: a sharper logo for a scaled screen has more pixels, not more room.
    Image1->setGeometry(QRect(QPoint(10, 10), logo.isNull() ? QSize(200, 24) : logo.deviceIndependentSize().toSize()));
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setToolTip(WebAddress());
    // Routes Image1's mouse events through eventFilter, where a left-button release opens the
    // address.
    Image1->installEventFilter(this);
    // A screen reader presents it as a link it can press.
    kestrane::widgets::offerClickAsPress(Image1);

    // Like the labels, the memo starts with its form name as its text until other text is set.
    Memo1 = new QPlainTextEdit(u"Memo1"_s, this);
    Memo1->setObjectName(u"Memo1"_s);
    Memo1->setGeometry(10, 115, 331, 71);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Focus only by click: Tab skips the memo.
    Memo1->setFocusPolicy(Qt::ClickFocus);
    Memo1->document()->setDocumentMargin(0);
    QPalette blend = Memo1->palette();
    // Base takes the Window colour and the viewport paints no background, so the frameless memo
    // blends into the dialog.
    blend.setColor(QPalette::Base, blend.color(QPalette::Window));
    Memo1->setPalette(blend);
    Memo1->viewport()->setAutoFillBackground(false);

    Button1 = new QPushButton(u"OK"_s, this);
    Button1->setObjectName(u"Button1"_s);
    Button1->setGeometry(270, 195, 75, 25);
    Button1->setDefault(false);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

int TAbout::ShowModal()
{
    // FPlaced makes placement happen once; later showings keep whatever position the box then has.
    if (!FPlaced) {
        placeOverOwner();
        FPlaced = true;
    }
    Button1->setFocus();
    return exec();
}

// Centred over the owner's outer bounds. The box gets its frame only when first shown;
// the owner's frame stands in for it, as both come from one window manager.
void TAbout::placeOverOwner()
{
    QWidget *owner = parentWidget() ? parentWidget()->window() : mainFormOf();
    if (!owner)
        return;
    const QRect ownerOuter = owner->frameGeometry();
    const QRect ownerInner = owner->geometry();
    // Owner's frame widths per side. Example: outer 100,50 size 800x600, inner 104,80 size 792x566
    // give margins 4,30,4,4; the box's outer size becomes 366x266, so left = 100 + (800-366)/2 =
    // 317 and top = 50 + (600-266)/2 = 217.
    const QMargins frame(ownerInner.left() - ownerOuter.left(), ownerInner.top() - ownerOuter.top(),
                         ownerOuter.right() - ownerInner.right(), ownerOuter.bottom() - ownerInner.bottom());
    const QSize outer = size().grownBy(frame);
    int left = ownerOuter.left() + (ownerOuter.width() - outer.width()) / 2;
    int top = ownerOuter.top() + (ownerOuter.height() - outer.height()) / 2;
    if (const QScreen *screen = owner->screen()) {
        // Only the left and top edges are held inside the available area spanning all screens.
        const QRect desktop = screen->availableVirtualGeometry();
        left = std::max(left, desktop.left());
        top = std::max(top, desktop.top());
    }
    // For a top-level window, move positions its frame's top-left corner, which is why the outer
    // size was used above.
    move(left, top);
}

void TAbout::keyPressEvent(QKeyEvent *Event)
{
    // Only a bare Escape is consumed, so QDialog never rejects on it; any other key, Escape with
    // modifiers included, goes to QDialog.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

bool TAbout::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == Image1 && Event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(Event);
        // The release must land inside the label, so a press dragged off the logo opens nothing.
        if (mouse->button() == Qt::LeftButton && Image1->rect().contains(mouse->position().toPoint()))
            kestrane::widgets::runSafely([this] { Image1Click(Image1); });
    }
    // The event is still passed on; the filter never stops the label's own handling.
    return QDialog::eventFilter(Watched, Event);
}

// Handed to the desktop's handler for the address, the user's web browser. Whether it
// could be opened is not reported, and the box stays open.
void TAbout::Image1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    QDesktopServices::openUrl(QUrl(WebAddress()));
}
