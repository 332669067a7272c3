// The built kestrane executable carries version information that our own reader
// parses, with the product settings' values; verinfo-dump prints the same.
#include "versinfo/VersInfo.h"

#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QStringList Expected = {
    QString::fromUtf8(EXPECTED_COMPANY_NAME),     QString::fromUtf8(EXPECTED_FILE_DESCRIPTION),
    QString::fromUtf8(EXPECTED_FILE_VERSION),     QString::fromUtf8(EXPECTED_INTERNAL_NAME),
    QString::fromUtf8(EXPECTED_LEGAL_COPYRIGHT),  QString::fromUtf8(EXPECTED_ORIGINAL_FILENAME),
    QString::fromUtf8(EXPECTED_PRODUCT_NAME),     QString::fromUtf8(EXPECTED_PRODUCT_VERSION),
};

QString appPath() { return qEnvironmentVariable("KESTRANE_APP"); }

}  // namespace

class TestAppVersion : public QObject {
    Q_OBJECT

private slots:
    void executableCarriesProductSettings();
    void dumpToolPrintsTheKeys();
};

void TestAppVersion::executableCarriesProductSettings()
{
    QVERIFY(QFileInfo(appPath()).isExecutable());
    TVersionInfo Info;
    Info.OpenFile(appPath());
    const QStringList Read = {Info.CompanyName(),    Info.FileDescription(),  Info.FileVersion(),
                              Info.InternalName(),   Info.LegalCopyRight(),   Info.OriginalFileName(),
                              Info.ProductName(),    Info.ProductVersion()};
    QCOMPARE(Read, Expected);
}

void TestAppVersion::dumpToolPrintsTheKeys()
{
    QProcess Dump;
    Dump.start(qEnvironmentVariable("KESTRANE_VERINFO_DUMP"), {appPath()});
    QVERIFY(Dump.waitForFinished(30000));
    QCOMPARE(Dump.exitCode(), 0);
    QStringList Lines;
    for (int I = 0; I < 8; ++I)
        Lines.append(TVersionInfo::VersionKeyNames[size_t(I)].toString() + u'=' + Expected[I]);
    QCOMPARE(QString::fromUtf8(Dump.readAllStandardOutput()), Lines.join(u'\n') + u'\n');

    Dump.start(qEnvironmentVariable("KESTRANE_VERINFO_DUMP"), {u"/nonexistent/file.exe"_s});
    QVERIFY(Dump.waitForFinished(30000));
    QCOMPARE(Dump.exitCode(), 0);
    QCOMPARE(Dump.readAllStandardOutput().count('\n'), 8);

    Dump.start(qEnvironmentVariable("KESTRANE_VERINFO_DUMP"), {});
    QVERIFY(Dump.waitForFinished(30000));
    QCOMPARE(Dump.exitCode(), 2);
}

QTEST_GUILESS_MAIN(TestAppVersion)
#include "tst_appversion.moc"
