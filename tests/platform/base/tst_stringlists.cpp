// Name/value look-ups on string lists, and the general failure class.
#include "platform/base/exceptions.h"
#include "platform/base/stringlists.h"

#include <QTest>

using namespace kestrane;
using namespace Qt::StringLiterals;

class TestStringLists : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test, so every look-up below runs under a non-English default locale.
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
    // Each row names a name to look up, the index of the first line whose name matches it (-1 for
    // none), and the text after that line's first = (a null string for none).
    QTest::newRow("exact") << u"a"_s << qsizetype(1) << u"1"_s;
    QTest::newRow("case ignored") << u"A"_s << qsizetype(1) << u"1"_s;
    QTest::newRow("accented case ignored") << u"\u00C7\u00C3O"_s << qsizetype(3) << u"x=y"_s;
    // Unaccented cao does not find ção: only case is ignored.
    QTest::newRow("accents matter") << u"cao"_s << qsizetype(-1) << QString();
    // DUP=first at 4 and dup=second at 5 both match; the earlier line wins.
    QTest::newRow("first of equal names") << u"dup"_s << qsizetype(4) << u"first"_s;
    QTest::newRow("line without = has no name") << u"bare"_s << qsizetype(-1) << QString();
    // A null name matches =empty at 6, whose name part is empty.
    QTest::newRow("empty name") << QString() << qsizetype(6) << u"empty"_s;
    QTest::newRow("missing") << u"zzz"_s << qsizetype(-1) << QString();
}

void TestStringLists::lookUps()
{
    QFETCH(QString, name);
    QFETCH(qsizetype, index);
    QFETCH(QString, value);
    const QStringList lines{u"bare"_s,      u"a=1"_s,        u"b=2"_s,   u"\u00E7\u00E3o=x=y"_s,
                            u"DUP=first"_s, u"dup=second"_s, u"=empty"_s};
    // The plain scan and a NameIndex built over the same lines must give the same index.
    QCOMPARE(IndexOfName(lines, name), index);
    QCOMPARE(NameIndex(lines).IndexOfName(name), index);
    QCOMPARE(Values(lines, name), value);
    QCOMPARE(Names(lines, 0), QString());
    QCOMPARE(Names(lines, 3), u"\u00E7\u00E3o"_s);
}

void TestStringLists::splitLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("hasEquals");
    QTest::newRow("key and value") << u"a=1"_s << u"a"_s << u"1"_s << true;
    QTest::newRow("first = splits") << u"a=b=c"_s << u"a"_s << u"b=c"_s << true;
    QTest::newRow("empty key") << u"=v"_s << QString() << u"v"_s << true;
    QTest::newRow("empty value") << u"k="_s << u"k"_s << QString() << true;
    // hasEquals is what tells bare apart from bare=, since both have an empty value.
    QTest::newRow("no =: all key") << u"bare"_s << u"bare"_s << QString() << false;
    QTest::newRow("empty line") << QString() << QString() << QString() << false;
}

void TestStringLists::splitLine()
{
    QFETCH(QString, line);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, hasEquals);
    // Qualified because inside the class the plain name would find this slot.
    const LineParts parts = kestrane::splitLine(line);
    QCOMPARE(parts.key.toString(), key);
    QCOMPARE(parts.value.toString(), value);
    QCOMPARE(parts.hasEquals, hasEquals);
}

void TestStringLists::indexAgreesWithScan()
{
    QStringList lines;
    // i % 300 puts Key0 to Key199 in the list twice (at i and i+300), so the index must keep the
    // first; Key300 to Key319 are absent.
    for (int i = 0; i < 500; ++i)
        lines.append(u"Key%1=%2"_s.arg(i % 300).arg(i));
    const NameIndex index(lines);
    for (int i = 0; i < 320; ++i) {
        // The kEY spelling differs in case from the stored Key, so both look-ups must fold case.
        const QString name = u"kEY%1"_s.arg(i);
        QCOMPARE(index.IndexOfName(name), IndexOfName(lines, name));
    }
}

void TestStringLists::exceptionCarriesMessageAndHelpContext()
{
    try {
        throw EIniFileException(u"Unable to write to \u00E9.ini"_s, 42);
    } catch (const Exception &e) {
        QCOMPARE(e.Message(), u"Unable to write to \u00E9.ini"_s);
        QCOMPARE(e.HelpContext(), 42);
        // what() must return the message encoded as UTF-8.
        QCOMPARE(QByteArray(e.what()), QByteArray("Unable to write to \xC3\xA9.ini"));
    }
}

QTEST_GUILESS_MAIN(TestStringLists)
#include "tst_stringlists.moc"
