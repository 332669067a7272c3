#include "platform/instance/instanceguard.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcInstance, "kestrane.instance", QtInfoMsg)

namespace kestrane::instance {

namespace {

// A client has this long to send its request and hang up.
constexpr int RequestTimeoutMs = 2000;

QString BaseFolder(const QString &Name)
{
    const QString Runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!Runtime.isEmpty())
        return Runtime + QLatin1Char('/') + Name.toLower();
#ifdef Q_OS_UNIX
    return QDir::tempPath() + QLatin1Char('/') + Name.toLower() + QLatin1Char('-') + QString::number(::getuid());
#else
    return QDir::tempPath() + QLatin1Char('/') + Name.toLower();
#endif
}

} // namespace

bool EnsurePrivateFolder(const QString &Path)
{
#ifdef Q_OS_UNIX
    const QByteArray Native = QFile::encodeName(Path);
    if (::mkdir(Native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat Info {};
    if (::lstat(Native.constData(), &Info) != 0)
        return false;
    if (!S_ISDIR(Info.st_mode) || Info.st_uid != ::getuid())
        return false;
    if ((Info.st_mode & 0777) != 0700 && ::chmod(Native.constData(), 0700) != 0)
        return false;
    return true;
#else
    return QDir().mkpath(Path);
#endif
}

InstanceGuard::InstanceGuard(const QString &Name, QObject *Parent)
    : QObject(Parent)
    , FName(Name)
{
}

InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::SocketPath() const
{
    return FFolder.isEmpty() ? QString() : FFolder + QStringLiteral("/instance.socket");
}

InstanceGuard::Role InstanceGuard::Acquire()
{
    const QString Folder = BaseFolder(FName);
    if (!EnsurePrivateFolder(Folder)) {
        qCWarning(lcInstance) << "no private folder at" << Folder << "; running without the single-instance guard";
        return FRole = Unguarded;
    }
    FFolder = Folder;
    FLock = std::make_unique<QLockFile>(FFolder + QStringLiteral("/instance.lock"));
    // A live holder is never taken over by age; a dead one is recognised by its
    // process id at once.
    FLock->setStaleLockTime(0);
    if (FLock->tryLock(0)) {
        FRole = Primary;
        Listen();
    } else if (FLock->error() == QLockFile::LockFailedError) {
        FRole = Secondary;
    } else {
        qCWarning(lcInstance) << "cannot lock" << FFolder << "; running without the single-instance guard";
        FRole = Unguarded;
    }
    qCDebug(lcInstance) << "role" << FRole;
    return FRole;
}

void InstanceGuard::Listen()
{
    // The lock is ours, so a socket file here is a dead copy's leftover.
    QLocalServer::removeServer(SocketPath());
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::NoOptions);
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *Client = FServer->nextPendingConnection())
            Serve(Client);
    });
    if (!FServer->listen(SocketPath()))
        qCWarning(lcInstance) << "cannot listen on" << SocketPath() << FServer->errorString();
    else
        qCDebug(lcInstance) << "listening";
}

// The request counts only when the client sends exactly it and hangs up; anything
// longer, different or slower is dropped unread.
void InstanceGuard::Serve(QLocalSocket *Client)
{
    const QByteArray Expected(ActivationRequest);
    const auto Received = std::make_shared<QByteArray>();
    connect(Client, &QLocalSocket::readyRead, Client, [Client, Received, Expected] {
        Received->append(Client->read(Expected.size() + 1 - Received->size()));
        if (!Expected.startsWith(*Received))
            Client->abort();
    });
    connect(Client, &QLocalSocket::disconnected, this, [this, Client, Received, Expected] {
        Received->append(Client->readAll().left(Expected.size() + 1));
        const bool Valid = *Received == Expected;
        Client->deleteLater();
        if (Valid) {
            qCDebug(lcInstance) << "activation requested";
            emit ActivationRequested();
        } else {
            qCDebug(lcInstance) << "ignored a request";
        }
    }, Qt::SingleShotConnection);
    QTimer::singleShot(RequestTimeoutMs, Client, [Client] { Client->abort(); });
    if (Client->state() != QLocalSocket::ConnectedState)
        emit Client->disconnected(); // already gone before we looked
    else if (Client->bytesAvailable() > 0)
        emit Client->readyRead();
}

bool InstanceGuard::RequestActivation(int TimeoutMs)
{
    if (FRole != Secondary)
        return false;
    const QDeadlineTimer Deadline(TimeoutMs);
    do {
        QLocalSocket Socket;
        Socket.connectToServer(SocketPath());
        if (Socket.waitForConnected(250)) {
            Socket.write(ActivationRequest, qstrlen(ActivationRequest));
            const bool Written = Socket.waitForBytesWritten(1000);
            Socket.disconnectFromServer();
            if (Socket.state() != QLocalSocket::UnconnectedState)
                Socket.waitForDisconnected(1000);
            qCDebug(lcInstance) << "activation sent" << Written;
            return Written;
        }
        QThread::msleep(100);
    } while (!Deadline.hasExpired());
    qCDebug(lcInstance) << "no running copy answered";
    return false;
}

} // namespace kestrane::instance
