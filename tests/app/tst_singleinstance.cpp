// The built program started as real processes: a second start activates the first
// and ends with code 0 without a window, wherever the lock lives; a copy that was
// killed blocks nothing.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A running copy of the program whose log is collected as it comes.
class Copy {
public:
    explicit Copy(const QProcessEnvironment &Environment)
    {
        FProcess.setProcessEnvironment(Environment);
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start(QString::fromUtf8(KESTRANE_EXE), {});
    }
    ~Copy()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    QString log()
    {
        FLog += QString::fromLocal8Bit(FProcess.readAll());
        return FLog;
    }
    QProcess &process() { return FProcess; }

private:
    QProcess FProcess;
    QString FLog;
};

// Where a row of secondStartActivatesFirst puts the lock: the folders at hand, and
// what the row's setup decides, the copies' environment, the lock's path, and the
// names another user took first.
struct LockPlace {
    QString runtime;
    QString temp;
    QString home;
    QString tempName;
    QProcessEnvironment started;
    QString lock;
    QStringList taken;
};
// A row's own setup; it fails the test when it cannot.
using PlaceSetup = std::function<void(LockPlace &)>;

} // namespace

Q_DECLARE_METATYPE(PlaceSetup)

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void secondStartActivatesFirst_data();
    void secondStartActivatesFirst();
    void killedCopyBlocksNothing();

private:
    // With Runtime as XDG_RUNTIME_DIR; when Runtime is empty, without one, and with
    // Temp as TMPDIR and CacheHome as XDG_CACHE_HOME.
    QProcessEnvironment environment(const QString &Runtime, const QString &Temp = {},
                                    const QString &CacheHome = {}) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        if (Runtime.isEmpty()) {
            e.remove(u"XDG_RUNTIME_DIR"_s);
            e.insert(u"TMPDIR"_s, Temp);
            e.insert(u"XDG_CACHE_HOME"_s, CacheHome);
        } else {
            e.insert(u"XDG_RUNTIME_DIR"_s, Runtime);
        }
        e.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        e.insert(u"QT_LOGGING_RULES"_s, u"kestrane.*.debug=true"_s);
        return e;
    }
};

void TestSingleInstance::secondStartActivatesFirst_data()
{
    QTest::addColumn<PlaceSetup>("place");
    QTest::addColumn<bool>("needsRoot");

    const PlaceSetup inTemp = [this](LockPlace &Place) {
        Place.started = environment({}, Place.temp, Place.home + u"/cache"_s);
        Place.lock = Place.tempName + u"/instance.lock"_s;
    };
    QTest::newRow("runtime folder") << PlaceSetup([this](LockPlace &Place) {
        Place.started = environment(Place.runtime);
        Place.lock = Place.runtime + u"/kestrane/instance.lock"_s;
    }) << false;
    QTest::newRow("no runtime folder: temp folder") << inTemp << false;
    QTest::newRow("no runtime folder, temp names taken by another user: cache folder") << PlaceSetup([inTemp](
                                                                                                         LockPlace
                                                                                                             &Place) {
        inTemp(Place);
        const passwd *me = ::getpwuid(::getuid());
        QVERIFY(me);
        // The name Qt falls back to and ours, as folders of theirs.
        Place.taken = QStringList{Place.temp + u"/runtime-"_s + QString::fromLocal8Bit(me->pw_name), Place.tempName};
        const QStringList asNobody{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s};
        QCOMPARE(QProcess::execute(u"setpriv"_s, asNobody + QStringList{u"mkdir"_s, u"-m"_s, u"700"_s} + Place.taken),
                 0);
        Place.lock = Place.home + u"/cache/kestrane/runtime-"_s + QSysInfo::machineHostName() + u"/instance.lock"_s;
    }) << true;
}

void TestSingleInstance::secondStartActivatesFirst()
{
    QFETCH(PlaceSetup, place);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("needs root to make the names as another user (nobody)");
    QTemporaryDir runtime;
    QTemporaryDir temp; // stands in for /tmp: sticky, open to all
    QTemporaryDir home;
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(::chmod(QFile::encodeName(temp.path()).constData(), 01777), 0);
    LockPlace lockPlace{runtime.path(),
                        temp.path(),
                        home.path(),
                        temp.path() + u"/kestrane-"_s + QString::number(::getuid()),
                        {},
                        {},
                        {}};
    place(lockPlace);
    if (QTest::currentTestFailed())
        return;
    const QProcessEnvironment &started = lockPlace.started;
    const QString &lock = lockPlace.lock;
    const QStringList &taken = lockPlace.taken;

    Copy first(started);
    QTRY_VERIFY_WITH_TIMEOUT(first.log().contains(u"main form shown"_s), 20000);

    for (int start = 1; start <= 2; ++start) {
        Copy later(started);
        QVERIFY2(later.process().waitForFinished(20000),
                 qPrintable(u"a later start did not end within 20 s; its log:\n"_s + later.log()));
        QCOMPARE(later.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.process().exitCode(), 0);
        QVERIFY2(later.log().contains(u"activation sent true"_s), qPrintable(later.log()));
        QVERIFY(!later.log().contains(u"main form shown"_s));
        QTRY_COMPARE_WITH_TIMEOUT(first.log().count(u"brought to front"_s), start, 10000);
    }
    QCOMPARE(first.process().state(), QProcess::Running);
    QVERIFY2(QFile::exists(lock), qPrintable(first.log()));
    // Their folders are theirs and empty still.
    for (const QString &folder : taken) {
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_uid, uid_t(65534));
        QCOMPARE(info.st_mode, mode_t(S_IFDIR | 0700));
        QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
}

void TestSingleInstance::killedCopyBlocksNothing()
{
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        Copy first(environment(runtime.path()));
        QTRY_VERIFY_WITH_TIMEOUT(first.log().contains(u"main form shown"_s), 20000);
        first.process().kill();
        QVERIFY(first.process().waitForFinished(5000));
    }
    QVERIFY(QFile::exists(runtime.path() + u"/kestrane/instance.lock"_s));

    Copy next(environment(runtime.path()));
    QTRY_VERIFY_WITH_TIMEOUT(next.log().contains(u"main form shown"_s), 20000);
    QVERIFY(next.log().contains(u"listening"_s));
    Copy later(environment(runtime.path()));
    QVERIFY(later.process().waitForFinished(20000));
    QCOMPARE(later.process().exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(next.log().contains(u"brought to front"_s), 10000);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
