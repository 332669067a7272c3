#include "app/UTools.h"

#include "platform/instance/instanceguard.h"
#include "platform/widgets/application.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

QString InstanceName;

namespace {

// A child of the application object, so that it goes with it on every path, a start
// that never runs the message loop included. When the loop ends it is deleted at once
// (aboutToQuit): the lock is held until then.
QPointer<kestrane::instance::InstanceGuard> GGuard;

kestrane::instance::InstanceGuard &instanceGuard()
{
    if (!GGuard) {
        GGuard = new kestrane::instance::InstanceGuard(InstanceName, QCoreApplication::instance());
        // Released while the event loop's machinery still exists.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                         [] { delete GGuard.data(); });
    }
    return *GGuard;
}

// The token this start was launched with, for the running copy to come forward
// with: Wayland's activation token, or else the X11 startup id. Read before main(),
// since Qt's X11 connection takes the startup id out of the environment.
QString launchToken()
{
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}
const QString kGLaunchToken = launchToken();

// Sets the startup id on Window's X11 window, as the startup-notification protocol
// has a launched program do: the window manager then treats the activation that
// follows as the answer to that launch.
void setStartupId(QWidget *Window, const QByteArray &Id)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !Window)
        return;
    xcb_connection_t *connection = x11->connection();
    const auto atom = [connection](const char *Name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(Name)), Name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return found;
    };
    const xcb_atom_t startupId = atom("_NET_STARTUP_ID");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    if (startupId == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(Window->winId()), startupId, utf8,
                        8, static_cast<uint32_t>(Id.size()), Id.constData());
    xcb_flush(connection);
}

// Hands Token to the display server before the activation that follows, so that the
// activation uses it. On Wayland the compositor lets the window come forward only with
// one; on X11 the window manager learns which launch the activation answers.
void useToken(const QString &Token, QWidget *Window)
{
    if (Token.isEmpty())
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform == u"wayland"_s)
        qputenv("XDG_ACTIVATION_TOKEN", Token.toLatin1()); // read, and spent, by Qt's next activation
    else if (platform == u"xcb"_s)
        setStartupId(Window, Token.toLatin1());
}

} // namespace

bool IsAlreadyRunning()
{
    return instanceGuard().acquire() == kestrane::instance::InstanceGuard::Secondary;
}

void ActivatePreviousInstance()
{
    instanceGuard().requestActivation(kGLaunchToken);
}

void listenForActivation(TApplication &Application)
{
    QObject::connect(&instanceGuard(), &kestrane::instance::InstanceGuard::activationRequested, &Application,
                     [&Application](const QString &Token) noexcept {
                         kestrane::widgets::runSafely([&] {
                             useToken(Token, Application.MainForm());
                             Application.BringToFront();
                         });
                     });
}
