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
constexpr int kRequestTimeoutMs = 2000;

constexpr QLatin1String kSocketName("instance.socket");

#ifdef Q_OS_UNIX
// The longest socket path, its terminating zero included.
constexpr qsizetype kMaxSocketPath = sizeof(sockaddr_un::sun_path);
#else
constexpr qsizetype MaxSocketPath = 256;
#endif

#ifdef Q_OS_UNIX
// Closes the descriptor it holds.
class Descriptor {
public:
    explicit Descriptor(int Fd = -1) noexcept
        : FFd(Fd)
    {
    }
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
    const QString value = qEnvironmentVariable(Name);
    return QDir::isAbsolutePath(value) ? value : QString();
}

QString homeFolder()
{
    const QString home = absoluteVariable("HOME");
    if (!home.isEmpty())
        return home;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    const QString fromEntry = QFile::decodeName(found->pw_dir);
    return QDir::isAbsolutePath(fromEntry) ? fromEntry : QString();
}

// The host's name as one path component.
QString hostComponent()
{
    QString host = QSysInfo::machineHostName().left(64);
    for (QChar &c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'.' && c != u'_')
            c = u'_';
    return host.isEmpty() || host == u"."_s || host == u".."_s ? u"localhost"_s : host;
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
    const QString lower = Name.toLower();
#ifdef Q_OS_UNIX
    QStringList folders;
    const QString runtime = absoluteVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        folders << runtime + u'/' + lower;
    QString temp = absoluteVariable("TMPDIR");
    if (temp.isEmpty())
        temp = u"/tmp"_s;
    folders << temp + u'/' + lower + u'-' + QString::number(::getuid());
    QString cache = absoluteVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        const QString home = homeFolder();
        if (!home.isEmpty())
            cache = home + u"/.cache"_s;
    }
    if (!cache.isEmpty())
        folders << cache + u'/' + lower + u"/runtime-"_s + hostComponent();
    return folders;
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
    const QString clean = QDir::cleanPath(Path);
    if (!QDir::isAbsolutePath(clean) || clean == u"/"_s)
        return refuse(u"not a folder of its own"_s);
    const uid_t me = ::geteuid();
#ifdef O_PATH
    // Enough to walk through a folder that may be entered but not read.
    constexpr int kThrough = O_PATH;
#else
    constexpr int Through = O_RDONLY;
#endif
    Descriptor folder(::open("/", O_DIRECTORY | kThrough | O_CLOEXEC));
    if (folder.get() < 0)
        return refuse(u"/ cannot be opened: "_s + qt_error_string(errno));
    const QStringList names = clean.split(u'/', Qt::SkipEmptyParts);
    QString walked;
    for (qsizetype index = 0; index < names.size(); ++index) {
        walked += u'/' + names[index];
        const bool leaf = index == names.size() - 1;
        // The folder itself is named by what is wrong; a folder above it by its path.
        const QString where = leaf ? QString() : walked + u" above it: "_s;
        const QByteArray native = QFile::encodeName(names[index]);
        // Missing folders are made for the user alone.
        if (::mkdirat(folder.get(), native.constData(), 0700) != 0 && errno != EEXIST)
            return refuse(where + u"cannot be made: "_s + qt_error_string(errno));
        struct stat entry {};
        if (::fstatat(folder.get(), native.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return refuse(where + qt_error_string(errno));
        const bool link = S_ISLNK(entry.st_mode);
        // A link above it is followed when the user or root made it: the folder that
        // holds it passed in the step before, so no one else can swap it meanwhile. The
        // folder itself is never a link.
        if (link && leaf)
            return refuse(u"a symbolic link"_s);
        if (link && entry.st_uid != me && entry.st_uid != 0)
            return refuse(where + u"a link of user "_s + QString::number(entry.st_uid));
        Descriptor next(::openat(folder.get(), native.constData(),
                                 O_DIRECTORY | O_CLOEXEC | (leaf ? O_RDONLY : kThrough) | (link ? 0 : O_NOFOLLOW)));
        if (next.get() < 0) {
            const int error = errno;
            if (error == ENOTDIR)
                return refuse(where + u"not a folder"_s);
            if (error == ELOOP)
                return refuse(where + u"a symbolic link"_s);
            return refuse(where + u"cannot be opened: "_s + qt_error_string(error));
        }
        // What was opened is what is judged, not what the name meant a moment before.
        struct stat info {};
        if (::fstat(next.get(), &info) != 0)
            return refuse(where + qt_error_string(errno));
        if (!S_ISDIR(info.st_mode))
            return refuse(where + u"not a folder"_s);
        if (leaf) {
            if (info.st_uid != me)
                return refuse(u"owned by user "_s + QString::number(info.st_uid));
            // Another user may already have put a lock or a socket of theirs in it.
            if (info.st_mode & (S_IWGRP | S_IWOTH))
                return refuse(u"others may write in it"_s);
            if ((info.st_mode & 07777) != 0700 && ::fchmod(next.get(), 0700) != 0)
                return refuse(u"cannot be made private: "_s + qt_error_string(errno));
        } else {
            if (info.st_uid != me && info.st_uid != 0)
                return refuse(where + u"owned by user "_s + QString::number(info.st_uid));
            // There another user could swap what we checked for their own; a sticky
            // folder such as /tmp lets no one move what is not theirs.
            if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
                return refuse(where + u"others may write in it"_s);
        }
        folder = std::move(next);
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
    return FFolder.isEmpty() ? QString() : FFolder + u'/' + kSocketName;
}

InstanceGuard::Role InstanceGuard::acquire()
{
    QStringList refused;
    for (const QString &folder : candidateFolders(FName)) {
        QString why;
        if (QFile::encodeName(folder).size() + 1 + kSocketName.size() + 1 > kMaxSocketPath) {
            refused << u"refused "_s + folder + u": too long a path for the socket"_s;
        } else if (!ensurePrivateFolder(folder, &why)) {
            refused << u"refused "_s + folder + u": "_s + why;
        } else {
            FFolder = folder;
            break;
        }
    }
    if (FFolder.isEmpty()) {
        qCWarning(lcInstance).noquote() << u"no private folder for the lock ("_s + refused.join(u"; "_s)
                + u"); running without the single-instance guard"_s;
        return FRole = Unguarded;
    }
    if (!refused.isEmpty())
        qCInfo(lcInstance).noquote() << refused.join(u"; "_s) + u"; using "_s + FFolder;
    FLock = std::make_unique<QLockFile>(FFolder + u"/instance.lock"_s);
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
        while (QLocalSocket *client = FServer->nextPendingConnection())
            serve(client);
    });
    if (!FServer->listen(socketPath()))
        qCWarning(lcInstance) << "cannot listen on" << socketPath() << FServer->errorString();
    else
        qCDebug(lcInstance) << "listening";
}

bool InstanceGuard::isValidToken(const QString &Token)
{
    if (Token.isEmpty() || Token.size() > kMaxTokenLength)
        return false;
    for (const QChar c : Token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    return true;
}

namespace {

// The token of a whole request; null when Bytes is no request at all.
std::optional<QString> parseRequest(const QByteArray &Bytes)
{
    const QByteArray head(InstanceGuard::kActivationRequest);
    if (!Bytes.startsWith(head) || !Bytes.endsWith('\n'))
        return std::nullopt;
    const QByteArray rest = Bytes.mid(head.size(), Bytes.size() - head.size() - 1);
    if (rest.isEmpty())
        return QString();
    if (!rest.startsWith(' '))
        return std::nullopt;
    const QString token = QString::fromLatin1(rest.mid(1));
    if (!InstanceGuard::isValidToken(token))
        return std::nullopt;
    return token;
}

} // namespace

// The request counts only when the client sends exactly one and hangs up; anything
// longer, different or slower is dropped unread.
void InstanceGuard::serve(QLocalSocket *Client)
{
    // "activate", a space, the longest token, the line end.
    constexpr qsizetype kMaxRequest = sizeof(kActivationRequest) - 1 + 1 + kMaxTokenLength + 1;
    const auto received = std::make_shared<QByteArray>();
    connect(Client, &QLocalSocket::readyRead, Client, [Client, received] {
        received->append(Client->read(kMaxRequest + 1 - received->size()));
        const QByteArray head(kActivationRequest);
        if (!head.startsWith(received->left(head.size())) || received->size() > kMaxRequest || received->count('\n') > 1
            || (received->count('\n') == 1 && !received->endsWith('\n')))
            Client->abort();
    });
    connect(
        Client, &QLocalSocket::disconnected, this,
        [this, Client, received] {
            received->append(Client->readAll().left(kMaxRequest + 1));
            const std::optional<QString> token =
                received->size() <= kMaxRequest ? parseRequest(*received) : std::nullopt;
            Client->deleteLater();
            if (token) {
                // The token itself stays out of the log: it is the caller's to spend.
                qCDebug(lcInstance) << "activation requested"
                                    << (token->isEmpty() ? "without a token" : "with a token");
                emit activationRequested(*token);
            } else {
                qCDebug(lcInstance) << "ignored a request";
            }
        },
        Qt::SingleShotConnection);
    QTimer::singleShot(kRequestTimeoutMs, Client, [Client] { Client->abort(); });
    if (Client->state() != QLocalSocket::ConnectedState)
        emit Client->disconnected(); // already gone before we looked
    else if (Client->bytesAvailable() > 0)
        emit Client->readyRead();
}

bool InstanceGuard::requestActivation(const QString &Token, int TimeoutMs)
{
    if (FRole != Secondary)
        return false;
    QByteArray request(kActivationRequest);
    if (isValidToken(Token))
        request += ' ' + Token.toLatin1();
    else if (!Token.isEmpty())
        qCDebug(lcInstance) << "left out an activation token that is not one";
    request += '\n';
    const QDeadlineTimer deadline(TimeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(250)) {
            socket.write(request);
            const bool written = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(1000);
            qCDebug(lcInstance) << "activation sent" << written;
            return written;
        }
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    qCDebug(lcInstance) << "no running copy answered";
    return false;
}

} // namespace kestrane::instance
