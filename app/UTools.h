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
// it, to the front. Does nothing when no copy answers.
void ActivatePreviousInstance();

// In the first copy: later starts' requests bring Application's main form to the
// front.
void ListenForActivation(TApplication &Application);
