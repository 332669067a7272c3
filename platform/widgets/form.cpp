#include "platform/widgets/form.h"

#include "platform/widgets/application.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVariant>

namespace kestrane::widgets {

namespace {

constexpr char AlignProperty[] = "kestraneAlign";

// The area of Parent in which its aligned children are placed.
QRect AlignRect(const QWidget *Parent)
{
    if (const auto *Frame = qobject_cast<const QFrame *>(Parent))
        return Frame->contentsRect();
    return Parent->rect();
}

} // namespace

void SetAlign(QWidget *Control, TAlign Value)
{
    Control->setProperty(AlignProperty, static_cast<int>(Value));
    if (QWidget *Parent = Control->parentWidget())
        AlignControls(Parent);
}

TAlign Align(const QWidget *Control)
{
    const QVariant Value = Control->property(AlignProperty);
    return Value.isValid() ? static_cast<TAlign>(Value.toInt()) : TAlign::alNone;
}

void AlignControls(QWidget *Parent)
{
    QList<QWidget *> Controls;
    for (QObject *Child : Parent->children()) {
        auto *Control = qobject_cast<QWidget *>(Child);
        if (Control && !Control->isWindow() && !Control->isHidden() && Align(Control) != TAlign::alNone)
            Controls.append(Control);
    }
    if (Controls.isEmpty())
        return;

    QRect Rest = AlignRect(Parent);
    const auto Place = [&](TAlign Which) {
        for (QWidget *Control : std::as_const(Controls)) {
            if (Align(Control) != Which)
                continue;
            QRect R;
            switch (Which) {
            case TAlign::alTop:
                R = QRect(Rest.left(), Rest.top(), Rest.width(), Control->height());
                Rest.setTop(Rest.top() + R.height());
                break;
            case TAlign::alBottom:
                R = QRect(Rest.left(), Rest.bottom() + 1 - Control->height(), Rest.width(), Control->height());
                Rest.setBottom(Rest.bottom() - R.height());
                break;
            case TAlign::alLeft:
                R = QRect(Rest.left(), Rest.top(), Control->width(), Rest.height());
                Rest.setLeft(Rest.left() + R.width());
                break;
            case TAlign::alRight:
                R = QRect(Rest.right() + 1 - Control->width(), Rest.top(), Control->width(), Rest.height());
                Rest.setRight(Rest.right() - R.width());
                break;
            case TAlign::alClient:
            case TAlign::alNone:
                R = Rest;
                break;
            }
            R.setWidth(std::max(0, R.width()));
            R.setHeight(std::max(0, R.height()));
            Control->setGeometry(R);
            // A hidden window delivers resize events only when shown; place nested
            // children now so the geometry is right at once.
            AlignControls(Control);
        }
    };
    Place(TAlign::alTop);
    Place(TAlign::alBottom);
    Place(TAlign::alLeft);
    Place(TAlign::alRight);
    Place(TAlign::alClient);
}

void SetWidth(QWidget *Control, int Width)
{
    Control->resize(Width, Control->height());
    if (Align(Control) != TAlign::alNone)
        if (QWidget *Parent = Control->parentWidget())
            AlignControls(Parent);
}

void SetLeft(QWidget *Control, int Left)
{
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
    QPainter Painter(this);
    Painter.drawText(contentsRect(), Qt::AlignCenter, FCaption);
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
    ApplyConstraints();
}

// Qt's limits apply to the client area; ours to the outer size. The frame is known
// only once the window manager has framed the window, so this runs again then.
void TForm::ApplyConstraints()
{
    const QSize Frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    const QSize Min(FMinWidth > 0 ? std::max(0, FMinWidth - Frame.width()) : 0,
                    FMinHeight > 0 ? std::max(0, FMinHeight - Frame.height()) : 0);
    if (minimumSize() != Min)
        setMinimumSize(Min);
}

void TForm::resizeEvent(QResizeEvent *Event)
{
    QWidget::resizeEvent(Event);
    kestrane::widgets::runSafely([this] {
        ApplyConstraints();
        kestrane::widgets::AlignControls(this);
    });
    emit Resize();
}

void TForm::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    ApplyConstraints();
}

void TForm::moveEvent(QMoveEvent *Event)
{
    QWidget::moveEvent(Event);
    ApplyConstraints();
}
