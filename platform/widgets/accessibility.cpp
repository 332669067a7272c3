#include "platform/widgets/accessibility.h"


#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace kestrane::widgets {

namespace {

constexpr char DeferredPressProperty[] = "kestraneDeferredPress";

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

QAccessibleInterface *describe(const QString &ClassName, QObject *Object)
{
    auto *Widget = qobject_cast<QWidget *>(Object);
    if (!Widget)
        return nullptr;
    if (ClassName == u"TForm"_s)
        return new QAccessibleWidget(Widget, QAccessible::Window);
    if (ClassName == u"TPanel"_s)
        return new QAccessibleWidget(Widget, QAccessible::Pane);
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

} // namespace kestrane::widgets
