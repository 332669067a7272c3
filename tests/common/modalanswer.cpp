#include "tests/common/modalanswer.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace kestrane::testing {

struct ModalAnswer::State {
    const QMetaObject *Type = nullptr;
    std::function<void(QWidget *)> Act;
    int Timeout = 0;
    QTimer Poll;
    QElapsedTimer Clock;
    bool Done = false;
    bool Reported = false;
    QString Failure;

    void poll();
    void fail(const QString &Reason);
};

void closeEveryModal()
{
    // A bounded loop: a window that refuses to close must not hang the test instead.
    for (int i = 0; i < 32; ++i) {
        const QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *dialog = qobject_cast<QDialog *>(modal.data()))
            dialog->reject();
        else
            modal->close();
        if (modal && QApplication::activeModalWidget() == modal)
            modal->hide();
    }
}

void ModalAnswer::State::fail(const QString &Reason)
{
    Poll.stop();
    Failure = Reason;
    if (!QTest::currentTestFailed()) {
        Reported = true;
        QTest::qFail(qPrintable(Reason), __FILE__, __LINE__);
    }
    closeEveryModal();
}

void ModalAnswer::State::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal) {
        if (Clock.elapsed() > Timeout)
            fail(u"no modal %1 appeared within %2 ms"_s.arg(QString::fromLatin1(Type->className())).arg(Timeout));
        return;
    }
    if (!Type->cast(modal)) {
        fail(u"expected a modal %1, found %2 \"%3\""_s.arg(QString::fromLatin1(Type->className()),
                                                           QString::fromLatin1(modal->metaObject()->className()),
                                                           modal->windowTitle()));
        return;
    }
    Poll.stop();
    const bool failedBefore = QTest::currentTestFailed();
    Act(modal);
    if (!failedBefore && QTest::currentTestFailed()) {
        // The check that failed has been reported; only the window is left to close.
        Failure = u"a check failed while the %1 was up"_s.arg(QString::fromLatin1(Type->className()));
        Reported = true;
        closeEveryModal();
        return;
    }
    Done = true;
}

ModalAnswer::ModalAnswer(const QMetaObject &Type, std::function<void(QWidget *)> Act, int Timeout)
    : FState(std::make_unique<State>())
{
    FState->Type = &Type;
    FState->Act = std::move(Act);
    FState->Timeout = Timeout;
    FState->Clock.start();
    FState->Poll.setInterval(10);
    QObject::connect(&FState->Poll, &QTimer::timeout, [state = FState.get()] { state->poll(); });
    FState->Poll.start();
}

ModalAnswer::~ModalAnswer()
{
    if (FState)
        (void)answered();
}

bool ModalAnswer::answered()
{
    if (FState->Done)
        return true;
    FState->Poll.stop();
    if (FState->Failure.isEmpty())
        FState->Failure =
            u"the call returned before a modal %1 was answered"_s.arg(QString::fromLatin1(FState->Type->className()));
    if (!FState->Reported && !QTest::currentTestFailed()) {
        FState->Reported = true;
        QTest::qFail(qPrintable(FState->Failure), __FILE__, __LINE__);
    }
    return false;
}

} // namespace kestrane::testing
