// Name/value look-ups on string lists, and the general failure class.
#include "platform/base/exceptions.h"
#include "platform/base/stringlists.h"

#include <QTest>

using namespace kestrane;

class TestStringLists : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
    void lookUps_data();
    void lookUps();
    void indexAgreesWithScan();
    void splitLine_data();
    void splitLine();
    void exceptionCarriesMessageAndHelpContext();
};

void TestStringLists::lookUps_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qsizetype>("index");
    QTest::addColumn<QString>("value");
    QTest::newRow("exact") << u"a"_qs << qsizetype(1) << u"1"_qs;
    QTest::newRow("case ignored") << u"A"_qs << qsizetype(1) << u"1"_qs;
    QTest::newRow("accented case ignored") << u"\u00C7\u00C3O"_qs << qsizetype(3) << u"x=y"_qs;
    QTest::newRow("accents matter") << u"cao"_qs << qsizetype(-1) << QString();
    QTest::newRow("first of equal names") << u"dup"_qs << qsizetype(4) << u"first"_qs;
    QTest::newRow("line without = has no name") << u"bare"_qs << qsizetype(-1) << QString();
    QTest::newRow("empty name") << QString() << qsizetype(6) << u"empty"_qs;
    QTest::newRow("missing") << u"zzz"_qs << qsizetype(-1) << QString();
}

void TestStringLists::lookUps()
{
    QFETCH(QString, name);
    QFETCH(qsizetype, index);
    QFETCH(QString, value);
    const QStringList lines{u"bare"_qs,    u"a=1"_qs,       u"b=2"_qs, u"\u00E7\u00E3o=x=y"_qs,
                            u"DUP=first"_qs, u"dup=second"_qs, u"=empty"_qs};
    QCOMPARE(IndexOfName(lines, name), index);
    QCOMPARE(NameIndex(lines).IndexOfName(name), index);
    QCOMPARE(Values(lines, name), value);
    QCOMPARE(Names(lines, 0), QString());
    QCOMPARE(Names(lines, 3), u"\u00E7\u00E3o"_qs);
}

void TestStringLists::splitLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("hasEquals");
    QTest::newRow("key and value") << u"a=1"_qs << u"a"_qs << u"1"_qs << true;
    QTest::newRow("first = splits") << u"a=b=c"_qs << u"a"_qs << u"b=c"_qs << true;
    QTest::newRow("empty key") << u"=v"_qs << QString() << u"v"_qs << true;
    QTest::newRow("empty value") << u"k="_qs << u"k"_qs << QString() << true;
    QTest::newRow("no =: all key") << u"bare"_qs << u"bare"_qs << QString() << false;
    QTest::newRow("empty line") << QString() << QString() << QString() << false;
}

void TestStringLists::splitLine()
{
    QFETCH(QString, line);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, hasEquals);
    const LineParts parts = kestrane::splitLine(line);
    QCOMPARE(parts.Key.toString(), key);
    QCOMPARE(parts.Value.toString(), value);
    QCOMPARE(parts.HasEquals, hasEquals);
}

void TestStringLists::indexAgreesWithScan()
{
    QStringList lines;
    for (int i = 0; i < 500; ++i)
        lines.append(u"Key%1=%2"_qs.arg(i % 300).arg(i));
    const NameIndex index(lines);
    for (int i = 0; i < 320; ++i) {
        const QString name = u"kEY%1"_qs.arg(i);
        QCOMPARE(index.IndexOfName(name), IndexOfName(lines, name));
    }
}

void TestStringLists::exceptionCarriesMessageAndHelpContext()
{
    try {
        throw EIniFileException(u"Unable to write to \u00E9.ini"_qs, 42);
    } catch (const Exception &E) {
        QCOMPARE(E.Message(), u"Unable to write to \u00E9.ini"_qs);
        QCOMPARE(E.HelpContext(), 42);
        QCOMPARE(QByteArray(E.what()), QByteArray("Unable to write to \xC3\xA9.ini"));
    }
}

QTEST_GUILESS_MAIN(TestStringLists)
#include "tst_stringlists.moc"
