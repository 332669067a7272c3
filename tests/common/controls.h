// The look-up of a form's controls by their form names.
#pragma once

#include <QLineEdit>
#include <QListView>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>

namespace kestrane::testing {

// The control of Form named Name; a missing one ends the test run, since every later
// check would read a null pointer.
template <class T>
T *findControl(const QObject *Form, const char *Name)
{
    T *found = Form->findChild<T *>(QString::fromLatin1(Name));
    if (!found)
        qFatal("no control %s", Name);
    return found;
}

// The editor window's Save, Cancel, New Key and New Section as four letters, "1" for
// enabled.
inline QString buttonStates(const QObject *Form)
{
    QString states;
    for (const char *name : {"BitBtn2", "BitBtn3", "BitBtn4", "BitBtn5"})
        states += findControl<QPushButton>(Form, name)->isEnabled() ? u'1' : u'0';
    return states;
}

// Waits until the editor window has read the sections of the name typed last: the
// section list shows a busy cursor while a read runs, a stale one's too. Gives up after 60 s (times
// KESTRANE_TEST_TIME_SCALE), false then, with a warning naming what it waited for.
inline bool waitForSections(const QObject *Form)
{
    const auto *list = findControl<QListView>(Form, "ListBox1");
    const double scale = std::max(1.0, qEnvironmentVariable("KESTRANE_TEST_TIME_SCALE").toDouble());
    if (QTest::qWaitFor([&] { return list->cursor().shape() != Qt::BusyCursor; }, int(60000 * scale)))
        return true;
    qWarning("gave up waiting for the window to read the sections of %s",
             qPrintable(findControl<QLineEdit>(Form, "Edit1")->text()));
    return false;
}

// Sets the editor window's file name to Name, as Locate does, and waits for its
// sections (waitForSections).
inline bool setFileName(const QObject *Form, const QString &Name)
{
    findControl<QLineEdit>(Form, "Edit1")->setText(Name);
    return waitForSections(Form);
}

} // namespace kestrane::testing
