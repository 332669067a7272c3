/*
 * Watches for one expected modal window while the code under test runs its event loop, and answers
 * it. The constructor starts a 10 ms poll timer, and on each tick poll compares the active modal
 * widget with the expected type. A match runs act and sets done; a timeout or a wrong window goes
 * through fail. answered, which the destructor also calls, reports a window that was never
 * answered. reported and the currentTestFailed checks keep each failure from being reported twice,
 * and closeEveryModal clears leftover windows so a failure cannot leave the test blocked.
 */
#include "tests/common/modalanswer.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace kestrane::testing {

// The timer lambda holds State's raw address, and FState keeps that address fixed for the
// ModalAnswer's lifetime.
struct ModalAnswer::State {
    const QMetaObject *type = nullptr;
    std::function<void(QWidget *)> act;
    int timeout = 0;
    QTimer pollTimer;
    QElapsedTimer clock;
    bool done = false;
    // Whether this object has already called qFail.
    bool reported = false;
    QString failure;

    void poll();
    void fail(const QString &Reason);
};

void closeEveryModal()
{
    // A bounded loop: a window that refuses to close must not hang the test instead.
    for (int i = 0; i < 32; ++i) {
        // QPointer turns null if closing deletes the widget, so the check after the close never
        // reads a freed window.
        const QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *dialog = qobject_cast<QDialog *>(modal.data()))
            dialog->reject();
        else
            modal->close();
        // A window still active after close is hidden, so the next pass finds another modal or
        // none.
        if (modal && QApplication::activeModalWidget() == modal)
            modal->hide();
    }
}

void ModalAnswer::State::fail(const QString &Reason)
{
    pollTimer.stop();
    failure = Reason;
    // Keeps the test's first failure message rather than adding this one.
    if (!QTest::currentTestFailed()) {
        reported = true;
        QTest::qFail(qPrintable(Reason), __FILE__, __LINE__);
    }
    closeEveryModal();
}

void ModalAnswer::State::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal) {
        // The timeout applies only while no modal is up; a modal of the wrong type fails at once.
        if (clock.elapsed() > timeout)
            fail(u"no modal %1 appeared within %2 ms"_s.arg(QString::fromLatin1(type->className())).arg(timeout));
        return;
    }
    if (!type->cast(modal)) {
        fail(u"expected a modal %1, found %2 \"%3\""_s.arg(QString::fromLatin1(type->className()),
                                                           QString::fromLatin1(modal->metaObject()->className()),
                                                           modal->windowTitle()));
        return;
    }
    // Stopped before act, so a nested event loop inside act cannot re-enter poll.
    pollTimer.stop();
    const bool failedBefore = QTest::currentTestFailed();
    act(modal);
    // Only a failure that first appeared during act is blamed on it.
    if (!failedBefore && QTest::currentTestFailed()) {
        // The check that failed has been reported; only the window is left to close.
        failure = u"a check failed while the %1 was up"_s.arg(QString::fromLatin1(type->className()));
        reported = true;
        closeEveryModal();
        return;
    }
    done = true;
}

ModalAnswer::ModalAnswer(const QMetaObject &Type, std::function<void(QWidget *)> Act, int Timeout)
    : FState(std::make_unique<State>())
{
    FState->type = &Type;
    FState->act = std::move(Act);
    FState->timeout = Timeout;
    FState->clock.start();
    FState->pollTimer.setInterval(10);
    QObject::connect(&FState->pollTimer, &QTimer::timeout, [state = FState.get()] { state->poll(); });
    FState->pollTimer.start();
}

ModalAnswer::~ModalAnswer()
{
    // Running answered here means an unanswered window fails the test even when the caller never
    // asks.
    if (FState)
        (void)answered();
}

bool ModalAnswer::answered()
{
    if (FState->done)
        return true;
    FState->pollTimer.stop();
    if (FState->failure.isEmpty())
        FState->failure =
            u"the call returned before a modal %1 was answered"_s.arg(QString::fromLatin1(FState->type->className()));
    if (!FState->reported && !QTest::currentTestFailed()) {
        FState->reported = true;
        QTest::qFail(qPrintable(FState->failure), __FILE__, __LINE__);
    }
    return false;
}

} // namespace kestrane::testing
