// The look-up of a form's controls by their form names.
#pragma once

#include <QObject>
#include <QPushButton>
#include <QString>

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

} // namespace kestrane::testing
