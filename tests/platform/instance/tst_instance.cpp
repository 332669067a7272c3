// The single-instance guard in one process: roles, the activation request and
// nothing else, and the private folder that holds lock and socket.
#include "platform/instance/instanceguard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrane::instance::InstanceGuard;

class TestInstance : public QObject {
    Q_OBJECT

private slots:
    void init();
    void rolesAndActivation();
    void onlyTheActivationRequest_data();
    void onlyTheActivationRequest();
    void folder_data();
    void folder();

private:
    std::unique_ptr<QTemporaryDir> FRuntime;
};

void TestInstance::init()
{
    FRuntime = std::make_unique<QTemporaryDir>();
    QVERIFY(QFile::setPermissions(FRuntime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime->path()));
}

void TestInstance::rolesAndActivation()
{
    InstanceGuard First(u"Kestrane"_s);
    QCOMPARE(First.acquire(), InstanceGuard::Primary);
    QCOMPARE(First.folder(), FRuntime->path() + u"/kestrane"_s);
    QSignalSpy Requests(&First, &InstanceGuard::activationRequested);

    // The token a later start hands over arrives as it was, a bad one not at all.
    const QString Tokens[] = {QString(), u"kestrane-test_TIME42"_s, u"bad token"_s, QString(300, u'x')};
    const QString Arrived[] = {QString(), u"kestrane-test_TIME42"_s, QString(), QString()};
    for (int Start = 0; Start < 4; ++Start) {
        InstanceGuard Later(u"Kestrane"_s);
        QCOMPARE(Later.acquire(), InstanceGuard::Secondary);
        QVERIFY(Later.requestActivation(Tokens[Start]));
        QTRY_COMPARE(Requests.count(), Start + 1);
        QCOMPARE(Requests.at(Start).at(0).toString(), Arrived[Start]);
    }

    // Another name is another program.
    InstanceGuard Other(u"Other"_s);
    QCOMPARE(Other.acquire(), InstanceGuard::Primary);
}

void TestInstance::onlyTheActivationRequest_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("token");
    QTest::newRow("the request") << QByteArray("activate\n") << true << QString();
    QTest::newRow("with a token") << QByteArray("activate wayland-7f3a_TIME1234\n") << true << u"wayland-7f3a_TIME1234"_s;
    QTest::newRow("longest token") << (QByteArray("activate ") + QByteArray(255, 'x') + '\n') << true << QString(255, u'x');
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
    InstanceGuard First(u"Kestrane"_s);
    QCOMPARE(First.acquire(), InstanceGuard::Primary);
    QSignalSpy Requests(&First, &InstanceGuard::activationRequested);

    QLocalSocket Client;
    Client.connectToServer(First.socketPath());
    QVERIFY(Client.waitForConnected(2000));
    Client.write(payload);
    Client.flush();
    QTest::qWait(50);
    Client.disconnectFromServer();
    QTest::qWait(300);
    QCOMPARE(Requests.count(), accepted ? 1 : 0);
    if (accepted)
        QCOMPARE(Requests.at(0).at(0).toString(), token);

    // A client that never hangs up is dropped, and the server goes on serving.
    QLocalSocket Idle;
    Idle.connectToServer(First.socketPath());
    QVERIFY(Idle.waitForConnected(2000));
    InstanceGuard Later(u"Kestrane"_s);
    QCOMPARE(Later.acquire(), InstanceGuard::Secondary);
    QVERIFY(Later.requestActivation());
    QTRY_COMPARE(Requests.count(), accepted ? 2 : 1);
}

void TestInstance::folder_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("role");
    QTest::newRow("created") << u"none"_s << int(InstanceGuard::Primary);
    QTest::newRow("too open, ours") << u"0755"_s << int(InstanceGuard::Primary);
    QTest::newRow("a link") << u"link"_s << int(InstanceGuard::Unguarded);
    QTest::newRow("a file") << u"file"_s << int(InstanceGuard::Unguarded);
    QTest::newRow("another user's") << u"foreign"_s << int(InstanceGuard::Unguarded);
}

void TestInstance::folder()
{
    QFETCH(QString, setup);
    QFETCH(int, role);
    const QString Path = FRuntime->path() + u"/kestrane"_s;
    const QByteArray Native = QFile::encodeName(Path);
    QTemporaryDir Elsewhere;
    if (setup == u"0755") {
        QCOMPARE(::mkdir(Native.constData(), 0755), 0);
    } else if (setup == u"link") {
        QVERIFY(QFile::link(Elsewhere.path(), Path));
    } else if (setup == u"file") {
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
    } else if (setup == u"foreign") {
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        QCOMPARE(::mkdir(Native.constData(), 0777), 0);
        QCOMPARE(::chown(Native.constData(), 65534, 65534), 0);
    }

    InstanceGuard Guard(u"Kestrane"_s);
    QCOMPARE(int(Guard.acquire()), role);
    if (role == InstanceGuard::Unguarded) {
        QVERIFY(Guard.folder().isEmpty());
        QVERIFY(QDir(Elsewhere.path()).isEmpty());
        return;
    }
    struct stat Info {};
    QCOMPARE(::lstat(Native.constData(), &Info), 0);
    QVERIFY(S_ISDIR(Info.st_mode));
    QCOMPARE(Info.st_mode & 0777, 0700u);
    QCOMPARE(Info.st_uid, ::getuid());
}

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
