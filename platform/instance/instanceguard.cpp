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
#include <optional>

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

QString baseFolder(const QString &Name)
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

bool ensurePrivateFolder(const QString &Path)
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

QString InstanceGuard::socketPath() const
{
    return FFolder.isEmpty() ? QString() : FFolder + QStringLiteral("/instance.socket");
}

InstanceGuard::Role InstanceGuard::acquire()
{
    const QString Folder = baseFolder(FName);
    if (!ensurePrivateFolder(Folder)) {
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
        listen();
    } else if (FLock->error() == QLockFile::LockFailedError) {
        FRole = Secondary;
    } else {
        qCWarning(lcInstance) << "cannot lock" << FFolder << "; running without the single-instance guard";
        FRole = Unguarded;
    }
    qCDebug(lcInstance) << "role" << FRole;
    return FRole;
}

void InstanceGuard::listen()
{
    // The lock is ours, so a socket file here is a dead copy's leftover.
    QLocalServer::removeServer(socketPath());
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::NoOptions);
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *Client = FServer->nextPendingConnection())
            serve(Client);
    });
    if (!FServer->listen(socketPath()))
        qCWarning(lcInstance) << "cannot listen on" << socketPath() << FServer->errorString();
    else
        qCDebug(lcInstance) << "listening";
}

bool InstanceGuard::isValidToken(const QString &Token)
{
    if (Token.isEmpty() || Token.size() > MaxTokenLength)
        return false;
    for (const QChar C : Token)
        if (C.unicode() <= 0x20 || C.unicode() >= 0x7f)
            return false;
    return true;
}

namespace {

// The token of a whole request; null when Bytes is no request at all.
std::optional<QString> parseRequest(const QByteArray &Bytes)
{
    const QByteArray Head(InstanceGuard::ActivationRequest);
    if (!Bytes.startsWith(Head) || !Bytes.endsWith('\n'))
        return std::nullopt;
    const QByteArray Rest = Bytes.mid(Head.size(), Bytes.size() - Head.size() - 1);
    if (Rest.isEmpty())
        return QString();
    if (!Rest.startsWith(' '))
        return std::nullopt;
    const QString Token = QString::fromLatin1(Rest.mid(1));
    if (!InstanceGuard::isValidToken(Token))
        return std::nullopt;
    return Token;
}

} // namespace

// The request counts only when the client sends exactly one and hangs up; anything
// longer, different or slower is dropped unread.
void InstanceGuard::serve(QLocalSocket *Client)
{
    // "activate", a space, the longest token, the line end.
    constexpr qsizetype MaxRequest = sizeof(ActivationRequest) - 1 + 1 + MaxTokenLength + 1;
    const auto Received = std::make_shared<QByteArray>();
    connect(Client, &QLocalSocket::readyRead, Client, [Client, Received] {
        Received->append(Client->read(MaxRequest + 1 - Received->size()));
        const QByteArray Head(ActivationRequest);
        if (!Head.startsWith(Received->left(Head.size())) || Received->size() > MaxRequest || Received->count('\n') > 1
            || (Received->count('\n') == 1 && !Received->endsWith('\n')))
            Client->abort();
    });
    connect(Client, &QLocalSocket::disconnected, this, [this, Client, Received] {
        Received->append(Client->readAll().left(MaxRequest + 1));
        const std::optional<QString> Token =
            Received->size() <= MaxRequest ? parseRequest(*Received) : std::nullopt;
        Client->deleteLater();
        if (Token) {
            // The token itself stays out of the log: it is the caller's to spend.
            qCDebug(lcInstance) << "activation requested" << (Token->isEmpty() ? "without a token" : "with a token");
            emit activationRequested(*Token);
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

bool InstanceGuard::requestActivation(const QString &Token, int TimeoutMs)
{
    if (FRole != Secondary)
        return false;
    QByteArray Request(ActivationRequest);
    if (isValidToken(Token))
        Request += ' ' + Token.toLatin1();
    else if (!Token.isEmpty())
        qCDebug(lcInstance) << "left out an activation token that is not one";
    Request += '\n';
    const QDeadlineTimer Deadline(TimeoutMs);
    do {
        QLocalSocket Socket;
        Socket.connectToServer(socketPath());
        if (Socket.waitForConnected(250)) {
            Socket.write(Request);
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
