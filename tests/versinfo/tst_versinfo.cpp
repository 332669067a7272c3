// TVersionInfo: reading the eight keys of real files, the running program's own data,
// FileName and Close, and the bound controls.
#include "platform/base/exceptions.h"
#include "tests/platform/versionres/testfiles.h"
#include "versinfo/VersInfo.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Declares both properties, so that the "Caption" one is seen to win.
class TCaptioned : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Caption MEMBER FCaption)
    Q_PROPERTY(QString Text MEMBER FText)

public:
    QString FCaption;
    QString FText;
};

// Its "text" holds no QString, and "caption" cannot be written.
class TUnsuitable : public QObject {
    Q_OBJECT
    Q_PROPERTY(int text MEMBER FText)
    Q_PROPERTY(QString caption READ caption)

public:
    QString caption() const { return u"fixed"_s; }
    int FText = 7;
};

QStringList keys(const TVersionInfo &Info)
{
    return {Info.CompanyName(),    Info.FileDescription(),  Info.FileVersion(), Info.InternalName(),
            Info.LegalCopyRight(), Info.OriginalFileName(), Info.ProductName(), Info.ProductVersion()};
}

const QStringList Empty(8);

QString writeFile(const QTemporaryDir &Dir, const QString &Name, const QByteArray &Bytes)
{
    QFile File(Dir.filePath(Name));
    if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size())
        return {};
    return File.fileName();
}

}  // namespace

class TestVersInfo : public QObject {
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void malformedFiles_data();
    void malformedFiles();
    void ownFile();
    void fileNameAndClose();
    void controlsByProperty();
    void fileWithoutBlockKeepsControls();
    void designTime();
    void bindingOrderAndReplacement();
    void destroyedControlUnbinds();
};

// Each fixture's eight keys, as Windows' own functions read them (first translation,
// names ignoring case), but for the mended zero-length value of 20.
void TestVersInfo::fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("expected");

    const QStringList Basic = {u"Kestrane Project"_s, u"Kestrane INI editor"_s, u"1.0.1.1"_s, u"kestrane"_s,
                               u"Copyright (C) 2026 Kestrane Project"_s, u"kestrane.exe"_s, u"Kestrane"_s,
                               u"1.0"_s};
    QTest::addRow("00 worked example") << u"00-worked-example.exe"_s
                                       << QStringList{{}, {}, u"1.0.1.1"_s, {}, u"Copyright (C) 2026"_s, {},
                                                      u"Kestrane"_s, {}};
    QTest::addRow("01 basic") << u"01-basic.exe"_s << Basic;
    QTest::addRow("02 second table unread")
        << u"02-two-translations.exe"_s
        << QStringList{{}, u"INI editor"_s, u"2.0.0.7"_s, {}, u"Copyright 2026"_s, u"two.exe"_s, u"Two Tables"_s,
                       u"2.0"_s};
    QTest::addRow("03 first listed translation")
        << u"03-translation-order.exe"_s
        << QStringList{u"Empresa"_s, u"Descricao"_s, u"3.1.4.1 (pt)"_s, {}, {}, {}, u"Produto"_s, {}};
    QTest::addRow("04 lower-case names")
        << u"04-lowercase-names.exe"_s
        << QStringList{u"lower case company"_s, u"UPPER CASE DESCRIPTION"_s, u"4.0.0.0"_s, {},
                       u"Copyright spelled LegalCopyRight"_s, u"lower.exe"_s, u"Lower Hex"_s, {}};
    QTest::addRow("05 unicode values")
        << u"05-unicode-values.exe"_s
        << QStringList{u"A\u00E7\u00E3o & Fun\u00E7\u00E3o Ltda."_s, u"Editor de arquivos INI \u2014 vers\u00E3o"_s,
                       u"5.0.0.0"_s, u"clef-\U0001D11E"_s, u"\u00A9 2026 Kestrane\u2122"_s,
                       u"\u00FCn\u00EFc\u00F6d\u00E9.exe"_s, u"\u041A\u0435\u0441\u0442\u0440\u0435\u0439\u043D"_s,
                       u"5.0"_s};
    QTest::addRow("06 embedded NUL")
        << u"06-embedded-nul.exe"_s
        << QStringList{{}, u"Kestrane"_s, u"6.0.0.0"_s, {}, {}, {}, u"Nul Cut"_s, {}};
    QTest::addRow("07 no VarFileInfo") << u"07-no-varfileinfo.exe"_s << Empty;
    QTest::addRow("08 empty translation") << u"08-empty-translation.exe"_s << Empty;
    QTest::addRow("09 named resource") << u"09-named-resource.exe"_s << Empty;
    QTest::addRow("10 neutral unicode")
        << u"10-neutral-unicode.exe"_s
        << QStringList{u"Neutral Inc."_s, u"Neutral description"_s, u"10.0.0.0"_s, u"neutral.dll"_s,
                       u"Copyright \u00A9 Neutral"_s, u"neutral.dll"_s, u"Neutral"_s, u"10.0.0"_s};
    QTest::addRow("11 empty values")
        << u"11-empty-values.exe"_s
        << QStringList{{}, u" "_s, u"11.0.0.0"_s, {}, {}, {}, u"First of two"_s, {}};
    QTest::addRow("12 two languages, en-US user")
        << u"12-two-languages.exe"_s
        << QStringList{{}, {}, u"12.0.0.2 en-US"_s, {}, {}, {}, u"English resource"_s, {}};
    QTest::addRow("13 no resource") << u"13-no-resource.exe"_s << Empty;
    QTest::addRow("14 PE32") << u"14-pe32-basic.exe"_s << Basic;
    // CompanyName is stored with length 0: empty, not the next entry's header.
    QTest::addRow("20 rc.exe style")
        << u"20-rcexe-nul.exe"_s << QStringList{{}, u"Kestrane"_s, u"20.0.0.0"_s, {}, {}, {}, u"RC Style"_s, {}};
    QTest::addRow("21 byte lengths")
        << u"21-byte-lengths.exe"_s
        << QStringList{u"Byte Count Co."_s, {}, u"21.0.0.0"_s, {},
                       u"Copyright 2026 (last entry, length runs past its node)"_s, {}, u"Lengths In Bytes"_s, {}};
    QTest::addRow("22 wType 0")
        << u"22-wtype-zero.exe"_s
        << QStringList{{}, u"a normal text entry"_s, u"22.0.0.0"_s, {}, {}, {}, u"Strings Typed Binary"_s, {}};
    QTest::addRow("23 loose lengths")
        << u"23-loose-lengths.exe"_s
        << QStringList{{}, {}, u"23.0.0.0"_s, {}, u"Copyright 2026"_s, {}, u"Overlong Value Length"_s, {}};
    QTest::addRow("24 zero-length child")
        << u"24-zero-length-child.exe"_s << QStringList{{}, {}, u"24.0.0.0"_s, {}, {}, {}, {}, {}};
    QTest::addRow("25 missing padding")
        << u"25-missing-padding.exe"_s
        << QStringList{{}, {}, u"25.0.0.0"_s, {}, u"Copyright 2026"_s, {}, u"estrane"_s, {}};
}

void TestVersInfo::fixtures()
{
    QFETCH(QString, file);
    QFETCH(QStringList, expected);
    TVersionInfo Info;
    Info.OpenFile(testfiles::fixturePath(file));
    QCOMPARE(keys(Info), expected);
    for (int I = 0; I < 8; ++I)
        QCOMPARE(Info.GetKey(TVersionInfo::VersionKeyNames[size_t(I)].toString()), expected[I]);
}

// Files whose block is missing, cut short or malformed read as holding nothing,
// without an error.
void TestVersInfo::malformedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray Block = testfiles::resBlock(u"01-basic.res"_s);
    const QByteArray Name(".vs_versioninfo");
    QTest::addRow("empty file") << QByteArray();
    QTest::addRow("text") << QByteArray("ProductName=Kestrane\n");
    QTest::addRow("PE cut short") << testfiles::fixture(u"01-basic.exe"_s).left(0x900);
    QTest::addRow("ELF without the section") << testfiles::elfImage({{".text", 1, "code"}});
    QTest::addRow("ELF section cut short") << testfiles::elfImage({{Name, 1, Block}}).left(200);
    QTest::addRow("16-bit block") << testfiles::elfImage({{Name, 1, QByteArray("\x20\0\0\0VS_VERSION_INFO\0", 20)}});
    QTest::addRow("root length 0") << testfiles::elfImage({{Name, 1, QByteArray(64, '\0')}});
}

void TestVersInfo::malformedFiles()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir Dir;
    const QString Path = writeFile(Dir, u"file"_s, bytes);
    QVERIFY(!Path.isEmpty());
    QLabel Label(u"before"_s);
    TVersionInfo Info;
    Info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    Info.SetCtlProductName(&Label);
    QCOMPARE(Label.text(), u"Kestrane"_s);
    Info.OpenFile(Path);
    QCOMPARE(keys(Info), Empty);
    QCOMPARE(Label.text(), u"Kestrane"_s);
}

// The test program carries a block of its own (tests/versinfo/CMakeLists.txt).
void TestVersInfo::ownFile()
{
    TVersionInfo Info;
    QCOMPARE(Info.FileName(), QString());
    QCOMPARE(Info.ProductName(), u"Versinfo Test"_s);
    QCOMPARE(Info.FileVersion(), u"9.8.7.6"_s);
    QCOMPARE(Info.LegalCopyRight(), u"\u00A9 test, with a \"quote\""_s);
    QCOMPARE(Info.LanguageID(), 0x040904E4u);

    Info.OpenFile(testfiles::fixturePath(u"13-no-resource.exe"_s));
    QCOMPARE(Info.ProductName(), QString());
    Info.OpenFile(QString());
    QCOMPARE(Info.ProductName(), u"Versinfo Test"_s);
    QCOMPARE(Info.FileName(), QString());
}

void TestVersInfo::fileNameAndClose()
{
    TVersionInfo Info;
    Info.SetFileName(testfiles::fixturePath(u"01-basic.exe"_s));
    QCOMPARE(Info.FileName(), testfiles::fixturePath(u"01-basic.exe"_s));
    QCOMPARE(Info.ProductName(), u"Kestrane"_s);

    Info.SetFileName(QString());
    QCOMPARE(Info.FileName(), QCoreApplication::applicationFilePath());
    QCOMPARE(Info.ProductName(), u"Versinfo Test"_s);

    Info.Close();
    QCOMPARE(Info.FileName(), QString());
    QCOMPARE(keys(Info), Empty);
    Info.Close();
    QCOMPARE(keys(Info), Empty);

    Info.SetLanguageID(0x04160000);
    QCOMPARE(Info.LanguageID(), 0x04160000u);
    Info.OpenFile(testfiles::fixturePath(u"02-two-translations.exe"_s));
    QCOMPARE(Info.CompanyName(), QString());  // only in the second table, whatever LanguageID says
}

// Captions win over texts; Qt's own "text" serves; anything else stays as it is.
void TestVersInfo::controlsByProperty()
{
    QLabel Label;
    QLineEdit Edit;
    TCaptioned Captioned;
    TUnsuitable Unsuitable;
    QObject Plain;
    TVersionInfo Info;
    Info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    Info.SetCtlProductName(&Label);
    Info.SetCtlFileVersion(&Edit);
    Info.SetCtlCompanyName(&Captioned);
    Info.SetCtlInternalName(&Unsuitable);
    Info.SetCtlLegalCopyRight(&Plain);

    QCOMPARE(Label.text(), u"Kestrane"_s);
    QCOMPARE(Edit.text(), u"1.0.1.1"_s);
    QCOMPARE(Captioned.FCaption, u"Kestrane Project"_s);
    QCOMPARE(Captioned.FText, QString());
    QCOMPARE(Unsuitable.FText, 7);
    QCOMPARE(Info.CtlInternalName(), &Unsuitable);
    QCOMPARE(Info.CtlLegalCopyRight(), &Plain);
    // Bindings are meta-object properties too, as a form loader would set them.
    QCOMPARE(Info.property("CtlProductName").value<QObject *>(), &Label);
    QVERIFY(Info.setProperty("CtlOriginalFileName", QVariant::fromValue<QObject *>(&Edit)));
    QCOMPARE(Edit.text(), u"kestrane.exe"_s);
}

void TestVersInfo::fileWithoutBlockKeepsControls()
{
    QLabel Label;
    TVersionInfo Info;
    Info.SetCtlProductName(&Label);
    QCOMPARE(Label.text(), u"Versinfo Test"_s);  // a new binding writes at once
    Info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    QCOMPARE(Label.text(), u"Kestrane"_s);
    Info.OpenFile(testfiles::fixturePath(u"13-no-resource.exe"_s));
    QCOMPARE(Info.ProductName(), QString());
    QCOMPARE(Label.text(), u"Kestrane"_s);
    Info.OpenFile(testfiles::fixturePath(u"missing.exe"_s));
    QCOMPARE(Label.text(), u"Kestrane"_s);
    Info.Close();
    QCOMPARE(Label.text(), u"Kestrane"_s);
    // An opened file without a translation table rewrites them, with empty texts.
    Info.OpenFile(testfiles::fixturePath(u"07-no-varfileinfo.exe"_s));
    QCOMPARE(Label.text(), QString());
}

void TestVersInfo::designTime()
{
    QLabel Label;
    QLineEdit Edit;
    TVersionInfo Info;
    Info.SetDesigning(true);
    Info.SetCtlProductName(&Label);
    Info.SetCtlLegalCopyRight(&Edit);
    QCOMPARE(Label.text(), u"ProductName"_s);
    QCOMPARE(Edit.text(), u"LegalCopyRight"_s);

    Label.clear();
    const QString Path = testfiles::fixturePath(u"01-basic.exe"_s);
    Info.SetFileName(Path);
    QCOMPARE(Label.text(), u"ProductName"_s);
    QCOMPARE(Info.FileName(), Path);
    QCOMPARE(Info.ProductName(), u"Versinfo Test"_s);  // the file was not opened

    Info.SetDesigning(false);
    Info.SetFileName(Path);
    QCOMPARE(Label.text(), u"Kestrane"_s);
}

void TestVersInfo::bindingOrderAndReplacement()
{
    QLabel Label;
    QLabel Other;
    TVersionInfo Info;
    Info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    Info.SetCtlProductVersion(&Label);
    Info.SetCtlCompanyName(&Label);
    QCOMPARE(Label.text(), u"1.0"_s);  // index 8 is written after index 1

    Info.SetCtlProductVersion(&Other);
    QCOMPARE(Label.text(), u"Kestrane Project"_s);
    QCOMPARE(Other.text(), u"1.0"_s);
    Info.SetCtlCompanyName(nullptr);
    Label.setText(u"left alone"_s);
    Info.OpenFile(testfiles::fixturePath(u"02-two-translations.exe"_s));
    QCOMPARE(Label.text(), u"left alone"_s);
    QCOMPARE(Other.text(), u"2.0"_s);
    QCOMPARE(Info.CtlCompanyName(), nullptr);
}

void TestVersInfo::destroyedControlUnbinds()
{
    TVersionInfo Info;
    Info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    auto *Label = new QLabel;
    QLabel Kept;
    Info.SetCtlCompanyName(Label);
    Info.SetCtlProductName(Label);
    Info.SetCtlFileVersion(&Kept);
    Info.Notification(Label, TVersionInfo::opInsert);
    QCOMPARE(Info.CtlCompanyName(), Label);

    delete Label;
    QCOMPARE(Info.CtlCompanyName(), nullptr);
    QCOMPARE(Info.CtlProductName(), nullptr);
    QCOMPARE(Info.CtlFileVersion(), &Kept);
    Info.OpenFile(testfiles::fixturePath(u"02-two-translations.exe"_s));  // writes only the kept control
    QCOMPARE(Kept.text(), u"2.0.0.7"_s);

    // A control owned elsewhere: its owner's destruction ends the binding as well.
    auto *Owner = new QObject;
    auto *Owned = new TCaptioned;
    Owned->setParent(Owner);
    Info.SetCtlInternalName(Owned);
    delete Owner;
    QCOMPARE(Info.CtlInternalName(), nullptr);
    Info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    QCOMPARE(Kept.text(), u"1.0.1.1"_s);
}

QTEST_MAIN(TestVersInfo)
#include "tst_versinfo.moc"
