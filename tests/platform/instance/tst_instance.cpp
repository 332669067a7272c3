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
    QCOMPARE(First.Acquire(), InstanceGuard::Primary);
    QCOMPARE(First.Folder(), FRuntime->path() + u"/kestrane"_s);
    QSignalSpy Requests(&First, &InstanceGuard::ActivationRequested);

    for (int Start = 1; Start <= 2; ++Start) {
        InstanceGuard Later(u"Kestrane"_s);
        QCOMPARE(Later.Acquire(), InstanceGuard::Secondary);
        QVERIFY(Later.RequestActivation());
        QTRY_COMPARE(Requests.count(), Start);
    }

    // Another name is another program.
    InstanceGuard Other(u"Other"_s);
    QCOMPARE(Other.Acquire(), InstanceGuard::Primary);
}

void TestInstance::onlyTheActivationRequest_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the request") << QByteArray("activate\n") << true;
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("no line end") << QByteArray("activate") << false;
    QTest::newRow("other case") << QByteArray("ACTIVATE\n") << false;
    QTest::newRow("prefixed") << QByteArray("xactivate\n") << false;
    QTest::newRow("twice") << QByteArray("activate\nactivate\n") << false;
    QTest::newRow("trailing byte") << QByteArray("activate\n\0", 10) << false;
    QTest::newRow("a lot of junk") << QByteArray(1 << 20, 'a') << false;
}

void TestInstance::onlyTheActivationRequest()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    InstanceGuard First(u"Kestrane"_s);
    QCOMPARE(First.Acquire(), InstanceGuard::Primary);
    QSignalSpy Requests(&First, &InstanceGuard::ActivationRequested);

    QLocalSocket Client;
    Client.connectToServer(First.SocketPath());
    QVERIFY(Client.waitForConnected(2000));
    Client.write(payload);
    Client.flush();
    QTest::qWait(50);
    Client.disconnectFromServer();
    QTest::qWait(300);
    QCOMPARE(Requests.count(), accepted ? 1 : 0);

    // A client that never hangs up is dropped, and the server goes on serving.
    QLocalSocket Idle;
    Idle.connectToServer(First.SocketPath());
    QVERIFY(Idle.waitForConnected(2000));
    InstanceGuard Later(u"Kestrane"_s);
    QCOMPARE(Later.Acquire(), InstanceGuard::Secondary);
    QVERIFY(Later.RequestActivation());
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
    QCOMPARE(int(Guard.Acquire()), role);
    if (role == InstanceGuard::Unguarded) {
        QVERIFY(Guard.Folder().isEmpty());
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
