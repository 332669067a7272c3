// The single-instance guard: one running copy per user. A later start hands the focus
// to the running copy and ends.
#pragma once

#include <QString>

class TApplication;

// The product name: the guard's name and the application title.
extern QString InstanceName;

// True when another copy of this user's is already running. Call once, after the
// application object exists and before any window is created. Any failure of the
// guard itself counts as "not running", so the start goes on.
[[nodiscard]] bool IsAlreadyRunning();

// Asks the running copy to bring its editor window, or the dialog open in front of
// it, to the front, handing it the activation token this start was launched with
// (XDG_ACTIVATION_TOKEN, or DESKTOP_STARTUP_ID on X11). Does nothing when no copy
// answers.
void ActivatePreviousInstance();

// In the first copy: later starts' requests bring Application's main form to the
// front, with their token where the display server asks for one, and at least
// restored from minimised.
void listenForActivation(TApplication &Application);
