// Dialogs answered by the test, with a record of what was asked.
#pragma once

#include "platform/widgets/dialogs.h"

#include <QList>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace kestrane::testing {

struct InputAnswer {
    bool ok = false;
    QString text;
};

// A dialog with no answer queued is cancelled (the open dialog, the input dialog) or
// declined (the confirmation box). Error boxes are recorded, never shown.
class ScriptedDialogs : public kestrane::widgets::DialogProvider {
public:
    void showError(QWidget *Owner, const QString &Message, int HelpContext) override;
    void showException(QWidget *Owner, const QString &Caption, const QString &Message) override;
    std::optional<QString> executeOpen(QWidget *Owner, const kestrane::widgets::OpenDialogRequest &Request) override;
    bool inputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt, QString &Value) override;
    bool confirm(QWidget *Owner, const QString &Question) override;

    // Error boxes' messages; the standard error box's as "Caption: Message".
    QStringList errors;
    QStringList exceptions;
    QList<QWidget *> owners;
    std::vector<kestrane::widgets::OpenDialogRequest> requests;
    QList<QStringList> filters;
    // Input dialogs as "Caption|Prompt|starting value"; confirmation questions.
    QStringList inputs;
    QStringList questions;
    // Answers, first in first used; an open answer without a value is a cancel.
    std::deque<std::optional<QString>> openAnswers;
    std::deque<InputAnswer> inputAnswers;
    std::deque<bool> confirmAnswers;
};

} // namespace kestrane::testing
