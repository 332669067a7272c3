// Start-up: the single-instance guard, then the editor window and the message loop.
#include "about/UAbout.h"
#include "app/UTools.h"
#include "editor/UEditor.h"
#include "platform/widgets/accessibility.h"
#include "platform/widgets/application.h"
#include "resources/artwork.h"

int main(int argc, char *argv[])
{
    InstanceName = QStringLiteral("Kestrane");
    TApplication Application(argc, argv);
    kestrane::widgets::installAccessibility();
    if (IsAlreadyRunning()) {
        ActivatePreviousInstance();
        return 0;
    }
    Application.Initialize();
    Application.SetMainFormOnTaskBar(true);
    Application.SetTitle(InstanceName);
    // The desktop entry and icon the installation puts in place (kestrane.desktop).
    Application.setDesktopFileName(QStringLiteral("kestrane"));
    Application.setWindowIcon(kestrane::resources::ApplicationIcon());
    Application.CreateForm<TEditor>();
    // Hidden until the user asks for it; it belongs to the editor window.
    About = Application.CreateForm<TAbout>();
    listenForActivation(Application);
    Application.Run();
    return 0;
}
