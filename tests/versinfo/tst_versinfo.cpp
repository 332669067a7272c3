// TVersionInfo: reading the eight keys of real files, the running program's own data,
// FileName and Close, and the bound controls.
#include "platform/base/exceptions.h"
#include "tests/versionres/testfiles.h"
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
    // controlsByProperty expects the company name here and FText left empty, so a writable
    // "Caption" is preferred even when a QString "Text" also exists.
    QString FCaption;
    QString FText;
};

// Its "text" holds no QString, and "caption" cannot be written.
class TUnsuitable : public QObject {
    Q_OBJECT
    Q_PROPERTY(int text MEMBER FText)
    Q_PROPERTY(QString caption READ caption)

public:
    // The "caption" property has no WRITE, and "text" holds an int. Neither can take the value, so
    // controlsByProperty expects FText to stay 7 while the binding is still kept.
    QString caption() const { return u"fixed"_s; }
    int FText = 7;
};

// Puts the eight accessors in one order, CompanyName first and ProductVersion last. The expected
// lists in fixtures_data and the loop over kVersionKeyNames in fixtures index by this same
// position, so all three must stay in step.
QStringList keys(const TVersionInfo &Info)
{
    return {Info.CompanyName(),    Info.FileDescription(),  Info.FileVersion(), Info.InternalName(),
            Info.LegalCopyRight(), Info.OriginalFileName(), Info.ProductName(), Info.ProductVersion()};
}

// Eight empty strings: what keys() returns when nothing was read, compared whole in one QCOMPARE.
const QStringList kEmpty(8);

// Gives an empty path if the file cannot be opened or the write is short. The caller checks for
// that, so a half-written fixture never reaches OpenFile.
QString writeFile(const QTemporaryDir &Dir, const QString &Name, const QByteArray &Bytes)
{
    QFile file(Dir.filePath(Name));
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size())
        return {};
    return file.fileName();
}

} // namespace

// Each slot builds its own TVersionInfo and widgets, so no case depends on state left by another.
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
    // These column names must match the QFETCH calls in fixtures.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("expected");

    // Shared by rows 01 and 14, so both images must read to exactly the same eight values.
    const QStringList basic = {u"Kestrane Project"_s,
                               u"Kestrane INI editor"_s,
                               u"1.0.1.1"_s,
                               u"kestrane"_s,
                               u"Copyright (C) 2026 Kestrane Project"_s,
                               u"kestrane.exe"_s,
                               u"Kestrane"_s,
                               u"1.0"_s};
    // Each row's name starts with its file's number. Keys the file does not carry are left as
    // default (empty) strings in the list.
    QTest::addRow("00 worked example") << u"00-worked-example.exe"_s
                                       << QStringList{
                                              {}, {}, u"1.0.1.1"_s, {}, u"Copyright (C) 2026"_s, {}, u"Kestrane"_s, {}};
    QTest::addRow("01 basic") << u"01-basic.exe"_s << basic;
    // fileNameAndClose depends on this file keeping CompanyName only in its second table.
    QTest::addRow("02 second table unread")
        << u"02-two-translations.exe"_s
        << QStringList{{},           u"INI editor"_s, u"2.0.0.7"_s, {}, u"Copyright 2026"_s,
                       u"two.exe"_s, u"Two Tables"_s, u"2.0"_s};
    QTest::addRow("03 first listed translation")
        << u"03-translation-order.exe"_s
        << QStringList{u"Empresa"_s, u"Descricao"_s, u"3.1.4.1 (pt)"_s, {}, {}, {}, u"Produto"_s, {}};
    QTest::addRow("04 lower-case names") << u"04-lowercase-names.exe"_s
                                         << QStringList{u"lower case company"_s,
                                                        u"UPPER CASE DESCRIPTION"_s,
                                                        u"4.0.0.0"_s,
                                                        {},
                                                        u"Copyright spelled LegalCopyRight"_s,
                                                        u"lower.exe"_s,
                                                        u"Lower Hex"_s,
                                                        {}};
    QTest::addRow("05 unicode values") << u"05-unicode-values.exe"_s
                                       << QStringList{u"A\u00E7\u00E3o & Fun\u00E7\u00E3o Ltda."_s,
                                                      u"Editor de arquivos INI \u2014 vers\u00E3o"_s,
                                                      u"5.0.0.0"_s,
                                                      u"clef-\U0001D11E"_s,
                                                      u"\u00A9 2026 Kestrane\u2122"_s,
                                                      u"\u00FCn\u00EFc\u00F6d\u00E9.exe"_s,
                                                      u"\u041A\u0435\u0441\u0442\u0440\u0435\u0439\u043D"_s,
                                                      u"5.0"_s};
    QTest::addRow("06 embedded NUL") << u"06-embedded-nul.exe"_s
                                     << QStringList{{}, u"Kestrane"_s, u"6.0.0.0"_s, {}, {}, {}, u"Nul Cut"_s, {}};
    // Expected to read as all eight empty, like the rows for 08, 09 and 13.
    QTest::addRow("07 no VarFileInfo") << u"07-no-varfileinfo.exe"_s << kEmpty;
    QTest::addRow("08 empty translation") << u"08-empty-translation.exe"_s << kEmpty;
    QTest::addRow("09 named resource") << u"09-named-resource.exe"_s << kEmpty;
    QTest::addRow("10 neutral unicode") << u"10-neutral-unicode.exe"_s
                                        << QStringList{u"Neutral Inc."_s,
                                                       u"Neutral description"_s,
                                                       u"10.0.0.0"_s,
                                                       u"neutral.dll"_s,
                                                       u"Copyright \u00A9 Neutral"_s,
                                                       u"neutral.dll"_s,
                                                       u"Neutral"_s,
                                                       u"10.0.0"_s};
    // The single space is expected back as stored, so values are not trimmed.
    QTest::addRow("11 empty values") << u"11-empty-values.exe"_s
                                     << QStringList{{}, u" "_s, u"11.0.0.0"_s, {}, {}, {}, u"First of two"_s, {}};
    QTest::addRow("12 two languages, en-US user")
        << u"12-two-languages.exe"_s << QStringList{{}, {}, u"12.0.0.2 en-US"_s, {}, {}, {}, u"English resource"_s, {}};
    QTest::addRow("13 no resource") << u"13-no-resource.exe"_s << kEmpty;
    QTest::addRow("14 PE32") << u"14-pe32-basic.exe"_s << basic;
    // CompanyName is stored with length 0: empty, not the next entry's header.
    QTest::addRow("20 rc.exe style") << u"20-rcexe-nul.exe"_s
                                     << QStringList{{}, u"Kestrane"_s, u"20.0.0.0"_s, {}, {}, {}, u"RC Style"_s, {}};
    QTest::addRow("21 byte lengths") << u"21-byte-lengths.exe"_s
                                     << QStringList{u"Byte Count Co."_s,
                                                    {},
                                                    u"21.0.0.0"_s,
                                                    {},
                                                    u"Copyright 2026 (last entry, length runs past its node)"_s,
                                                    {},
                                                    u"Lengths In Bytes"_s,
                                                    {}};
    QTest::addRow("22 wType 0")
        << u"22-wtype-zero.exe"_s
        << QStringList{{}, u"a normal text entry"_s, u"22.0.0.0"_s, {}, {}, {}, u"Strings Typed Binary"_s, {}};
    QTest::addRow("23 loose lengths")
        << u"23-loose-lengths.exe"_s
        << QStringList{{}, {}, u"23.0.0.0"_s, {}, u"Copyright 2026"_s, {}, u"Overlong Value Length"_s, {}};
    // Only FileVersion is expected to be read from this file.
    QTest::addRow("24 zero-length child")
        << u"24-zero-length-child.exe"_s << QStringList{{}, {}, u"24.0.0.0"_s, {}, {}, {}, {}, {}};
    QTest::addRow("25 missing padding") << u"25-missing-padding.exe"_s
                                        << QStringList{{},           {}, u"25.0.0.0"_s, {}, u"Copyright 2026"_s, {},
                                                       u"estrane"_s, {}};
}

void TestVersInfo::fixtures()
{
    QFETCH(QString, file);
    QFETCH(QStringList, expected);
    TVersionInfo info;
    // fixturePath gives the folder the fixtures live in; the test only names the file.
    info.OpenFile(testfiles::fixturePath(file));
    QCOMPARE(keys(info), expected);
    // Checks lookup by name against the same row, so each accessor and GetKey on its key name must
    // agree.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(info.GetKey(TVersionInfo::kVersionKeyNames[size_t(i)].toString()), expected[i]);
}

// Files whose block is missing, cut short or malformed read as holding nothing,
// without an error.
void TestVersInfo::malformedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A good version block taken from the basic fixture, so the ELF rows differ only in how they
    // wrap or cut it.
    const QByteArray block = testfiles::resBlock(u"01-basic.res"_s);
    // The section name the ELF rows place the block under.
    const QByteArray name(".vs_versioninfo");
    QTest::addRow("empty file") << QByteArray();
    QTest::addRow("text") << QByteArray("ProductName=Kestrane\n");
    QTest::addRow("PE cut short") << testfiles::fixture(u"01-basic.exe"_s).left(0x900);
    QTest::addRow("ELF without the section") << testfiles::elfImage({{".text", 1, "code"}});
    // Keeping 200 bytes cuts the image before the section's data ends.
    QTest::addRow("ELF section cut short") << testfiles::elfImage({{name, 1, block}}).left(200);
    QTest::addRow("16-bit block") << testfiles::elfImage({{name, 1, QByteArray("\x20\0\0\0VS_VERSION_INFO\0", 20)}});
    // A block made only of zero bytes.
    QTest::addRow("root length 0") << testfiles::elfImage({{name, 1, QByteArray(64, '\0')}});
}

void TestVersInfo::malformedFiles()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = writeFile(dir, u"file"_s, bytes);
    QVERIFY(!path.isEmpty());
    QLabel label(u"before"_s);
    TVersionInfo info;
    // A good file is read and bound first, so the case can tell "read as empty" apart from "never
    // opened".
    info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    info.SetCtlProductName(&label);
    QCOMPARE(label.text(), u"Kestrane"_s);
    // Must neither throw nor rewrite the bound label: the keys go empty, but the label keeps the
    // text from the last good file.
    info.OpenFile(path);
    QCOMPARE(keys(info), kEmpty);
    QCOMPARE(label.text(), u"Kestrane"_s);
}

// The test program carries a block of its own (tests/versinfo/CMakeLists.txt).
void TestVersInfo::ownFile()
{
    // A new object reads the running test program's own block, yet reports no FileName.
    TVersionInfo info;
    QCOMPARE(info.FileName(), QString());
    QCOMPARE(info.ProductName(), u"Versinfo Test"_s);
    QCOMPARE(info.FileVersion(), u"9.8.7.6"_s);
    QCOMPARE(info.LegalCopyRight(), u"\u00A9 test, with a \"quote\""_s);
    QCOMPARE(info.LanguageID(), 0x040904E4u);

    // A file with no resource empties the keys rather than falling back to the program's own data.
    info.OpenFile(testfiles::fixturePath(u"13-no-resource.exe"_s));
    QCOMPARE(info.ProductName(), QString());
    info.OpenFile(QString());
    QCOMPARE(info.ProductName(), u"Versinfo Test"_s);
    QCOMPARE(info.FileName(), QString());
}

void TestVersInfo::fileNameAndClose()
{
    TVersionInfo info;
    info.SetFileName(testfiles::fixturePath(u"01-basic.exe"_s));
    QCOMPARE(info.FileName(), testfiles::fixturePath(u"01-basic.exe"_s));
    QCOMPARE(info.ProductName(), u"Kestrane"_s);

    info.SetFileName(QString());
    QCOMPARE(info.FileName(), QCoreApplication::applicationFilePath());
    QCOMPARE(info.ProductName(), u"Versinfo Test"_s);

    // Close clears both the name and the keys. A second Close must do the same and not fail.
    info.Close();
    QCOMPARE(info.FileName(), QString());
    QCOMPARE(keys(info), kEmpty);
    info.Close();
    QCOMPARE(keys(info), kEmpty);

    info.SetLanguageID(0x04160000);
    QCOMPARE(info.LanguageID(), 0x04160000u);
    info.OpenFile(testfiles::fixturePath(u"02-two-translations.exe"_s));
    QCOMPARE(info.CompanyName(), QString()); // only in the second table, whatever LanguageID says
}

// Captions win over texts; Qt's own "text" serves; anything else stays as it is.
void TestVersInfo::controlsByProperty()
{
    QLabel label;
    QLineEdit edit;
    TCaptioned captioned;
    TUnsuitable unsuitable;
    QObject plain;
    TVersionInfo info;
    info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    info.SetCtlProductName(&label);
    info.SetCtlFileVersion(&edit);
    info.SetCtlCompanyName(&captioned);
    info.SetCtlInternalName(&unsuitable);
    info.SetCtlLegalCopyRight(&plain);

    QCOMPARE(label.text(), u"Kestrane"_s);
    QCOMPARE(edit.text(), u"1.0.1.1"_s);
    QCOMPARE(captioned.FCaption, u"Kestrane Project"_s);
    QCOMPARE(captioned.FText, QString());
    QCOMPARE(unsuitable.FText, 7);
    QCOMPARE(info.CtlInternalName(), &unsuitable);
    QCOMPARE(info.CtlLegalCopyRight(), &plain);
    // Bindings are meta-object properties too, as a form loader would set them.
    QCOMPARE(info.property("CtlProductName").value<QObject *>(), &label);
    QVERIFY(info.setProperty("CtlOriginalFileName", QVariant::fromValue<QObject *>(&edit)));
    QCOMPARE(edit.text(), u"kestrane.exe"_s);
}

void TestVersInfo::fileWithoutBlockKeepsControls()
{
    // Bound before any OpenFile, so the label first gets the running program's own ProductName.
    QLabel label;
    TVersionInfo info;
    info.SetCtlProductName(&label);
    QCOMPARE(label.text(), u"Versinfo Test"_s); // a new binding writes at once
    info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    QCOMPARE(label.text(), u"Kestrane"_s);
    // A file with no resource, a path that does not exist, and Close all leave the last written
    // text in bound controls.
    info.OpenFile(testfiles::fixturePath(u"13-no-resource.exe"_s));
    QCOMPARE(info.ProductName(), QString());
    QCOMPARE(label.text(), u"Kestrane"_s);
    info.OpenFile(testfiles::fixturePath(u"missing.exe"_s));
    QCOMPARE(label.text(), u"Kestrane"_s);
    info.Close();
    QCOMPARE(label.text(), u"Kestrane"_s);
    // An opened file without a translation table rewrites them, with empty texts.
    info.OpenFile(testfiles::fixturePath(u"07-no-varfileinfo.exe"_s));
    QCOMPARE(label.text(), QString());
}

void TestVersInfo::designTime()
{
    QLabel label;
    QLineEdit edit;
    TVersionInfo info;
    // While designing, bound controls show each key's name instead of its value.
    info.SetDesigning(true);
    info.SetCtlProductName(&label);
    info.SetCtlLegalCopyRight(&edit);
    QCOMPARE(label.text(), u"ProductName"_s);
    QCOMPARE(edit.text(), u"LegalCopyRight"_s);

    label.clear();
    const QString path = testfiles::fixturePath(u"01-basic.exe"_s);
    info.SetFileName(path);
    QCOMPARE(label.text(), u"ProductName"_s);
    QCOMPARE(info.FileName(), path);
    QCOMPARE(info.ProductName(), u"Versinfo Test"_s); // the file was not opened

    // SetFileName is called again after designing ends, because the earlier call never opened the
    // file.
    info.SetDesigning(false);
    info.SetFileName(path);
    QCOMPARE(label.text(), u"Kestrane"_s);
}

void TestVersInfo::bindingOrderAndReplacement()
{
    QLabel label;
    QLabel other;
    TVersionInfo info;
    info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    info.SetCtlProductVersion(&label);
    // One label bound to two keys gets both writes in key order, so the later ProductVersion is
    // what stays.
    info.SetCtlCompanyName(&label);
    QCOMPARE(label.text(), u"1.0"_s); // index 8 is written after index 1

    // Moving ProductVersion to another label leaves the first label showing only its remaining
    // key, CompanyName.
    info.SetCtlProductVersion(&other);
    QCOMPARE(label.text(), u"Kestrane Project"_s);
    QCOMPARE(other.text(), u"1.0"_s);
    // Binding nullptr ends the binding, so the next OpenFile leaves the label's text untouched.
    info.SetCtlCompanyName(nullptr);
    label.setText(u"left alone"_s);
    info.OpenFile(testfiles::fixturePath(u"02-two-translations.exe"_s));
    QCOMPARE(label.text(), u"left alone"_s);
    QCOMPARE(other.text(), u"2.0"_s);
    QCOMPARE(info.CtlCompanyName(), nullptr);
}

void TestVersInfo::destroyedControlUnbinds()
{
    TVersionInfo info;
    info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    auto *label = new QLabel;
    QLabel kept;
    info.SetCtlCompanyName(label);
    // The same label bound to two keys; deleting it must clear both bindings.
    info.SetCtlProductName(label);
    info.SetCtlFileVersion(&kept);
    // An opInsert notification for the label must leave its binding in place.
    info.Notification(label, TVersionInfo::opInsert);
    QCOMPARE(info.CtlCompanyName(), label);

    delete label;
    QCOMPARE(info.CtlCompanyName(), nullptr);
    QCOMPARE(info.CtlProductName(), nullptr);
    QCOMPARE(info.CtlFileVersion(), &kept);
    info.OpenFile(testfiles::fixturePath(u"02-two-translations.exe"_s)); // writes only the kept control
    QCOMPARE(kept.text(), u"2.0.0.7"_s);

    // A control owned elsewhere: its owner's destruction ends the binding as well.
    auto *owner = new QObject;
    // Deleting the parent deletes this child too, and that alone has to end the InternalName
    // binding.
    auto *owned = new TCaptioned;
    owned->setParent(owner);
    info.SetCtlInternalName(owned);
    delete owner;
    QCOMPARE(info.CtlInternalName(), nullptr);
    // Opening again after the owner is gone must still update the surviving control.
    info.OpenFile(testfiles::fixturePath(u"01-basic.exe"_s));
    QCOMPARE(kept.text(), u"1.0.1.1"_s);
}

// QTEST_MAIN sets up a full QApplication, which QLabel and QLineEdit need.
QTEST_MAIN(TestVersInfo)
#include "tst_versinfo.moc"
