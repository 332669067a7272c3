// One running copy per user.
//
// The copy that holds the lock runs; it listens on a local socket beside the lock for
// the one request a later copy may send, "activate", with the activation token the
// later copy was started with, if any (a Wayland compositor lets a window come forward
// only with one; X11 has the startup id). Lock and socket live in a folder that only
// the user can enter (mode 0700, owned by the user), so another user can neither take
// the name nor reach the socket. It is the first of these that passes
// ensurePrivateFolder: $XDG_RUNTIME_DIR/kestrane (when that variable is set),
// $TMPDIR/kestrane-<uid> (/tmp without TMPDIR), and
// ${XDG_CACHE_HOME:-~/.cache}/kestrane/runtime-<host>. When none does, the copy runs
// unguarded and logs a warning that names each folder and why. A copy that died
// leaves nothing that blocks the next start: the lock notes its process and is taken
// over once that process is gone, and the socket left behind is removed before
// listening.
//
//     InstanceGuard Guard(u"Kestrane"_s);
//     if (Guard.acquire() == InstanceGuard::Secondary) { Guard.requestActivation(Token); return 0; }
//     QObject::connect(&Guard, &InstanceGuard::activationRequested, ...);
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace kestrane::instance {

class InstanceGuard : public QObject {
    Q_OBJECT
public:
    enum Role {
        // This copy holds the lock and listens for activation requests.
        Primary,
        // Another live copy holds the lock.
        Secondary,
        // No private folder or no lock could be had: run, without a guard.
        Unguarded,
    };

    explicit InstanceGuard(const QString &Name, QObject *Parent = nullptr);
    ~InstanceGuard() override;

    // Decides this copy's role; call once.
    Role acquire();
    [[nodiscard]] Role currentRole() const { return FRole; }

    // As a secondary: asks the primary to come to the front, handing it Token (the
    // activation token or startup id this copy was started with; empty for none, and
    // left out when it is not a valid token). Waits up to TimeoutMs for the primary
    // to listen (it may still be starting). True when the request was sent.
    bool requestActivation(const QString &Token = {}, int TimeoutMs = 3000);

    // The private folder that holds lock and socket; empty when none could be had.
    [[nodiscard]] const QString &folder() const { return FFolder; }
    [[nodiscard]] QString socketPath() const;

    // The request, byte for byte: "activate" and a line end, or "activate", one space,
    // a token and a line end. Nothing else is accepted.
    static constexpr char kActivationRequest[] = "activate";
    // A token is 1 to kMaxTokenLength printable ASCII characters other than the space:
    // what compositors and launchers hand out, and nothing that could smuggle in a
    // second line or a control character.
    static constexpr int kMaxTokenLength = 255;
    [[nodiscard]] static bool isValidToken(const QString &Token);

signals:
    // Token is empty when the later copy had none.
    void activationRequested(const QString &Token);

private:
    void listen();
    void serve(QLocalSocket *Client);

    QString FName;
    QString FFolder;
    std::unique_ptr<QLockFile> FLock;
    QLocalServer *FServer = nullptr;
    Role FRole = Unguarded;
};

// Creates (or checks) the folder Path for this user alone, with its missing parents
// (mode 0700). Each folder is judged through the descriptor it was opened as, so a name
// swapped meanwhile is never what passes. Path itself: a real folder, not a link, owned
// by the user, that no one else may write in (mode tightened to 0700). Each folder
// above it: owned by the user or root, and writable by others only when sticky (as
// /tmp); a link there is followed only when the user or root made it. False when it
// cannot be had safely, with what was wrong in Refusal. A refused folder is left as it
// is.
[[nodiscard]] bool ensurePrivateFolder(const QString &Path, QString *Refusal = nullptr);

} // namespace kestrane::instance
