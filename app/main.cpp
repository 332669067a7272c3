// Start-up: the single-instance guard, then the editor window and the message loop.
#include "app/UTools.h"
#include "editor/UEditor.h"
#include "platform/widgets/application.h"

int main(int argc, char *argv[])
{
    InstanceName = QStringLiteral("Kestrane");
    TApplication Application(argc, argv);
    if (IsAlreadyRunning()) {
        ActivatePreviousInstance();
        return 0;
    }
    Application.Initialize();
    Application.SetMainFormOnTaskBar(true);
    Application.SetTitle(InstanceName);
    Application.CreateForm<TEditor>();
    // The About box is created here, hidden until the user asks for it.
    ListenForActivation(Application);
    Application.Run();
    return 0;
}
