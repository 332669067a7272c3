/*
 * Keeps one global pointer to the running TApplication, set by its constructor and cleared by its
 * destructor, so Application() is null before and after its lifetime. Forms made with CreateForm
 * are deleted here. The message loop runs through notify, which turns any exception escaping an
 * event handler into the standard error box by way of HandleException and ShowException.
 * handleCurrentException sends a failure to the same box when an application exists, and to the
 * log otherwise.
 */
#include "platform/widgets/application.h"

#include "platform/base/exceptions.h"
#include "platform/widgets/dialogs.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcApplication, "kestrane.application", QtInfoMsg)

namespace {
TApplication *GApplication = nullptr;
}

TApplication *Application()
{
    return GApplication;
}

TApplication::TApplication(int &Argc, char **Argv)
    : QApplication(Argc, Argv)
{
    GApplication = this;
}

TApplication::~TApplication()
{
    // QPointer gives null for a form already destroyed, for example with its parent, so each form
    // is deleted at most once.
    for (const QPointer<QWidget> &form : std::as_const(FForms))
        delete form.data();
    GApplication = nullptr;
}

void TApplication::SetTitle(const QString &Value)
{
    FTitle = Value;
    setApplicationName(Value);
}

QString TApplication::ExeName()
{
    return applicationFilePath();
}

int TApplication::Run()
{
    if (FMainForm) {
        FMainForm->show();
        qCDebug(lcApplication) << "main form shown";
    }
    return exec();
}

void TApplication::BringToFront()
{
    if (FMainForm) {
        // Clears only the minimised bit, so a window that was maximised comes back maximised.
        if (FMainForm->isMinimized())
            FMainForm->setWindowState(FMainForm->windowState() & ~Qt::WindowMinimized);
        FMainForm->show();
        FMainForm->raise();
        FMainForm->activateWindow();
    }
    // Raised after the main form, so a modal dialog ends up in front of it.
    if (QWidget *modal = activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
    qCDebug(lcApplication) << "brought to front";
}

QString TApplication::StandardErrorText(const QString &Message)
{
    // Example: "Saved" becomes "Saved."; "Done!" and "(a)" stay as they are, because '!' and ')'
    // have codes below the full stop's.
    if (!Message.isEmpty() && Message.back() > u'.')
        return Message + u'.';
    return Message;
}

void TApplication::ShowException(const QString &Message)
{
    QWidget *owner = activeModalWidget();
    if (!owner)
        owner = activeWindow();
    if (!owner)
        owner = FMainForm;
    kestrane::widgets::dialogs().showException(owner, FTitle, StandardErrorText(Message));
}

void TApplication::HandleException()
{
    try {
        throw;
    } catch (const Exception &e) {
        ShowException(e.Message());
    } catch (const std::exception &e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(u"Unknown failure"_s);
    }
}

// Last line of defence: a handler entered without safeHandler() must still not unwind
// into Qt.
bool TApplication::notify(QObject *Receiver, QEvent *Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        HandleException();
        // The event counts as unhandled and the loop goes on.
        return false;
    }
}

namespace kestrane::widgets {

void handleCurrentException()
{
    try {
        if (TApplication *app = Application()) {
            app->HandleException();
            return;
        }
        // A failure thrown while the box itself is shown leaves HandleException and is logged by
        // the handlers below.
        throw;
    } catch (const Exception &e) {
        qCWarning(lcApplication, "%s", e.what());
    } catch (const std::exception &e) {
        qCWarning(lcApplication, "%s", e.what());
    } catch (...) {
        qCWarning(lcApplication, "unknown failure");
    }
}

} // namespace kestrane::widgets
