// The built kestrane executable carries version information that our own reader
// parses, with the product settings' values; verinfo-dump prints the same.
#include "versinfo/VersInfo.h"

#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The eight values the build defines for the product settings, in the order of TVersionInfo's
// getters and of kVersionKeyNames. Both tests index this list by that order, so the read list and
// the dump tool's lines are compared position by position.
const QStringList kExpected = {
    QString::fromUtf8(EXPECTED_COMPANY_NAME),    QString::fromUtf8(EXPECTED_FILE_DESCRIPTION),
    QString::fromUtf8(EXPECTED_FILE_VERSION),    QString::fromUtf8(EXPECTED_INTERNAL_NAME),
    QString::fromUtf8(EXPECTED_LEGAL_COPYRIGHT), QString::fromUtf8(EXPECTED_ORIGINAL_FILENAME),
    QString::fromUtf8(EXPECTED_PRODUCT_NAME),    QString::fromUtf8(EXPECTED_PRODUCT_VERSION),
};

QString appPath()
{
    // An unset KESTRANE_APP gives an empty path; the first test then fails on the isExecutable
    // check before anything is read.
    return qEnvironmentVariable("KESTRANE_APP");
}

} // namespace

class TestAppVersion : public QObject {
    Q_OBJECT

private slots:
    void executableCarriesProductSettings();
    void dumpToolPrintsTheKeys();
};

void TestAppVersion::executableCarriesProductSettings()
{
    QVERIFY(QFileInfo(appPath()).isExecutable());
    TVersionInfo info;
    info.OpenFile(appPath());
    const QStringList read = {info.CompanyName(),  info.FileDescription(), info.FileVersion(),
                              info.InternalName(), info.LegalCopyRight(),  info.OriginalFileName(),
                              info.ProductName(),  info.ProductVersion()};
    QCOMPARE(read, kExpected);
}

void TestAppVersion::dumpToolPrintsTheKeys()
{
    QProcess dump;
    dump.start(qEnvironmentVariable("KESTRANE_VERINFO_DUMP"), {appPath()});
    QVERIFY(dump.waitForFinished(30000));
    QCOMPARE(dump.exitCode(), 0);
    QStringList lines;
    // Builds the expected output as "name=value" for the eight keys in kExpected's order, each
    // line ending in a newline, the last one included.
    for (int i = 0; i < 8; ++i)
        lines.append(TVersionInfo::kVersionKeyNames[size_t(i)].toString() + u'=' + kExpected[i]);
    QCOMPARE(QString::fromUtf8(dump.readAllStandardOutput()), lines.join(u'\n') + u'\n');

    // A path to no file still ends with exit code 0 and prints eight lines, one per key; only the
    // line count is checked. With no argument at all the tool exits with 2.
    dump.start(qEnvironmentVariable("KESTRANE_VERINFO_DUMP"), {u"/nonexistent/file.exe"_s});
    QVERIFY(dump.waitForFinished(30000));
    QCOMPARE(dump.exitCode(), 0);
    QCOMPARE(dump.readAllStandardOutput().count('\n'), 8);

    dump.start(qEnvironmentVariable("KESTRANE_VERINFO_DUMP"), {});
    QVERIFY(dump.waitForFinished(30000));
    QCOMPARE(dump.exitCode(), 2);
}

QTEST_GUILESS_MAIN(TestAppVersion)
#include "tst_appversion.moc"
