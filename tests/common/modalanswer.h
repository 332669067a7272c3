// Drives a modal window from the event loop while the test is blocked in the call that
// opened it, and never lets a failed check leave that window up.
//
//     ModalAnswer answer = answerModal<QMessageBox>([&](QMessageBox *Box) {
//         QCOMPARE(Box->text(), u"..."_s);
//         QTest::keyClick(Box, Qt::Key_Return);
//     });
//     Edit->setText(Name);            // opens the box, returns once it is closed
//     KESTRANE_VERIFY_ANSWERED(answer);
//
// Act runs once, on the first modal window of type T. When none appears within the
// time allowed, when a modal of another type comes up instead, or when a check inside
// Act fails, every modal window is closed at once: the blocked call returns and the
// test fails within seconds, with the reason, instead of waiting for ctest's timeout.
#pragma once

#include <QElapsedTimer>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kestrane::testing {

// How long a modal window may take to appear, in milliseconds.
inline constexpr int kModalTimeout = 5000;

// Closes every modal window, the innermost first.
void closeEveryModal();

class ModalAnswer {
public:
    ModalAnswer(const QMetaObject &Type, std::function<void(QWidget *)> Act, int Timeout);
    ModalAnswer(ModalAnswer &&) = default;
    ModalAnswer &operator=(ModalAnswer &&) = default;
    // Fails the running test when Act never ran to its end.
    ~ModalAnswer();

    // True once Act ran to its end without a failed check; otherwise reports why
    // (unless a check already did) and stops watching.
    [[nodiscard]] bool answered();

private:
    struct State;
    std::unique_ptr<State> FState;
};

template <class T, class TAct>
[[nodiscard]] ModalAnswer answerModal(TAct Act, int Timeout = kModalTimeout)
{
    return ModalAnswer(
        T::staticMetaObject, [act = std::move(Act)](QWidget *Modal) mutable { act(static_cast<T *>(Modal)); }, Timeout);
}

} // namespace kestrane::testing

// Ends the test function when the modal window was not answered.
#define KESTRANE_VERIFY_ANSWERED(Answer)                                                                               \
    do {                                                                                                               \
        if (!(Answer).answered())                                                                                      \
            return;                                                                                                    \
    } while (false)
