// Start-up: the single-instance guard, then the editor window and the message loop.
#include "about/UAbout.h"
#include "app/UTools.h"
#include "editor/UEditor.h"
#include "platform/widgets/accessibility.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "resources/artwork.h"

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    InstanceName = u"Kestrane"_s;
    TApplication application(argc, argv);
    kestrane::widgets::installAccessibility();
    if (IsAlreadyRunning()) {
        ActivatePreviousInstance();
        return 0;
    }
    application.Initialize();
    kestrane::widgets::installQtTranslations();
    application.SetMainFormOnTaskBar(true);
    application.SetTitle(InstanceName);
    // The desktop entry and icon the installation puts in place (kestrane.desktop).
    application.setDesktopFileName(u"kestrane"_s);
    application.setWindowIcon(kestrane::resources::applicationIcon());
    application.CreateForm<TEditor>();
    // Hidden until the user asks for it; it belongs to the editor window.
    About = application.CreateForm<TAbout>();
    listenForActivation(application);
    application.Run();
    return 0;
}
