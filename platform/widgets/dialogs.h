// The platform's dialogs behind one small interface, so that tests can script the
// answers; and the open dialog component that the editor window owns.
//
// Every dialog is modal and owned by the window passed as Owner. The default
// implementation uses Qt's own widget dialogs (never the desktop's native ones, which
// a test cannot drive). Tests install their own with SetDialogs().
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace kestrane::widgets {

struct OpenDialogRequest {
    QString Title;      // empty: the dialog's own
    QString FileName;   // the last choice; the dialog starts there
    QStringList Filters; // Qt name filters, "Description (pattern ...)"
};

class TDialogs {
public:
    virtual ~TDialogs() = default;

    // The error box: title "Error", the error icon, Message exactly as given, one
    // "OK" button, which is the default. HelpContext is carried for platforms that
    // have help; ours has none.
    virtual void ShowError(QWidget *Owner, const QString &Message, int HelpContext) = 0;

    // The standard error box for failures nobody caught: Caption as title, the error
    // icon, Message as given, one "OK" button.
    virtual void ShowException(QWidget *Owner, const QString &Caption, const QString &Message) = 0;

    // The open dialog. Returns the chosen file's full path, or nothing when the user
    // cancels. The file need not exist.
    virtual std::optional<QString> ExecuteOpen(QWidget *Owner, const OpenDialogRequest &Request) = 0;

    // The input dialog: Caption in the title bar, Prompt word-wrapped above a one-line
    // edit box that starts with Value and takes at most 255 characters, typed or
    // pasted. Line breaks pasted into it are kept, so that the caller sees them and can
    // refuse the text. OK is the default button, Escape presses Cancel. True, with
    // Value set to the text exactly as entered, only when the user presses OK; Value
    // is left as it was otherwise. Answers Cancel unless overridden.
    virtual bool InputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt, QString &Value);

    // The confirmation box: title "Confirm", the question icon, Question, buttons
    // "&Yes" (the default) and "&No". True only for Yes; No, Escape and the close
    // button give false. Answers No unless overridden.
    virtual bool Confirm(QWidget *Owner, const QString &Question);
};

// Qt's widget dialogs.
class QtDialogs : public TDialogs {
public:
    void ShowError(QWidget *Owner, const QString &Message, int HelpContext) override;
    void ShowException(QWidget *Owner, const QString &Caption, const QString &Message) override;
    std::optional<QString> ExecuteOpen(QWidget *Owner, const OpenDialogRequest &Request) override;
    bool InputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt, QString &Value) override;
    bool Confirm(QWidget *Owner, const QString &Question) override;
};

// The dialogs in use: QtDialogs unless SetDialogs installed others.
[[nodiscard]] TDialogs &Dialogs();
// Installs Value (not owned; null puts QtDialogs back). Returns the previous one.
TDialogs *SetDialogs(TDialogs *Value);

// Turns a filter of "description|pattern" pairs into Qt name filters. A pattern may
// list several masks separated by ";". A description that already ends with its
// pattern in brackets is kept as it is.
[[nodiscard]] QStringList QtNameFilters(const QString &Filter);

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
