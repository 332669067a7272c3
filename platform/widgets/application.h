// The application object: title, main form, message loop, the standard error box,
// and the one barrier through which every event handler is entered.
//
// Qt must never see an exception. Every handler is connected through safeHandler(),
// and every Qt event bridge runs its body through runSafely(); a failure that escapes
// a handler is shown in the standard error box and the loop goes on.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &Argc, char **Argv);
    ~TApplication() override;

    // The platform's initialisation step; nothing is hooked into it.
    void Initialize() {}

    // Nothing to switch here: the main form is a top-level window with its own task-bar
    // entry and every other window of ours is owned by it (directly or through a dialog
    // it owns), which is what the setting asks for.
    void SetMainFormOnTaskBar(bool) {}

    // Caption of the standard error box; also the application's name.
    void SetTitle(const QString &Value);
    [[nodiscard]] const QString &Title() const { return FTitle; }

    // Full path of the running executable.
    [[nodiscard]] static QString ExeName();

    // Creates a form; the first one created becomes the main form. The application
    // owns it: it is destroyed with the application object.
    template <class TFormClass>
    TFormClass *CreateForm()
    {
        auto *form = new TFormClass();
        if (!FMainForm)
            FMainForm = form;
        FForms.append(form);
        return form;
    }
    [[nodiscard]] QWidget *MainForm() const { return FMainForm; }

    // Shows the main form and runs the message loop until it closes.
    int Run();

    // Brings this copy to the front: the main form, restored if minimised, or the
    // modal dialog open in front of it.
    void BringToFront();

    // The standard error box for a failure nobody caught: the title as caption, the
    // error icon, the message with a full stop appended when its last character's code
    // is above that of the full stop.
    void ShowException(const QString &Message);
    // Shows the exception being handled; call only inside a catch block.
    void HandleException();

    // The message as the standard error box shows it.
    [[nodiscard]] static QString StandardErrorText(const QString &Message);

    bool notify(QObject *Receiver, QEvent *Event) override;

private:
    QString FTitle;
    QPointer<QWidget> FMainForm;
    QList<QPointer<QWidget>> FForms;
};

// The running application object; null before it is created.
[[nodiscard]] TApplication *Application();

namespace kestrane::widgets {

// Shows the exception being handled in the standard error box; outside a
// TApplication it is written to the log. Call only inside a catch block.
void handleCurrentException();

// Runs Body at once; a failure is shown in the standard error box.
template <class TBody>
void runSafely(TBody &&Body) noexcept
{
    try {
        Body();
    } catch (...) {
        handleCurrentException();
    }
}

// Wraps a handler for connect(): the signal's arguments are dropped, the handler
// runs under runSafely.
template <class THandler>
auto safeHandler(THandler Handler)
{
    return [handler = std::move(Handler)]() noexcept { runSafely(handler); };
}

} // namespace kestrane::widgets
