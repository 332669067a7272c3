/*
 * Each dialog call is recorded in the public lists and answered from the queue the test filled,
 * first in first used, so a test queues answers before the action that opens the dialog and reads
 * the records afterwards.
 */
#include "tests/common/scripteddialogs.h"

using namespace Qt::StringLiterals;

namespace kestrane::testing {

void ScriptedDialogs::showError(QWidget *Owner, const QString &Message, int HelpContext)
{
    Q_UNUSED(HelpContext)
    errors.append(Message);
    // Error boxes and open dialogs both append here, so the list holds their owners in call order.
    owners.append(Owner);
}

void ScriptedDialogs::showException(QWidget *Owner, const QString &Caption, const QString &Message)
{
    Q_UNUSED(Owner)
    exceptions.append(Caption + u": "_s + Message);
}

std::optional<QString> ScriptedDialogs::executeOpen(QWidget *Owner, const kestrane::widgets::OpenDialogRequest &Request)
{
    owners.append(Owner);
    requests.push_back(Request);
    filters.append(Request.filters);
    // The call stays recorded even when no answer is queued.
    if (openAnswers.empty())
        return std::nullopt;
    // Copied as a flag and a text: a copy of the optional itself trips gcc's
    // maybe-uninitialized warning.
    const bool confirmed = openAnswers.front().has_value();
    const QString answer = openAnswers.front().value_or(QString());
    openAnswers.pop_front();
    if (!confirmed)
        return std::nullopt;
    return answer;
}

bool ScriptedDialogs::inputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt, QString &Value)
{
    Q_UNUSED(Owner)
    inputs.append(Caption + u'|' + Prompt + u'|' + Value);
    if (inputAnswers.empty())
        return false;
    const InputAnswer answer = inputAnswers.front();
    inputAnswers.pop_front();
    // A cancelled answer leaves Value as the caller passed it.
    if (answer.ok)
        Value = answer.text;
    return answer.ok;
}

bool ScriptedDialogs::confirm(QWidget *Owner, const QString &Question)
{
    Q_UNUSED(Owner)
    questions.append(Question);
    if (confirmAnswers.empty())
        return false;
    const bool yes = confirmAnswers.front();
    confirmAnswers.pop_front();
    return yes;
}

} // namespace kestrane::testing
