/*
 * Gives selected widgets their own accessible interfaces through a factory that
 * installAccessibility registers with QAccessible. describe picks the interface from the class
 * name it is asked about and from two dynamic properties, which deferAccessiblePress and
 * offerClickAsPress set. The properties are read only when an interface is requested, so they must
 * be set before then. Both custom interfaces answer the screen reader's Press action at once and
 * run the press later from the event loop.
 */
#include "platform/widgets/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace kestrane::widgets {

namespace {

constexpr char kDeferredPressProperty[] = "kestraneDeferredPress";
constexpr char kClickAsPressProperty[] = "kestraneClickAsPress";

// A widget whose "Press" action runs later, from the event loop, so that the screen
// reader gets its answer at once even when the press opens a modal box.
class QueuedPress : public QAccessibleWidget {
public:
    using PressFunction = void (*)(QWidget *Target);

    QueuedPress(QWidget *Widget, QAccessible::Role Role, PressFunction Press)
        : QAccessibleWidget(Widget, Role)
        , FPress(Press)
    {
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // A disabled widget offers no Press action, and doAction ignores one sent anyway.
        if (widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &ActionName) override
    {
        if (ActionName != pressAction()) {
            QAccessibleWidget::doAction(ActionName);
            return;
        }
        if (!widget()->isEnabled())
            return;
        // Only the widget and the function travel: this interface may be gone by then.
        QPointer<QWidget> target = widget();
        QMetaObject::invokeMethod(
            target,
            [press = FPress, target] {
                if (target)
                    press(target);
            },
            Qt::QueuedConnection);
    }

private:
    PressFunction FPress;
};

// A push button whose press is queued.
class DeferredPressButton : public QueuedPress {
public:
    explicit DeferredPressButton(QToolButton *Button)
        : QueuedPress(Button, QAccessible::Button, &click)
    {
    }

private:
    // describe creates this interface only when asked about the class name QToolButton, which this
    // cast relies on.
    static void click(QWidget *Target) { static_cast<QToolButton *>(Target)->click(); }
};

// A clickable picture as a link: "Press" is a left click in its middle.
class ClickableLink : public QueuedPress {
public:
    explicit ClickableLink(QWidget *Widget)
        : QueuedPress(Widget, QAccessible::Link, &clickMiddle)
    {
    }

private:
    static void clickMiddle(QWidget *Target)
    {
        QPointer<QWidget> guarded = Target;
        // Example: a 100 by 40 widget is pressed at (50, 20) in its own coordinates.
        const QPointF middle = QRectF(Target->rect()).center();
        const QPointF global = Target->mapToGlobal(middle);
        QMouseEvent press(QEvent::MouseButtonPress, middle, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Target, &press);
        // The press handler may destroy the widget; in that case no release is sent.
        if (!guarded)
            return;
        // After the release no button is held, so the buttons state is NoButton.
        QMouseEvent release(QEvent::MouseButtonRelease, middle, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Target, &release);
    }
};

QAccessibleInterface *describe(const QString &ClassName, QObject *Object)
{
    auto *widget = qobject_cast<QWidget *>(Object);
    if (!widget)
        return nullptr;
    // The class-name checks come first, so TForm and TPanel keep their roles even with either
    // property set; the link property is checked before the button one.
    if (ClassName == u"TForm"_s)
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (ClassName == u"TPanel"_s)
        return new QAccessibleWidget(widget, QAccessible::Pane);
    if (widget->property(kClickAsPressProperty).toBool())
        return new ClickableLink(widget);
    if (ClassName == u"QToolButton"_s && widget->property(kDeferredPressProperty).toBool())
        return new DeferredPressButton(static_cast<QToolButton *>(widget));
    return nullptr;
}

} // namespace

void installAccessibility()
{
    QAccessible::installFactory(describe);
}

void deferAccessiblePress(QToolButton *Button)
{
    Button->setProperty(kDeferredPressProperty, true);
}

void offerClickAsPress(QWidget *Widget)
{
    Widget->setProperty(kClickAsPressProperty, true);
}

} // namespace kestrane::widgets
