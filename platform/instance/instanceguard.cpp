#include "platform/instance/instanceguard.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcInstance, "kestrane.instance", QtInfoMsg)

using namespace Qt::StringLiterals;

namespace kestrane::instance {

namespace {

// A client has this long to send its request and hang up.
constexpr int RequestTimeoutMs = 2000;

constexpr QLatin1String SocketName("instance.socket");

#ifdef Q_OS_UNIX
// The longest socket path, its terminating zero included.
constexpr qsizetype MaxSocketPath = sizeof(sockaddr_un::sun_path);
#else
constexpr qsizetype MaxSocketPath = 256;
#endif

#ifdef Q_OS_UNIX
// Closes the descriptor it holds.
class Descriptor {
public:
    explicit Descriptor(int Fd = -1) noexcept : FFd(Fd) {}
    ~Descriptor()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&Other) noexcept
    {
        std::swap(FFd, Other.FFd);
        return *this;
    }
    [[nodiscard]] int get() const noexcept { return FFd; }

private:
    int FFd;
};

// An absolute path from the environment, or empty.
QString absoluteVariable(const char *Name)
{
    const QString Value = qEnvironmentVariable(Name);
    return QDir::isAbsolutePath(Value) ? Value : QString();
}

QString homeFolder()
{
    const QString Home = absoluteVariable("HOME");
    if (!Home.isEmpty())
        return Home;
    const long Suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> Buffer(Suggested > 0 ? size_t(Suggested) : 16384);
    passwd Entry {};
    passwd *Found = nullptr;
    if (::getpwuid_r(::geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found || !Found->pw_dir)
        return {};
    const QString FromEntry = QFile::decodeName(Found->pw_dir);
    return QDir::isAbsolutePath(FromEntry) ? FromEntry : QString();
}

// The host's name as one path component.
QString hostComponent()
{
    QString Host = QSysInfo::machineHostName().left(64);
    for (QChar &C : Host)
        if (!(C.isLetterOrNumber() && C.unicode() < 0x80) && C != u'-' && C != u'.' && C != u'_')
            C = u'_';
    return Host.isEmpty() || Host == u"."_s || Host == u".."_s ? u"localhost"_s : Host;
}
#endif

// The folders that may hold lock and socket, in the order tried: one in the runtime
// folder, when there is one; then (Qt's own stand-in for a runtime folder is not used:
// another user can take its name) one in the temp folder, and one in the user's cache
// folder, named after the host since machines that share a home must not meet in one
// lock. A later one is used when those before it were refused, as for a runtime folder
// that su left in the environment.
QStringList candidateFolders(const QString &Name)
{
    const QString Lower = Name.toLower();
#ifdef Q_OS_UNIX
    QStringList Folders;
    const QString Runtime = absoluteVariable("XDG_RUNTIME_DIR");
    if (!Runtime.isEmpty())
        Folders << Runtime + u'/' + Lower;
    QString Temp = absoluteVariable("TMPDIR");
    if (Temp.isEmpty())
        Temp = u"/tmp"_s;
    Folders << Temp + u'/' + Lower + u'-' + QString::number(::getuid());
    QString Cache = absoluteVariable("XDG_CACHE_HOME");
    if (Cache.isEmpty()) {
        const QString Home = homeFolder();
        if (!Home.isEmpty())
            Cache = Home + u"/.cache"_s;
    }
    if (!Cache.isEmpty())
        Folders << Cache + u'/' + Lower + u"/runtime-"_s + hostComponent();
    return Folders;
#else
    return {QDir::tempPath() + u'/' + Lower};
#endif
}

} // namespace

bool ensurePrivateFolder(const QString &Path, QString *Refusal)
{
    const auto refuse = [Refusal](const QString &Why) {
        if (Refusal)
            *Refusal = Why;
        return false;
    };
#ifdef Q_OS_UNIX
    const QString Clean = QDir::cleanPath(Path);
    if (!QDir::isAbsolutePath(Clean) || Clean == u"/"_s)
        return refuse(u"not a folder of its own"_s);
    const uid_t Me = ::geteuid();
#ifdef O_PATH
    // Enough to walk through a folder that may be entered but not read.
    constexpr int Through = O_PATH;
#else
    constexpr int Through = O_RDONLY;
#endif
    Descriptor Folder(::open("/", O_DIRECTORY | Through | O_CLOEXEC));
    if (Folder.get() < 0)
        return refuse(u"/ cannot be opened: "_s + qt_error_string(errno));
    const QStringList Names = Clean.split(u'/', Qt::SkipEmptyParts);
    QString Walked;
    for (qsizetype Index = 0; Index < Names.size(); ++Index) {
        Walked += u'/' + Names[Index];
        const bool Leaf = Index == Names.size() - 1;
        // The folder itself is named by what is wrong; a folder above it by its path.
        const QString Where = Leaf ? QString() : Walked + u" above it: "_s;
        const QByteArray Native = QFile::encodeName(Names[Index]);
        // Missing folders are made for the user alone.
        if (::mkdirat(Folder.get(), Native.constData(), 0700) != 0 && errno != EEXIST)
            return refuse(Where + u"cannot be made: "_s + qt_error_string(errno));
        struct stat Entry {};
        if (::fstatat(Folder.get(), Native.constData(), &Entry, AT_SYMLINK_NOFOLLOW) != 0)
            return refuse(Where + qt_error_string(errno));
        const bool Link = S_ISLNK(Entry.st_mode);
        // A link above it is followed when the user or root made it: the folder that
        // holds it passed in the step before, so no one else can swap it meanwhile. The
        // folder itself is never a link.
        if (Link && Leaf)
            return refuse(u"a symbolic link"_s);
        if (Link && Entry.st_uid != Me && Entry.st_uid != 0)
            return refuse(Where + u"a link of user "_s + QString::number(Entry.st_uid));
        Descriptor Next(::openat(Folder.get(), Native.constData(),
                                 O_DIRECTORY | O_CLOEXEC | (Leaf ? O_RDONLY : Through) | (Link ? 0 : O_NOFOLLOW)));
        if (Next.get() < 0) {
            const int Error = errno;
            if (Error == ENOTDIR)
                return refuse(Where + u"not a folder"_s);
            if (Error == ELOOP)
                return refuse(Where + u"a symbolic link"_s);
            return refuse(Where + u"cannot be opened: "_s + qt_error_string(Error));
        }
        // What was opened is what is judged, not what the name meant a moment before.
        struct stat Info {};
        if (::fstat(Next.get(), &Info) != 0)
            return refuse(Where + qt_error_string(errno));
        if (!S_ISDIR(Info.st_mode))
            return refuse(Where + u"not a folder"_s);
        if (Leaf) {
            if (Info.st_uid != Me)
                return refuse(u"owned by user "_s + QString::number(Info.st_uid));
            // Another user may already have put a lock or a socket of theirs in it.
            if (Info.st_mode & (S_IWGRP | S_IWOTH))
                return refuse(u"others may write in it"_s);
            if ((Info.st_mode & 07777) != 0700 && ::fchmod(Next.get(), 0700) != 0)
                return refuse(u"cannot be made private: "_s + qt_error_string(errno));
        } else {
            if (Info.st_uid != Me && Info.st_uid != 0)
                return refuse(Where + u"owned by user "_s + QString::number(Info.st_uid));
            // There another user could swap what we checked for their own; a sticky
            // folder such as /tmp lets no one move what is not theirs.
            if ((Info.st_mode & (S_IWGRP | S_IWOTH)) && !(Info.st_mode & S_ISVTX))
                return refuse(Where + u"others may write in it"_s);
        }
        Folder = std::move(Next);
    }
    return true;
#else
    return QDir().mkpath(Path) || refuse(u"cannot be made"_s);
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
    return FFolder.isEmpty() ? QString() : FFolder + u'/' + SocketName;
}

InstanceGuard::Role InstanceGuard::acquire()
{
    QStringList Refused;
    for (const QString &Folder : candidateFolders(FName)) {
        QString Why;
        if (QFile::encodeName(Folder).size() + 1 + SocketName.size() + 1 > MaxSocketPath) {
            Refused << u"refused "_s + Folder + u": too long a path for the socket"_s;
        } else if (!ensurePrivateFolder(Folder, &Why)) {
            Refused << u"refused "_s + Folder + u": "_s + Why;
        } else {
            FFolder = Folder;
            break;
        }
    }
    if (FFolder.isEmpty()) {
        qCWarning(lcInstance).noquote() << u"no private folder for the lock ("_s + Refused.join(u"; "_s)
                + u"); running without the single-instance guard"_s;
        return FRole = Unguarded;
    }
    if (!Refused.isEmpty())
        qCInfo(lcInstance).noquote() << Refused.join(u"; "_s) + u"; using "_s + FFolder;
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
