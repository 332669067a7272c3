/*
 * Places children by alignment: SetAlign stores the choice as a dynamic property on the child and
 * places its siblings again, and AlignControls does the placing, descending into each child it
 * places. TPanel and TForm call AlignControls from their resize events, so a size change reaches
 * every aligned level. TForm also turns an outer minimum size into Qt's client-area minimum, and
 * recomputes it on show, move and resize as the frame becomes known.
 */
#include "platform/widgets/form.h"

#include "platform/widgets/application.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVariant>

namespace kestrane::widgets {

namespace {

// Name of the dynamic property on each child; when it is absent, Align gives alNone.
constexpr char kAlignProperty[] = "kestraneAlign";

// The area of Parent in which its aligned children are placed.
QRect alignRect(const QWidget *Parent)
{
    if (const auto *frame = qobject_cast<const QFrame *>(Parent))
        return frame->contentsRect();
    return Parent->rect();
}

} // namespace

void SetAlign(QWidget *Control, TAlign Value)
{
    Control->setProperty(kAlignProperty, static_cast<int>(Value));
    if (QWidget *parent = Control->parentWidget())
        AlignControls(parent);
}

TAlign Align(const QWidget *Control)
{
    const QVariant value = Control->property(kAlignProperty);
    return value.isValid() ? static_cast<TAlign>(value.toInt()) : TAlign::alNone;
}

void AlignControls(QWidget *Parent)
{
    QList<QWidget *> controls;
    for (QObject *child : Parent->children()) {
        auto *control = qobject_cast<QWidget *>(child);
        // Hidden children, separate windows and unaligned children take no space.
        if (control && !control->isWindow() && !control->isHidden() && Align(control) != TAlign::alNone)
            controls.append(control);
    }
    if (controls.isEmpty())
        return;

    // Each placed control cuts its strip from rest. Example: with rest 400x300 at the origin, a
    // top control 30 high gets (0,0,400,30), a bottom one 20 high gets y 280, a left one 100 wide
    // gets (0,30,100,250), and the client one gets (100,30,300,250).
    QRect rest = alignRect(Parent);
    const auto place = [&](TAlign Which) {
        for (QWidget *control : std::as_const(controls)) {
            if (Align(control) != Which)
                continue;
            QRect r;
            switch (Which) {
            case TAlign::alTop:
                r = QRect(rest.left(), rest.top(), rest.width(), control->height());
                rest.setTop(rest.top() + r.height());
                break;
            case TAlign::alBottom:
                r = QRect(rest.left(), rest.bottom() + 1 - control->height(), rest.width(), control->height());
                rest.setBottom(rest.bottom() - r.height());
                break;
            case TAlign::alLeft:
                r = QRect(rest.left(), rest.top(), control->width(), rest.height());
                rest.setLeft(rest.left() + r.width());
                break;
            case TAlign::alRight:
                r = QRect(rest.right() + 1 - control->width(), rest.top(), control->width(), rest.height());
                rest.setRight(rest.right() - r.width());
                break;
            case TAlign::alClient:
            case TAlign::alNone:
                r = rest;
                break;
            }
            // Once rest is used up, the width or height can go negative; zero is used instead.
            r.setWidth(std::max(0, r.width()));
            r.setHeight(std::max(0, r.height()));
            control->setGeometry(r);
            // A hidden window delivers resize events only when shown; place nested
            // children now so the geometry is right at once.
            AlignControls(control);
        }
    };
    place(TAlign::alTop);
    place(TAlign::alBottom);
    place(TAlign::alLeft);
    place(TAlign::alRight);
    place(TAlign::alClient);
}

void SetWidth(QWidget *Control, int Width)
{
    Control->resize(Width, Control->height());
    // Siblings are placed again only when the control is aligned; an unaligned one just changes
    // size.
    if (Align(Control) != TAlign::alNone)
        if (QWidget *parent = Control->parentWidget())
            AlignControls(parent);
}

void SetLeft(QWidget *Control, int Left)
{
    // Siblings are not placed again, even for an aligned control.
    Control->move(Left, Control->y());
}

} // namespace kestrane::widgets

TPanel::TPanel(QWidget *Parent)
    : QFrame(Parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

void TPanel::SetCaption(const QString &Value)
{
    // No repaint when the text is unchanged.
    if (FCaption == Value)
        return;
    FCaption = Value;
    update();
}

void TPanel::paintEvent(QPaintEvent *Event)
{
    QFrame::paintEvent(Event);
    if (FCaption.isEmpty())
        return;
    QPainter painter(this);
    // Drawn inside the bevel and after the frame, so children painted later cover it.
    painter.drawText(contentsRect(), Qt::AlignCenter, FCaption);
}

void TPanel::resizeEvent(QResizeEvent *Event)
{
    QFrame::resizeEvent(Event);
    kestrane::widgets::runSafely([this] { kestrane::widgets::AlignControls(this); });
}

TForm::TForm(QWidget *Parent)
    : QWidget(Parent, Qt::Window)
{
}

void TForm::SetConstraints(int MinWidth, int MinHeight)
{
    FMinWidth = MinWidth;
    FMinHeight = MinHeight;
    applyConstraints();
}

// Qt's limits apply to the client area; ours to the outer size. The frame is known
// only once the window manager has framed the window, so this runs again then.
void TForm::applyConstraints()
{
    // The frame counts as zero while the window is hidden, so the limit then applies to the client
    // area as given. Example: MinWidth 400 with 8-pixel borders on each side gives a client
    // minimum of 384.
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    const QSize min(FMinWidth > 0 ? std::max(0, FMinWidth - frame.width()) : 0,
                    FMinHeight > 0 ? std::max(0, FMinHeight - frame.height()) : 0);
    if (minimumSize() != min)
        setMinimumSize(min);
}

void TForm::resizeEvent(QResizeEvent *Event)
{
    QWidget::resizeEvent(Event);
    kestrane::widgets::runSafely([this] {
        applyConstraints();
        kestrane::widgets::AlignControls(this);
    });
    // Emitted after the children are placed, and also when placing failed and the error box was
    // shown.
    emit Resize();
}

void TForm::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    applyConstraints();
}

void TForm::moveEvent(QMoveEvent *Event)
{
    QWidget::moveEvent(Event);
    applyConstraints();
}
