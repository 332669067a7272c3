// The single-instance guard in one process: roles, the activation request and
// nothing else, and the private folder that holds lock and socket.
#include "platform/instance/instanceguard.h"
#include "tests/common/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QRegularExpression>
#include <QSysInfo>

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrane::instance::InstanceGuard;
using kestrane::testing::asNobody;
using kestrane::testing::kNobody;

namespace {

// What can be seen of a name from outside: its kind, owner, mode and inode, the
// target of a link, the bytes of a file, the names in a folder.
QString look(const QString &Path)
{
    const QByteArray native = QFile::encodeName(Path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return u"missing"_s;
    QString seen = u"mode %1 uid %2 inode %3"_s.arg(info.st_mode, 0, 8).arg(info.st_uid).arg(info.st_ino);
    if (S_ISLNK(info.st_mode)) {
        seen += u" -> "_s + QFile::symLinkTarget(Path);
    } else if (S_ISDIR(info.st_mode)) {
        const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        seen += u" ["_s + QDir(Path).entryList(filter).join(u',') + u']';
    } else {
        QFile file(Path);
        if (file.open(QIODevice::ReadOnly))
            seen += u" "_s + QString::fromLatin1(file.readAll().toHex());
    }
    return seen;
}

QString userName()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::getuid());
}

// What a row of folder finds in place: the runtime folder, the name the guard asks for
// in it, and a folder elsewhere that a link may point to.
struct RuntimeScene {
    QString runtime;
    QString path;
    QString elsewhere;
};
// A row's own setup of the runtime folder's entry; it fails the test when it cannot.
using RuntimeSetup = std::function<void(const RuntimeScene &)>;

// The names in the temp folder that another user may take first: ours to be, a folder
// of theirs, and a folder of ours.
struct TempNames {
    QByteArray name;
    QByteArray theirs;
    QByteArray ours;
};
// What a row of tempFallback makes there as the other user; true when that worked.
using TheirNames = std::function<bool(const TempNames &)>;

// What a row of homeFallback finds: the home, its cache folder and a folder elsewhere,
// and the folder the guard is to use, which the setup may move.
struct HomeScene {
    QString home;
    QByteArray cache;
    QByteArray elsewhere;
    QString expected;
};
using HomeSetup = std::function<void(HomeScene &)>;

} // namespace

Q_DECLARE_METATYPE(RuntimeSetup)
Q_DECLARE_METATYPE(TheirNames)
Q_DECLARE_METATYPE(HomeSetup)

class TestInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rolesAndActivation();
    void onlyTheActivationRequest_data();
    void onlyTheActivationRequest();
    void folder_data();
    void folder();
    void tempFallback_data();
    void tempFallback();
    void homeFallback_data();
    void homeFallback();

private:
    [[nodiscard]] QString tempCandidate() const;
    [[nodiscard]] QString homeCandidate(const QString &CacheHome) const;

    // Every test's own runtime folder, a stand-in for /tmp (sticky and open to all),
    // and a home, so that none reaches the machine's own.
    std::unique_ptr<QTemporaryDir> FRuntime;
    std::unique_ptr<QTemporaryDir> FTemp;
    std::unique_ptr<QTemporaryDir> FHome;
    QByteArray FTmpDir;
    QByteArray FCacheHome;
    QByteArray FHomeVariable;
};

void TestInstance::initTestCase()
{
    FTmpDir = qgetenv("TMPDIR");
    FCacheHome = qgetenv("XDG_CACHE_HOME");
    FHomeVariable = qgetenv("HOME");
}

void TestInstance::init()
{
    FRuntime = std::make_unique<QTemporaryDir>();
    FTemp = std::make_unique<QTemporaryDir>();
    FHome = std::make_unique<QTemporaryDir>();
    QVERIFY(FRuntime->isValid() && FTemp->isValid() && FHome->isValid());
    QVERIFY(QFile::setPermissions(FRuntime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(::chmod(QFile::encodeName(FTemp->path()).constData(), 01777), 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime->path()));
    qputenv("TMPDIR", QFile::encodeName(FTemp->path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(FHome->path() + u"/cache"_s));
}

void TestInstance::cleanup()
{
    const auto restore = [](const char *Name, const QByteArray &Value) {
        if (Value.isNull())
            qunsetenv(Name);
        else
            qputenv(Name, Value);
    };
    restore("TMPDIR", FTmpDir);
    restore("XDG_CACHE_HOME", FCacheHome);
    restore("HOME", FHomeVariable);
    FRuntime.reset();
    FTemp.reset();
    FHome.reset();
}

QString TestInstance::tempCandidate() const
{
    return FTemp->path() + u"/kestrane-"_s + QString::number(::getuid());
}

QString TestInstance::homeCandidate(const QString &CacheHome) const
{
    return CacheHome + u"/kestrane/runtime-"_s + QSysInfo::machineHostName();
}

void TestInstance::rolesAndActivation()
{
    InstanceGuard first(u"Kestrane"_s);
    QCOMPARE(first.acquire(), InstanceGuard::Primary);
    QCOMPARE(first.folder(), FRuntime->path() + u"/kestrane"_s);
    QSignalSpy requests(&first, &InstanceGuard::activationRequested);

    // The token a later start hands over arrives as it was, a bad one not at all.
    const QString tokens[] = {QString(), u"kestrane-test_TIME42"_s, u"bad token"_s, QString(300, u'x')};
    const QString arrived[] = {QString(), u"kestrane-test_TIME42"_s, QString(), QString()};
    for (int start = 0; start < 4; ++start) {
        InstanceGuard later(u"Kestrane"_s);
        QCOMPARE(later.acquire(), InstanceGuard::Secondary);
        QVERIFY(later.requestActivation(tokens[start]));
        QTRY_COMPARE(requests.count(), start + 1);
        QCOMPARE(requests.at(start).at(0).toString(), arrived[start]);
    }

    // Another name is another program.
    InstanceGuard other(u"Other"_s);
    QCOMPARE(other.acquire(), InstanceGuard::Primary);
}

void TestInstance::onlyTheActivationRequest_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("token");
    QTest::newRow("the request") << QByteArray("activate\n") << true << QString();
    QTest::newRow("with a token") << QByteArray("activate wayland-7f3a_TIME1234\n") << true
                                  << u"wayland-7f3a_TIME1234"_s;
    QTest::newRow("longest token") << (QByteArray("activate ") + QByteArray(255, 'x') + '\n') << true
                                   << QString(255, u'x');
    QTest::newRow("nothing") << QByteArray() << false << QString();
    QTest::newRow("no line end") << QByteArray("activate") << false << QString();
    QTest::newRow("other case") << QByteArray("ACTIVATE\n") << false << QString();
    QTest::newRow("prefixed") << QByteArray("xactivate\n") << false << QString();
    QTest::newRow("twice") << QByteArray("activate\nactivate\n") << false << QString();
    QTest::newRow("trailing byte") << QByteArray("activate\n\0", 10) << false << QString();
    QTest::newRow("a lot of junk") << QByteArray(1 << 20, 'a') << false << QString();
    QTest::newRow("token too long") << (QByteArray("activate ") + QByteArray(256, 'x') + '\n') << false << QString();
    QTest::newRow("empty token") << QByteArray("activate \n") << false << QString();
    QTest::newRow("two spaces") << QByteArray("activate  t\n") << false << QString();
    QTest::newRow("token with a space") << QByteArray("activate a b\n") << false << QString();
    QTest::newRow("token with a control") << QByteArray("activate a\tb\n") << false << QString();
    QTest::newRow("token not ASCII") << QByteArray("activate \xc3\xa9\n") << false << QString();
    QTest::newRow("token and a second line") << QByteArray("activate t\nactivate\n") << false << QString();
    QTest::newRow("no space") << QByteArray("activatet\n") << false << QString();
}

void TestInstance::onlyTheActivationRequest()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    QFETCH(QString, token);
    InstanceGuard first(u"Kestrane"_s);
    QCOMPARE(first.acquire(), InstanceGuard::Primary);
    QSignalSpy requests(&first, &InstanceGuard::activationRequested);

    QLocalSocket client;
    client.connectToServer(first.socketPath());
    QVERIFY(client.waitForConnected(2000));
    client.write(payload);
    client.flush();
    QTest::qWait(50);
    client.disconnectFromServer();
    QTest::qWait(300);
    QCOMPARE(requests.count(), accepted ? 1 : 0);
    if (accepted)
        QCOMPARE(requests.at(0).at(0).toString(), token);

    // A client that never hangs up is dropped, and the server goes on serving.
    QLocalSocket idle;
    idle.connectToServer(first.socketPath());
    QVERIFY(idle.waitForConnected(2000));
    InstanceGuard later(u"Kestrane"_s);
    QCOMPARE(later.acquire(), InstanceGuard::Secondary);
    QVERIFY(later.requestActivation());
    QTRY_COMPARE(requests.count(), accepted ? 2 : 1);
}

// A runtime folder's entry that is not a private folder of the user's is left as it
// is, and the lock lives in the temp folder instead.
void TestInstance::folder_data()
{
    QTest::addColumn<RuntimeSetup>("setup");
    QTest::addColumn<bool>("needsRoot");
    QTest::addColumn<QString>("refusal");

    const auto folder = [](mode_t Mode) {
        return RuntimeSetup([Mode](const RuntimeScene &Scene) {
            const QByteArray native = QFile::encodeName(Scene.path);
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
            QCOMPARE(::chmod(native.constData(), Mode), 0);
        });
    };
    QTest::newRow("created") << RuntimeSetup() << false << QString();
    QTest::newRow("too open, ours") << folder(0755) << false << QString();
    // Others may have put a lock and a socket of theirs in it.
    QTest::newRow("open to all, ours") << folder(0777) << false << u"others may write in it"_s;
    QTest::newRow("a link") << RuntimeSetup([](const RuntimeScene &Scene) {
        QVERIFY(QFile::link(Scene.elsewhere, Scene.path));
    }) << false << u"a symbolic link"_s;
    QTest::newRow("a file") << RuntimeSetup([](const RuntimeScene &Scene) {
        QFile file(Scene.path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }) << false << u"not a folder"_s;
    QTest::newRow("another user's") << RuntimeSetup([](const RuntimeScene &Scene) {
        const QByteArray native = QFile::encodeName(Scene.path);
        QCOMPARE(::mkdir(native.constData(), 0777), 0);
        QCOMPARE(::chown(native.constData(), kNobody, kNobody), 0);
    }) << true << u"owned by user 65534"_s;
    // As after su, which keeps the environment.
    QTest::newRow("runtime folder of another user") << RuntimeSetup([](const RuntimeScene &Scene) {
        QCOMPARE(::chown(QFile::encodeName(Scene.runtime).constData(), kNobody, kNobody), 0);
    }) << true << u"above it: owned by user 65534"_s;
}

void TestInstance::folder()
{
    QFETCH(RuntimeSetup, setup);
    QFETCH(bool, needsRoot);
    QFETCH(QString, refusal);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    const QString path = FRuntime->path() + u"/kestrane"_s;
    QTemporaryDir elsewhere;
    if (setup) {
        setup({FRuntime->path(), path, elsewhere.path()});
        if (QTest::currentTestFailed())
            return;
    }
    const QString before = look(path);

    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(u"refused "_s + QRegularExpression::escape(path) + u": .*"_s + refusal
                                                + u".*; using "_s + QRegularExpression::escape(tempCandidate())));
    InstanceGuard guard(u"Kestrane"_s);
    QCOMPARE(guard.acquire(), InstanceGuard::Primary);
    QCOMPARE(guard.folder(), refusal.isEmpty() ? path : tempCandidate());
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(guard.folder()).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, 0700u);
    QCOMPARE(info.st_uid, ::getuid());
    if (!refusal.isEmpty()) {
        QCOMPARE(look(path), before);
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }
}

// Without a runtime folder the lock lives in the temp folder; when another user took
// that name first, in the user's cache folder. Their names are never written through.
void TestInstance::tempFallback_data()
{
    QTest::addColumn<TheirNames>("made"); // none: nothing is made first
    QTest::addColumn<bool>("home");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("nothing made first") << TheirNames() << false << QString();
    QTest::newRow("their runtime folder only")
        << TheirNames([](const TempNames &) { return true; }) << false << QString();
    QTest::newRow("their folder") << TheirNames([](const TempNames &Names) {
        return ::mkdir(Names.name.constData(), 0700) == 0;
    }) << true << u"owned by user 65534"_s;
    QTest::newRow("their file") << TheirNames([](const TempNames &Names) {
        const int fd = ::open(Names.name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::write(fd, "theirs\n", 7) == 7 && ::close(fd) == 0;
    }) << true << u"not a folder"_s;
    QTest::newRow("their link to their folder") << TheirNames([](const TempNames &Names) {
        return ::mkdir(Names.theirs.constData(), 0777) == 0
            && ::symlink(Names.theirs.constData(), Names.name.constData()) == 0;
    }) << true << u"a symbolic link"_s;
    QTest::newRow("their link to our folder") << TheirNames([](const TempNames &Names) {
        return ::symlink(Names.ours.constData(), Names.name.constData()) == 0;
    }) << true << u"a symbolic link"_s;
}

void TestInstance::tempFallback()
{
    QFETCH(TheirNames, made);
    QFETCH(bool, home);
    QFETCH(QString, refusal);
    qunsetenv("XDG_RUNTIME_DIR");
    const QString temp = FTemp->path();
    const QByteArray candidate = QFile::encodeName(tempCandidate());
    const QByteArray theirs = QFile::encodeName(temp + u"/theirs"_s);
    const QByteArray ours = QFile::encodeName(temp + u"/ours"_s);
    const QByteArray runtime = QFile::encodeName(temp + u"/runtime-"_s + userName());
    if (made) {
        if (::geteuid() != 0)
            QSKIP("needs root to make the names as another user (nobody)");
        QCOMPARE(::mkdir(ours.constData(), 0700), 0);
        // Qt's own fallback name too, as someone taking the names would.
        QVERIFY(asNobody([&] { return ::mkdir(runtime.constData(), 0700) == 0 && made({candidate, theirs, ours}); }));
    }
    QMap<QString, QString> before;
    for (const QString &entry : QDir(temp).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        before.insert(entry, look(temp + u'/' + entry));

    const QString expected = home ? homeCandidate(FHome->path() + u"/cache"_s) : tempCandidate();
    const QRegularExpression refused(u"refused "_s + QRegularExpression::escape(tempCandidate()) + u".*"_s + refusal);
    if (home)
        QTest::ignoreMessage(QtInfoMsg, refused);
    InstanceGuard first(u"Kestrane"_s);
    QCOMPARE(first.acquire(), InstanceGuard::Primary);
    QCOMPARE(first.folder(), expected);
    if (home)
        QTest::ignoreMessage(QtInfoMsg, refused);
    InstanceGuard later(u"Kestrane"_s);
    QCOMPARE(later.acquire(), InstanceGuard::Secondary);
    QCOMPARE(later.folder(), expected);
    QSignalSpy requests(&first, &InstanceGuard::activationRequested);
    QVERIFY(later.requestActivation());
    QTRY_COMPARE(requests.count(), 1);

    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(expected).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, 0700u);
    QCOMPARE(info.st_uid, ::geteuid());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(look(temp + u'/' + it.key()), it.value());
}

// The folder in the cache folder is made with its parents as needed; every folder
// above it must be the user's or root's, and a link there too. When no folder can be
// had, the guard is off with one warning that names each folder and why.
void TestInstance::homeFallback_data()
{
    QTest::addColumn<HomeSetup>("setup");
    QTest::addColumn<bool>("needsRoot");
    QTest::addColumn<QString>("refusal");

    // The cache folder a link to a folder elsewhere; theirs when Owner is not us.
    const auto link = [](std::optional<uid_t> Owner) {
        return HomeSetup([Owner](HomeScene &Scene) {
            QCOMPARE(::mkdir(Scene.elsewhere.constData(), 0700), 0);
            QCOMPARE(::symlink(Scene.elsewhere.constData(), Scene.cache.constData()), 0);
            if (Owner)
                QCOMPARE(::lchown(Scene.cache.constData(), *Owner, *Owner), 0);
        });
    };
    const auto folder = [](mode_t Mode, std::optional<uid_t> Owner) {
        return HomeSetup([Mode, Owner](HomeScene &Scene) {
            QCOMPARE(::mkdir(Scene.cache.constData(), 0700), 0);
            QCOMPARE(::chmod(Scene.cache.constData(), Mode), 0);
            if (Owner)
                QCOMPARE(::chown(Scene.cache.constData(), *Owner, *Owner), 0);
        });
    };
    QTest::newRow("made with its parents") << HomeSetup() << false << QString();
    QTest::newRow("cache home relative") << HomeSetup([this](HomeScene &Scene) {
        qputenv("XDG_CACHE_HOME", "cache");
        qputenv("HOME", QFile::encodeName(Scene.home));
        Scene.expected = homeCandidate(Scene.home + u"/.cache"_s);
    }) << false << QString();
    QTest::newRow("a link of ours above") << link(std::nullopt) << false << QString();
    QTest::newRow("a folder above open to all")
        << folder(0777, std::nullopt) << false << u"/cache above it: others may write in it"_s;
    QTest::newRow("a folder above of theirs")
        << folder(0755, kNobody) << true << u"/cache above it: owned by user 65534"_s;
    QTest::newRow("a link of theirs above") << link(kNobody) << true << u"/cache above it: a link of user 65534"_s;
    QTest::newRow("their folder itself") << HomeSetup([](HomeScene &Scene) {
        const QByteArray native = QFile::encodeName(Scene.expected);
        QVERIFY(QDir().mkpath(Scene.expected));
        QCOMPARE(::chmod(native.constData(), 0700), 0);
        QCOMPARE(::chown(native.constData(), kNobody, kNobody), 0);
    }) << true << u": owned by user 65534"_s;
    QTest::newRow("too long for a socket") << HomeSetup([this](HomeScene &Scene) {
        const QString cacheHome = Scene.home + u'/' + QString(80, u'x');
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome));
        Scene.expected = homeCandidate(cacheHome);
    }) << false << u": too long a path for the socket"_s;
}

void TestInstance::homeFallback()
{
    QFETCH(HomeSetup, setup);
    QFETCH(bool, needsRoot);
    QFETCH(QString, refusal);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("needs root to give a folder or link to another user (nobody)");
    qunsetenv("XDG_RUNTIME_DIR");
    // A name in the temp folder that can never be ours: a file.
    QFile taken(tempCandidate());
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();

    const QString home = FHome->path();
    HomeScene scene{home, QFile::encodeName(home + u"/cache"_s), QFile::encodeName(home + u"/elsewhere"_s),
                    homeCandidate(home + u"/cache"_s)};
    if (setup) {
        setup(scene);
        if (QTest::currentTestFailed())
            return;
    }
    const QString expected = scene.expected;

    InstanceGuard guard(u"Kestrane"_s);
    if (!refusal.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(tempCandidate()) + u": .*not a folder.*"_s
                                                + QRegularExpression::escape(expected) + u".*"_s + refusal
                                                + u".*running without the single-instance guard"_s));
        QCOMPARE(guard.acquire(), InstanceGuard::Unguarded);
        QVERIFY(guard.folder().isEmpty());
        // Nothing was made in a folder that failed.
        QVERIFY(!QFile::exists(expected + u"/instance.lock"_s));
        return;
    }
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"refused "_s + QRegularExpression::escape(tempCandidate())));
    QCOMPARE(guard.acquire(), InstanceGuard::Primary);
    QCOMPARE(guard.folder(), expected);
    // Each folder made on the way is the user's alone.
    for (QString folder = expected; folder != home; folder = QFileInfo(folder).path()) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY2(S_ISDIR(info.st_mode) && (info.st_mode & 0777) == 0700 && info.st_uid == ::geteuid(),
                 qPrintable(folder));
    }
    QVERIFY(QFile::exists(expected + u"/instance.lock"_s));
}

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
