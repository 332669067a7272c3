// What the editor window's tests share: dialogs answered by the test, and the look-up
// of controls by their form names.
#pragma once

#include "platform/widgets/dialogs.h"

#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <optional>
#include <vector>

namespace kestrane::testing {

struct InputAnswer {
    bool Ok = false;
    QString Text;
};

// Dialog answers given by the test, and a record of what was asked. A dialog with no
// answer queued is cancelled (the open dialog, the input dialog) or declined (Confirm).
class ScriptedDialogs : public kestrane::widgets::TDialogs {
public:
    void ShowError(QWidget *Owner, const QString &Message, int HelpContext) override
    {
        Q_UNUSED(HelpContext)
        Errors.append(Message);
        Owners.append(Owner);
    }
    void ShowException(QWidget *Owner, const QString &Caption, const QString &Message) override
    {
        Q_UNUSED(Owner)
        Exceptions.append(Caption + QStringLiteral(": ") + Message);
    }
    std::optional<QString> ExecuteOpen(QWidget *Owner,
                                       const kestrane::widgets::OpenDialogRequest &Request) override
    {
        Owners.append(Owner);
        Requests.push_back(Request);
        Filters.append(Request.Filters);
        if (OpenAnswers.empty())
            return std::nullopt;
        const bool Confirmed = OpenAnswers.front().has_value();
        const QString Answer = OpenAnswers.front().value_or(QString());
        OpenAnswers.pop_front();
        if (!Confirmed)
            return std::nullopt;
        return Answer;
    }
    bool InputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt,
                    QString &Value) override
    {
        Q_UNUSED(Owner)
        Inputs.append(Caption + u'|' + Prompt + u'|' + Value);
        if (InputAnswers.empty())
            return false;
        const InputAnswer Answer = InputAnswers.front();
        InputAnswers.pop_front();
        if (Answer.Ok)
            Value = Answer.Text;
        return Answer.Ok;
    }
    bool Confirm(QWidget *Owner, const QString &Question) override
    {
        Q_UNUSED(Owner)
        Questions.append(Question);
        if (ConfirmAnswers.empty())
            return false;
        const bool Yes = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        return Yes;
    }

    QStringList Errors;
    QStringList Exceptions;
    QList<QWidget *> Owners;
    std::vector<kestrane::widgets::OpenDialogRequest> Requests;
    QList<QStringList> Filters;
    QStringList Inputs;
    QStringList Questions;
    std::deque<std::optional<QString>> OpenAnswers;
    std::deque<InputAnswer> InputAnswers;
    std::deque<bool> ConfirmAnswers;
};

// The control of Form named Name; a missing one ends the test run.
template <class T>
T *FindControl(const QObject *Form, const char *Name)
{
    T *Found = Form->findChild<T *>(QString::fromLatin1(Name));
    if (!Found)
        qFatal("no control %s", Name);
    return Found;
}

// Save, Cancel, New Key, New Section as four letters, "1" enabled.
inline QString ButtonStates(const QObject *Form)
{
    QString States;
    for (const char *Name : {"BitBtn2", "BitBtn3", "BitBtn4", "BitBtn5"})
        States += FindControl<QPushButton>(Form, Name)->isEnabled() ? u'1' : u'0';
    return States;
}

} // namespace kestrane::testing
