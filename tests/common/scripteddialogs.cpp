#include "tests/common/scripteddialogs.h"

using namespace Qt::StringLiterals;

namespace kestrane::testing {

void ScriptedDialogs::showError(QWidget *Owner, const QString &Message, int HelpContext)
{
    Q_UNUSED(HelpContext)
    Errors.append(Message);
    Owners.append(Owner);
}

void ScriptedDialogs::showException(QWidget *Owner, const QString &Caption, const QString &Message)
{
    Q_UNUSED(Owner)
    Exceptions.append(Caption + u": "_s + Message);
}

std::optional<QString> ScriptedDialogs::executeOpen(QWidget *Owner, const kestrane::widgets::OpenDialogRequest &Request)
{
    Owners.append(Owner);
    Requests.push_back(Request);
    Filters.append(Request.Filters);
    if (OpenAnswers.empty())
        return std::nullopt;
    // Copied as a flag and a text: a copy of the optional itself trips gcc's
    // maybe-uninitialized warning.
    const bool confirmed = OpenAnswers.front().has_value();
    const QString answer = OpenAnswers.front().value_or(QString());
    OpenAnswers.pop_front();
    if (!confirmed)
        return std::nullopt;
    return answer;
}

bool ScriptedDialogs::inputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt, QString &Value)
{
    Q_UNUSED(Owner)
    Inputs.append(Caption + u'|' + Prompt + u'|' + Value);
    if (InputAnswers.empty())
        return false;
    const InputAnswer answer = InputAnswers.front();
    InputAnswers.pop_front();
    if (answer.Ok)
        Value = answer.Text;
    return answer.Ok;
}

bool ScriptedDialogs::confirm(QWidget *Owner, const QString &Question)
{
    Q_UNUSED(Owner)
    Questions.append(Question);
    if (ConfirmAnswers.empty())
        return false;
    const bool yes = ConfirmAnswers.front();
    ConfirmAnswers.pop_front();
    return yes;
}

} // namespace kestrane::testing
