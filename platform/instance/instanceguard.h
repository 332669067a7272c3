// One running copy per user.
//
// The copy that holds the lock runs; it listens on a local socket beside the lock for
// the one request a later copy may send, "activate". Lock and socket live in a folder
// that only the user can enter (mode 0700, owned by the user), inside the user's
// runtime folder ($XDG_RUNTIME_DIR) or, lacking one, the temp folder; so another user
// can neither take the name nor reach the socket. A copy that died leaves nothing
// that blocks the next start: the lock notes its process and is taken over once that
// process is gone, and the socket left behind is removed before listening.
//
//     InstanceGuard Guard(u"Kestrane"_s);
//     if (Guard.Acquire() == InstanceGuard::Secondary) { Guard.RequestActivation(); return 0; }
//     QObject::connect(&Guard, &InstanceGuard::ActivationRequested, ...);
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
    Role Acquire();
    [[nodiscard]] Role CurrentRole() const { return FRole; }

    // As a secondary: asks the primary to come to the front, waiting up to TimeoutMs
    // for it to listen (it may still be starting). True when the request was sent.
    bool RequestActivation(int TimeoutMs = 3000);

    // The private folder that holds lock and socket; empty when none could be had.
    [[nodiscard]] const QString &Folder() const { return FFolder; }
    [[nodiscard]] QString SocketPath() const;

    // The only request accepted, byte for byte.
    static constexpr char ActivationRequest[] = "activate\n";

signals:
    void ActivationRequested();

private:
    void Listen();
    void Serve(QLocalSocket *Client);

    QString FName;
    QString FFolder;
    std::unique_ptr<QLockFile> FLock;
    QLocalServer *FServer = nullptr;
    Role FRole = Unguarded;
};

// Creates (or checks) the folder Path for this user alone: a real folder, not a link,
// owned by the user, mode 0700 (tightened when the user owns it). False when it cannot
// be had safely.
[[nodiscard]] bool EnsurePrivateFolder(const QString &Path);

} // namespace kestrane::instance
