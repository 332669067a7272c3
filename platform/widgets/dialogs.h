// The platform's dialogs behind one small interface, so that tests can script the
// answers; and the open dialog component that the editor window owns.
//
// Every dialog is modal and owned by the window passed as Owner. The default
// implementation uses Qt's own widget dialogs (never the desktop's native ones, which
// a test cannot drive). A test puts its own in place for a scope with ScopedDialogs.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace kestrane::widgets {

struct OpenDialogRequest {
    QString title; // empty: the dialog's own
    QString fileName; // the last choice; the dialog starts there
    QStringList filters; // Qt name filters, "Description (pattern ...)"
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;

    // The error box: title "Error", the error icon, Message exactly as given, one
    // "OK" button, which is the default. HelpContext is carried for platforms that
    // have help; ours has none.
    virtual void showError(QWidget *Owner, const QString &Message, int HelpContext) = 0;

    // The standard error box for failures nobody caught: Caption as title, the error
    // icon, Message as given, one "OK" button.
    virtual void showException(QWidget *Owner, const QString &Caption, const QString &Message) = 0;

    // The open dialog. Returns the chosen file's full path, or nothing when the user
    // cancels. The file need not exist.
    virtual std::optional<QString> executeOpen(QWidget *Owner, const OpenDialogRequest &Request) = 0;

    // The input dialog: Caption in the title bar, Prompt word-wrapped above a one-line
    // edit box that starts with Value and takes at most 255 characters, typed or
    // pasted. Line breaks pasted into it are kept, so that the caller sees them and can
    // refuse the text. OK is the default button, Escape presses Cancel. True, with
    // Value set to the text exactly as entered, only when the user presses OK; Value
    // is left as it was otherwise.
    virtual bool inputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt, QString &Value) = 0;

    // The confirmation box: title "Confirm", the question icon, Question, buttons
    // "&Yes" (the default) and "&No". True only for Yes; No, Escape and the close
    // button give false.
    virtual bool confirm(QWidget *Owner, const QString &Question) = 0;
};

// Qt's widget dialogs.
class QtDialogs : public DialogProvider {
public:
    void showError(QWidget *Owner, const QString &Message, int HelpContext) override;
    void showException(QWidget *Owner, const QString &Caption, const QString &Message) override;
    std::optional<QString> executeOpen(QWidget *Owner, const OpenDialogRequest &Request) override;
    bool inputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt, QString &Value) override;
    bool confirm(QWidget *Owner, const QString &Question) override;
};

// The dialogs in use: QtDialogs unless a ScopedDialogs put others in place.
[[nodiscard]] DialogProvider &dialogs();

// Puts Provider (not owned) in place of the dialogs in use for this object's lifetime,
// and the previous ones back when it ends, so that no test can leak its answers into
// the next.
class ScopedDialogs {
public:
    explicit ScopedDialogs(DialogProvider &Provider);
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs &) = delete;
    ScopedDialogs &operator=(const ScopedDialogs &) = delete;

private:
    DialogProvider *FPrevious;
};

// Installs Qt's own translations (qtbase) for the user's interface language, so that
// Qt's own dialogs (the open dialog) speak it. The message and input dialogs keep their
// fixed English texts ("Error", "Confirm", "OK", "Cancel", "&Yes", "&No"): QtDialogs
// sets them itself. False when Qt has none for that language here.
bool installQtTranslations();

// Turns a filter of "description|pattern" pairs into Qt name filters. A pattern may
// list several masks separated by ";". A description that already ends with its
// pattern in brackets is kept as it is.
[[nodiscard]] QStringList qtNameFilters(const QString &Filter);

} // namespace kestrane::widgets

// The file-open dialog of a form: a component with no window of its own until
// Execute() shows the dialog.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget *Owner);

    // Pairs of description and pattern separated by "|".
    void SetFilter(const QString &Value) { FFilter = Value; }
    [[nodiscard]] const QString &Filter() const { return FFilter; }
    void SetTitle(const QString &Value) { FTitle = Value; }
    [[nodiscard]] const QString &Title() const { return FTitle; }
    // The last choice; the next Execute starts there.
    void SetFileName(const QString &Value) { FFileName = Value; }
    [[nodiscard]] const QString &FileName() const { return FFileName; }

    // Shows the dialog modally over the owner. True, with FileName set to the chosen
    // file's full path, when the user confirms; false when the user cancels.
    bool Execute();

private:
    QWidget *FOwner;
    QString FFilter;
    QString FTitle;
    QString FFileName;
};
