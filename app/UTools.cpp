#include "app/UTools.h"

#include "platform/instance/instanceguard.h"
#include "platform/widgets/application.h"

#include <QPointer>

QString InstanceName;

namespace {

// Owned by the application object; the lock is held until the message loop ends.
QPointer<kestrane::instance::InstanceGuard> GGuard;

kestrane::instance::InstanceGuard &Guard()
{
    if (!GGuard) {
        GGuard = new kestrane::instance::InstanceGuard(InstanceName, QCoreApplication::instance());
        // Released while the event loop's machinery still exists.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                         [] { delete GGuard.data(); });
    }
    return *GGuard;
}

} // namespace

bool IsAlreadyRunning()
{
    return Guard().Acquire() == kestrane::instance::InstanceGuard::Secondary;
}

void ActivatePreviousInstance()
{
    Guard().RequestActivation();
}

void ListenForActivation(TApplication &Application)
{
    QObject::connect(&Guard(), &kestrane::instance::InstanceGuard::ActivationRequested, &Application,
                     kestrane::widgets::safeHandler([&Application] { Application.BringToFront(); }));
}
