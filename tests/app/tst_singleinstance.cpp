// The built program started as real processes: a second start activates the first
// and ends with code 0 without a window; a copy that was killed blocks nothing.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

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
    QString Log()
    {
        FLog += QString::fromLocal8Bit(FProcess.readAll());
        return FLog;
    }
    QProcess &Process() { return FProcess; }

private:
    QProcess FProcess;
    QString FLog;
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void secondStartActivatesFirst();
    void killedCopyBlocksNothing();

private:
    QProcessEnvironment Environment(const QString &Runtime) const
    {
        QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
        E.insert(u"XDG_RUNTIME_DIR"_s, Runtime);
        E.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        E.insert(u"QT_LOGGING_RULES"_s, u"kestrane.*.debug=true"_s);
        return E;
    }
};

void TestSingleInstance::secondStartActivatesFirst()
{
    QTemporaryDir Runtime;
    QVERIFY(QFile::setPermissions(Runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Copy First(Environment(Runtime.path()));
    QTRY_VERIFY_WITH_TIMEOUT(First.Log().contains(u"main form shown"_s), 20000);

    for (int Start = 1; Start <= 2; ++Start) {
        Copy Later(Environment(Runtime.path()));
        QVERIFY(Later.Process().waitForFinished(20000));
        QCOMPARE(Later.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(Later.Process().exitCode(), 0);
        QVERIFY2(Later.Log().contains(u"activation sent true"_s), qPrintable(Later.Log()));
        QVERIFY(!Later.Log().contains(u"main form shown"_s));
        QTRY_COMPARE_WITH_TIMEOUT(First.Log().count(u"brought to front"_s), Start, 10000);
    }
    QCOMPARE(First.Process().state(), QProcess::Running);
}

void TestSingleInstance::killedCopyBlocksNothing()
{
    QTemporaryDir Runtime;
    QVERIFY(QFile::setPermissions(Runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        Copy First(Environment(Runtime.path()));
        QTRY_VERIFY_WITH_TIMEOUT(First.Log().contains(u"main form shown"_s), 20000);
        First.Process().kill();
        QVERIFY(First.Process().waitForFinished(5000));
    }
    QVERIFY(QFile::exists(Runtime.path() + u"/kestrane/instance.lock"_s));

    Copy Next(Environment(Runtime.path()));
    QTRY_VERIFY_WITH_TIMEOUT(Next.Log().contains(u"main form shown"_s), 20000);
    QVERIFY(Next.Log().contains(u"listening"_s));
    Copy Later(Environment(Runtime.path()));
    QVERIFY(Later.Process().waitForFinished(20000));
    QCOMPARE(Later.Process().exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Next.Log().contains(u"brought to front"_s), 10000);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
