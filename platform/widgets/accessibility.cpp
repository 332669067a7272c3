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

constexpr char DeferredPressProperty[] = "kestraneDeferredPress";
constexpr char ClickAsPressProperty[] = "kestraneClickAsPress";

// A push button whose press is queued: the caller gets its answer at once.
class DeferredPressButton : public QAccessibleWidget {
public:
    explicit DeferredPressButton(QToolButton *Button)
        : QAccessibleWidget(Button, QAccessible::Button)
    {
    }

    QStringList actionNames() const override
    {
        QStringList Names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            Names.prepend(pressAction());
        return Names;
    }

    void doAction(const QString &ActionName) override
    {
        if (ActionName == pressAction()) {
            if (widget()->isEnabled())
                QMetaObject::invokeMethod(static_cast<QToolButton *>(widget()), &QAbstractButton::click,
                                          Qt::QueuedConnection);
            return;
        }
        QAccessibleWidget::doAction(ActionName);
    }
};

// A clickable picture as a link: "Press" is a left click in its middle.
class ClickableLink : public QAccessibleWidget {
public:
    explicit ClickableLink(QWidget *Widget)
        : QAccessibleWidget(Widget, QAccessible::Link)
    {
    }

    QStringList actionNames() const override
    {
        QStringList Names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            Names.prepend(pressAction());
        return Names;
    }

    void doAction(const QString &ActionName) override
    {
        if (ActionName != pressAction()) {
            QAccessibleWidget::doAction(ActionName);
            return;
        }
        if (!widget()->isEnabled())
            return;
        QPointer<QWidget> Target = widget();
        QMetaObject::invokeMethod(Target, [Target] {
            if (!Target)
                return;
            const QPointF Middle = QRectF(Target->rect()).center();
            const QPointF Global = Target->mapToGlobal(Middle);
            QMouseEvent Press(QEvent::MouseButtonPress, Middle, Global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(Target, &Press);
            if (!Target)
                return;
            QMouseEvent Release(QEvent::MouseButtonRelease, Middle, Global, Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(Target, &Release);
        }, Qt::QueuedConnection);
    }
};

QAccessibleInterface *describe(const QString &ClassName, QObject *Object)
{
    auto *Widget = qobject_cast<QWidget *>(Object);
    if (!Widget)
        return nullptr;
    if (ClassName == u"TForm"_s)
        return new QAccessibleWidget(Widget, QAccessible::Window);
    if (ClassName == u"TPanel"_s)
        return new QAccessibleWidget(Widget, QAccessible::Pane);
    if (Widget->property(ClickAsPressProperty).toBool())
        return new ClickableLink(Widget);
    if (ClassName == u"QToolButton"_s && Widget->property(DeferredPressProperty).toBool())
        return new DeferredPressButton(static_cast<QToolButton *>(Widget));
    return nullptr;
}

} // namespace

void installAccessibility()
{
    QAccessible::installFactory(describe);
}

void deferAccessiblePress(QToolButton *Button)
{
    Button->setProperty(DeferredPressProperty, true);
}

void offerClickAsPress(QWidget *Widget)
{
    Widget->setProperty(ClickAsPressProperty, true);
}

} // namespace kestrane::widgets
