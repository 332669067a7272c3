// The user's language name under the environments a desktop session can give. The
// system locale is read once per process, so each row runs this program again as a
// child with the row's environment and reads the name it prints.
#include "platform/locale/language.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The child-mode switch. main compares argv[1] with it byte for byte, so the child branch runs
// only when this option is the one and only argument.
constexpr char kPrintOption[] = "--print-language-name";

// The variables that decide the language; every row starts from none of them.
const QStringList kLocaleVariables{u"LANGUAGE"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s, u"LC_NUMERIC"_s, u"LANG"_s};

} // namespace

class TestLocale : public QObject {
    Q_OBJECT

private slots:
    void userLanguageName_data();
    void userLanguageName();
    void languageName_data();
    void languageName();
};

// Each row lists NAME=VALUE entries. They are laid over an environment that has every locale
// variable removed, so an empty list leaves all of them unset.
void TestLocale::userLanguageName_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("expected");

    QTest::newRow("pt_BR") << QStringList{u"LANG=pt_BR.UTF-8"_s} << u"Portuguese"_s;
    QTest::newRow("pt_PT") << QStringList{u"LANG=pt_PT.UTF-8"_s} << u"Portuguese"_s;
    QTest::newRow("plain pt") << QStringList{u"LANG=pt"_s} << u"Portuguese"_s;
    QTest::newRow("pt_BR latin-1") << QStringList{u"LANG=pt_BR.ISO-8859-1"_s} << u"Portuguese"_s;
    QTest::newRow("es_ES") << QStringList{u"LANG=es_ES.UTF-8"_s} << u"Spanish"_s;
    QTest::newRow("it_IT") << QStringList{u"LANG=it_IT.UTF-8"_s} << u"Italian"_s;
    QTest::newRow("en_US") << QStringList{u"LANG=en_US.UTF-8"_s} << u"English"_s;
    QTest::newRow("C") << QStringList{u"LANG=C"_s} << u"English"_s;
    QTest::newRow("C.UTF-8") << QStringList{u"LANG=C.UTF-8"_s} << u"English"_s;
    QTest::newRow("POSIX") << QStringList{u"LANG=POSIX"_s} << u"English"_s;
    QTest::newRow("nothing set") << QStringList{} << u"English"_s;
    QTest::newRow("unknown locale") << QStringList{u"LANG=xx_YY.UTF-8"_s} << u"English"_s;
    QTest::newRow("LC_ALL over LANG") << QStringList{u"LANG=en_US.UTF-8"_s, u"LC_ALL=pt_BR.UTF-8"_s} << u"Portuguese"_s;
    QTest::newRow("LC_MESSAGES over LANG")
        << QStringList{u"LANG=en_US.UTF-8"_s, u"LC_MESSAGES=pt_BR.UTF-8"_s} << u"Portuguese"_s;
    // LC_NUMERIC is removed and set like the others, yet the row expects it to change nothing;
    // only LANGUAGE, LC_ALL, LC_MESSAGES and LANG move the name.
    QTest::newRow("LC_NUMERIC ignored") << QStringList{u"LANG=en_US.UTF-8"_s, u"LC_NUMERIC=pt_BR.UTF-8"_s}
                                        << u"English"_s;
    // LANGUAGE holds a colon-separated list. The rows expect it to win over LC_ALL and LANG, and
    // expect its first entry to decide: "es:pt" gives Spanish.
    QTest::newRow("LANGUAGE over LANG") << QStringList{u"LANG=en_US.UTF-8"_s, u"LANGUAGE=pt_BR:pt"_s}
                                        << u"Portuguese"_s;
    QTest::newRow("LANGUAGE over LC_ALL") << QStringList{u"LC_ALL=pt_BR.UTF-8"_s, u"LANGUAGE=it"_s} << u"Italian"_s;
    QTest::newRow("first of LANGUAGE") << QStringList{u"LANG=pt_BR.UTF-8"_s, u"LANGUAGE=es:pt"_s} << u"Spanish"_s;
    // As in Qt's own translation lookup, which follows the UI languages.
    QTest::newRow("LANGUAGE under C") << QStringList{u"LANG=C"_s, u"LANGUAGE=pt_BR"_s} << u"Portuguese"_s;
    QTest::newRow("empty LANGUAGE") << QStringList{u"LANG=pt_BR.UTF-8"_s, u"LANGUAGE="_s} << u"Portuguese"_s;
}

void TestLocale::userLanguageName()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, expected);

    // Starting from the real environment keeps the variables the child needs to start. Removing
    // the locale variables makes the row the only locale input, so a developer's own LANG cannot
    // leak into rows such as "nothing set".
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : kLocaleVariables)
        env.remove(name);
    for (const QString &entry : std::as_const(environment)) {
        // Splits at the first '=' only. "LANGUAGE=pt_BR:pt" gives the name LANGUAGE and the value
        // "pt_BR:pt". "LANGUAGE=" gives an empty value, which is inserted as set-but-empty rather
        // than left out.
        const qsizetype equals = entry.indexOf(u'=');
        env.insert(entry.left(equals), entry.mid(equals + 1));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    // Runs this same executable with only the print option, so main takes its child branch instead
    // of running the tests again.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kPrintOption)});
    // A child still running after 30 seconds fails the row.
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // trimmed drops the newline that puts writes after the name.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);
}

// LanguageName gets the locale text directly, with no child process or environment. The rows cover
// an underscore, a hyphen, a bare language, "C" and text that is not a locale at all.
void TestLocale::languageName_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");

    QTest::newRow("pt_BR") << u"pt_BR"_s << u"Portuguese"_s;
    QTest::newRow("pt-PT") << u"pt-PT"_s << u"Portuguese"_s;
    QTest::newRow("es") << u"es"_s << u"Spanish"_s;
    QTest::newRow("de_DE") << u"de_DE"_s << u"German"_s;
    QTest::newRow("C") << u"C"_s << u"English"_s;
    QTest::newRow("garbage") << u"%%"_s << u"English"_s;
}

void TestLocale::languageName()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QCOMPARE(kestrane::locale::LanguageName(locale), expected);
}

int main(int argc, char *argv[])
{
    // Checked before any test setup. The child never reaches qExec, so it prints one line and
    // exits with 0, which is what userLanguageName compares.
    if (argc == 2 && std::strcmp(argv[1], kPrintOption) == 0) {
        QCoreApplication app(argc, argv);
        // The name goes out as UTF-8, matching the fromUtf8 decoding on the parent's side.
        std::puts(kestrane::locale::userLanguageName().toUtf8().constData());
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestLocale test;
    // QTEST_SET_MAIN_SOURCE_PATH records this source file's location for QFINDTESTDATA lookups.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_locale.moc"
