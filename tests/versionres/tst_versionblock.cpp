// The VS_VERSIONINFO block reader over bytes, and the writer our build uses.
#include "versionres/versionblock.h"
#include "versionres/versionblockwriter.h"
#include "tests/versionres/testfiles.h"

#include <QtEndian>
#include <QtTest>

using namespace Qt::StringLiterals;
using kestrane::versionres::VersionBlock;

namespace {

// These paths are queried on every damaged and cut block only to exercise lookup. The last one is
// the root. Lookup ignores case, so LegalCopyRight also reaches a LegalCopyright key.
const QStringList kKeyPaths = {
    u"\\StringFileInfo\\040904E4\\CompanyName"_s,
    u"\\StringFileInfo\\040904E4\\FileDescription"_s,
    u"\\StringFileInfo\\040904E4\\FileVersion"_s,
    u"\\StringFileInfo\\040904E4\\InternalName"_s,
    u"\\StringFileInfo\\040904E4\\LegalCopyRight"_s,
    u"\\StringFileInfo\\040904E4\\OriginalFileName"_s,
    u"\\StringFileInfo\\040904E4\\ProductName"_s,
    u"\\StringFileInfo\\040904E4\\ProductVersion"_s,
    u"\\VarFileInfo\\Translation"_s,
    u"\\"_s,
};

// Bytes must already hold At + 2 bytes; nothing here grows the array.
void put16(QByteArray &Bytes, qsizetype At, quint16 Value)
{
    qToLittleEndian(Value, Bytes.data() + At);
}

// Offset of the String node whose key is Key (UTF-16LE) in Block.
qsizetype stringNode(const QByteArray &Block, const QString &Key)
{
    // Matches the key's UTF-16LE code units without a terminating NUL, taking the first occurrence
    // anywhere in the block. Subtracting 6 steps back over the node's three 16-bit header words
    // (wLength, wValueLength, wType). A missing key gives -1 - 6 = -7.
    const QByteArray needle(reinterpret_cast<const char *>(Key.utf16()), Key.size() * 2);
    return Block.indexOf(needle) - 6;
}

} // namespace

// Each X_data slot fills rows that QtTest feeds one at a time to the slot X.
class TestVersionBlock : public QObject {
    Q_OBJECT

private slots:
    void query_data();
    void query();
    void text_data();
    void text();
    void translations_data();
    void translations();
    void malformed_data();
    void malformed();
    void everyTruncationStaysInside();
    void writerMatchesWindres();
    void writerRoundTrip();
};

// Paths on the block of the worked example (0x18C bytes, see its hex dump).
void TestVersionBlock::query_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("valueOffset");
    QTest::addColumn<int>("valueLength");

    // The root value is the 52-byte fixed file info. The 6 header bytes plus the 32-byte UTF-16
    // key VS_VERSION_INFO with its NUL end at 0x26, which is padded to 0x28.
    QTest::addRow("root") << u"\\"_s << true << 0x28 << 52;
    QTest::addRow("empty path is the root") << QString() << true << 0x28 << 52;
    QTest::addRow("translation") << u"\\VarFileInfo\\Translation"_s << true << 0x188 << 4;
    // StringFileInfo sits at 0x5C. Its 6-byte header and 30-byte key end at 0x80, so a node
    // without a value reports offset 0x80, the same place where its first child, the string table,
    // begins.
    QTest::addRow("structure node") << u"\\StringFileInfo"_s << true << 0x80 << 0;
    // These lengths count UTF-16 units including the NUL: Kestrane is 8 characters plus 1.
    QTest::addRow("string") << u"\\StringFileInfo\\040904E4\\ProductName"_s << true << 0xB8 << 9;
    // Empty segments and a trailing backslash are skipped.
    QTest::addRow("doubled backslashes") << u"\\\\StringFileInfo\\\\040904E4\\ProductName\\"_s << true << 0xB8 << 9;
    QTest::addRow("no leading backslash") << u"StringFileInfo\\040904E4\\ProductName"_s << true << 0xB8 << 9;
    QTest::addRow("case ignored") << u"\\stringfileinfo\\040904e4\\PRODUCTNAME"_s << true << 0xB8 << 9;
    QTest::addRow("LegalCopyRight") << u"\\StringFileInfo\\040904E4\\LegalCopyRight"_s << true << 0x120 << 19;
    QTest::addRow("missing key") << u"\\StringFileInfo\\040904E4\\CompanyName"_s << false << 0 << 0;
    QTest::addRow("key prefix") << u"\\StringFileInfo\\040904E4\\ProductNam"_s << false << 0 << 0;
    QTest::addRow("key longer") << u"\\StringFileInfo\\040904E4\\ProductNameX"_s << false << 0 << 0;
    // Table names compare as text, so 40904E4 does not match 040904E4.
    QTest::addRow("hex is text") << u"\\StringFileInfo\\40904E4\\ProductName"_s << false << 0 << 0;
    // Paths start below the root, so the root's own key is not a segment.
    QTest::addRow("children only") << u"\\VS_VERSION_INFO"_s << false << 0 << 0;
    // A String node has a value and no children to descend into.
    QTest::addRow("below a string") << u"\\StringFileInfo\\040904E4\\ProductName\\x"_s << false << 0 << 0;
}

void TestVersionBlock::query()
{
    QFETCH(QString, path);
    QFETCH(bool, found);
    const VersionBlock block(testfiles::resBlock(u"00-worked-example.res"_s));
    QVERIFY(block.isValid());
    // 0x18C is the whole block, so the root wLength matches the data size of the .res entry.
    QCOMPARE(block.size(), 0x18C);
    const std::optional<kestrane::versionres::VersionItem> item = block.query(path);
    QCOMPARE(item.has_value(), found);
    if (!found)
        return;
    // QTEST compares the value with the current row's column of that name.
    QTEST(int(item->valueOffset), "valueOffset");
    QTEST(int(item->valueLength), "valueLength");
}

// Shapes real resource compilers and tools write, read from their .res files.
void TestVersionBlock::text_data()
{
    QTest::addColumn<QString>("res");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // a null string: no such item

    const QString table = u"\\StringFileInfo\\040904E4\\"_s;
    QTest::addRow("plain") << u"01-basic.res"_s << table + u"ProductName"_s << u"Kestrane"_s;
    QTest::addRow("lower-case table name")
        << u"04-lowercase-names.res"_s << table + u"CompanyName"_s << u"lower case company"_s;
    QTest::addRow("surrogate pair") << u"05-unicode-values.res"_s << u"\\StringFileInfo\\041604E4\\InternalName"_s
                                    << u"clef-\U0001D11E"_s;
    // Only the first of the two ProductName entries is returned.
    QTest::addRow("duplicate: first wins") << u"11-empty-values.res"_s << table + u"ProductName"_s << u"First of two"_s;
    QTest::addRow("empty value with its NUL") << u"11-empty-values.res"_s << table + u"CompanyName"_s << u""_s;
    QTest::addRow("missing") << u"11-empty-values.res"_s << table + u"Comments"_s << QString();
    QTest::addRow("text after a NUL is cut") << u"20-rcexe-nul.res"_s << table + u"FileDescription"_s << u"Kestrane"_s;
    QTest::addRow("double NUL") << u"20-rcexe-nul.res"_s << table + u"FileVersion"_s << u"20.0.0.0"_s;
    // Stored with wValueLength 0 and no bytes: the value position is the next node's
    // header, which must not be read as text.
    QTest::addRow("length 0 reads empty") << u"20-rcexe-nul.res"_s << table + u"CompanyName"_s << u""_s;
    QTest::addRow("after length 0") << u"20-rcexe-nul.res"_s << table + u"ProductName"_s << u"RC Style"_s;
    // Values whose lengths count bytes instead of characters are still read whole. The next row
    // shows this holds even when the length runs past the end of its node.
    QTest::addRow("byte lengths") << u"21-byte-lengths.res"_s << table + u"CompanyName"_s << u"Byte Count Co."_s;
    QTest::addRow("byte length past its node") << u"21-byte-lengths.res"_s << table + u"LegalCopyright"_s
                                               << u"Copyright 2026 (last entry, length runs past its node)"_s;
    // A wType that marks binary data does not stop a value from being read as text.
    QTest::addRow("wType 0 strings") << u"22-wtype-zero.res"_s << table + u"ProductName"_s << u"Strings Typed Binary"_s;
    QTest::addRow("overlong length") << u"23-loose-lengths.res"_s << table + u"ProductName"_s
                                     << u"Overlong Value Length"_s;
    QTest::addRow("after overlong length")
        << u"23-loose-lengths.res"_s << table + u"LegalCopyright"_s << u"Copyright 2026"_s;
    QTest::addRow("before a zero-length child")
        << u"24-zero-length-child.res"_s << table + u"FileVersion"_s << u"24.0.0.0"_s;
    // The null expected value shows that keys after a child whose wLength is 0 are not reached.
    QTest::addRow("after a zero-length child")
        << u"24-zero-length-child.res"_s << table + u"ProductName"_s << QString();
    // As the expected value shows, the value is read as if the key's padding were there, so it
    // loses its first character.
    QTest::addRow("missing key padding") << u"25-missing-padding.res"_s << table + u"ProductName"_s << u"estrane"_s;
    // A root wLength past the data is cut to the bytes that exist, and lookup still works.
    QTest::addRow("root wLength past the data")
        << u"07-no-varfileinfo.res"_s << table + u"ProductName"_s << u"No Translation Table"_s;
}

void TestVersionBlock::text()
{
    QFETCH(QString, res);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const VersionBlock block(testfiles::resBlock(res));
    QVERIFY(block.isValid());
    const std::optional<QString> text = block.text(path);
    // A null expected value means there is no item at all, while an empty one means an item whose
    // text is empty.
    QCOMPARE(text.has_value(), !expected.isNull());
    if (text)
        QCOMPARE(*text, expected);
}

void TestVersionBlock::translations_data()
{
    QTest::addColumn<QString>("res");
    QTest::addColumn<QList<quint32>>("expected");

    // Each value holds the language in its low 16 bits and the code page in its high 16 bits. For
    // example, 0x04E40409 is language 0x0409 with code page 0x04E4, which matches table 040904E4.
    QTest::addRow("one") << u"01-basic.res"_s << QList<quint32>{0x04E40409};
    QTest::addRow("two") << u"02-two-translations.res"_s << QList<quint32>{0x04E40409, 0x04E40416};
    // Values come back in stored order, not sorted.
    QTest::addRow("three, table order differs")
        << u"03-translation-order.res"_s << QList<quint32>{0x04E40416, 0x04E40409, 0x04B00409};
    QTest::addRow("neutral unicode") << u"10-neutral-unicode.res"_s << QList<quint32>{0x04B00000};
    QTest::addRow("no VarFileInfo") << u"07-no-varfileinfo.res"_s << QList<quint32>{};
    QTest::addRow("empty table") << u"08-empty-translation.res"_s << QList<quint32>{};
}

void TestVersionBlock::translations()
{
    QFETCH(QString, res);
    QTEST(VersionBlock(testfiles::resBlock(res)).translations(), "expected");
}

// Damaged blocks, made from the worked example. None may crash or read outside the
// bytes; the sanitizer build checks the second half of that.
void TestVersionBlock::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("productName"); // null: not found

    const QByteArray good = testfiles::resBlock(u"00-worked-example.res"_s);
    // The check below fails the whole data function if the key is missing, in which case
    // stringNode returns -7.
    const qsizetype product = stringNode(good, u"ProductName"_s);
    QVERIFY(product > 0);

    QTest::addRow("empty") << QByteArray() << false << QString();
    // Five bytes are fewer than the 6-byte node header.
    QTest::addRow("five bytes") << good.left(5) << false << QString();
    QByteArray b = good;
    put16(b, 0, 0);
    QTest::addRow("root wLength 0") << b << false << QString();
    b = good;
    put16(b, 0, 5);
    QTest::addRow("root wLength below a header") << b << false << QString();
    // A 32-byte block whose key is 8-bit text with no wType word; it is rejected.
    QTest::addRow("16-bit layout") << QByteArray("\x20\x00\x00\x00VS_VERSION_INFO\0\0\0\0\0", 24) << false << QString();
    b = good;
    put16(b, 0, 0xFFFF);
    // The root length is clamped to the available bytes. The block stays valid, and the check in
    // malformed bounds its size.
    QTest::addRow("root wLength past the bytes") << b << true << u"Kestrane"_s;
    b = good;
    put16(b, 0x5C, 0xFFFF); // StringFileInfo
    put16(b, 0x80, 0xFFFF); // StringTable
    // Lengths that overrun their parent still let the lookup reach ProductName.
    QTest::addRow("children past their parent") << b << true << u"Kestrane"_s;
    b = good;
    // product + 2 is the node's wValueLength.
    put16(b, product + 2, 0xFFFF);
    QTest::addRow("value length past everything") << b << true << u"Kestrane"_s;
    b = good;
    // 8 bytes hold the header and one key character, so the key cannot match.
    put16(b, product, 8);
    QTest::addRow("node shorter than its key") << b << true << QString();
    b = good;
    // product + 0x32 is the node's end: 6 header bytes, 24 key bytes (ProductName plus NUL), 2
    // padding bytes and 18 value bytes. Filling all of it with A leaves the key without a NUL
    // inside its node.
    for (qsizetype at = product + 6; at < product + 0x32; at += 2)
        put16(b, at, 'A');
    QTest::addRow("key without its NUL") << b << true << QString();
    b = good;
    // 2 bytes is below the 6-byte header.
    put16(b, product, 2);
    QTest::addRow("node length below a header") << b << true << QString();
    b = good;
    // 12 bytes hold the table's 6-byte header and only 3 characters of its key 040904E4.
    put16(b, 0x80, 0x0C);
    QTest::addRow("table ends inside its header") << b << true << QString();
}

void TestVersionBlock::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, productName);
    const VersionBlock block(bytes);
    QTEST(block.isValid(), "valid");
    // Whatever the stored lengths say, the block never claims more bytes than it was given.
    QVERIFY(block.size() <= bytes.size());
    const std::optional<QString> text = block.text(u"\\StringFileInfo\\040904E4\\ProductName");
    QCOMPARE(text.has_value(), !productName.isNull());
    if (text)
        QCOMPARE(*text, productName);
    // The results are ignored: these calls only have to stay inside the bytes.
    for (const QString &path : kKeyPaths)
        (void)block.text(path);
    (void)block.translations();
}

// A block cut anywhere reads nothing that the whole block does not hold: each text
// found is a prefix of the full one.
void TestVersionBlock::everyTruncationStaysInside()
{
    const QByteArray good = testfiles::resBlock(u"01-basic.res"_s);
    const VersionBlock whole(good);
    QVERIFY(whole.isValid());
    // size runs from 0 up to the whole block, with both ends included.
    for (qsizetype size = 0; size <= good.size(); ++size) {
        // A copy of exactly Size bytes, so the sanitizer sees any read beyond it.
        const QByteArray cut(good.constData(), size);
        const VersionBlock block(cut);
        for (const QString &path : kKeyPaths) {
            const std::optional<QString> text = block.text(path);
            if (!text)
                continue;
            QVERIFY2(whole.text(path)->startsWith(*text), qPrintable(u"size %1, %2"_s.arg(size).arg(path)));
        }
        // 01-basic.res holds one translation, so a cut block can hold at most that one.
        QVERIFY(block.translations().size() <= 1);
    }
}

// The writer lays out the worked example exactly as windres did.
void TestVersionBlock::writerMatchesWindres()
{
    kestrane::versionres::VersionBlockContents contents;
    contents.fileVersion = {1, 0, 1, 1};
    contents.productVersion = {1, 0, 0, 0};
    contents.tables = {{u"040904E4"_s,
                        {{u"ProductName"_s, u"Kestrane"_s},
                         {u"FileVersion"_s, u"1.0.1.1"_s},
                         {u"LegalCopyright"_s, u"Copyright (C) 2026"_s}}}};
    contents.translations = {0x04E40409};
    const std::optional<QByteArray> written = kestrane::versionres::writeVersionBlock(contents);
    QVERIFY(written);
    // The bytes are compared as hex so that a mismatch prints readable output.
    QCOMPARE(written->toHex(), testfiles::resBlock(u"00-worked-example.res"_s).toHex());
}

void TestVersionBlock::writerRoundTrip()
{
    kestrane::versionres::VersionBlockContents contents;
    // Two tables, a value with a surrogate pair, and a null value that must read back as empty
    // text.
    contents.tables = {{u"041604B0"_s, {{u"ProductName"_s, u"Kestrane \u00A9 \U0001D11E"_s}, {u"Empty"_s, QString()}}},
                       {u"040904B0"_s, {{u"ProductName"_s, u"English"_s}, {u"Odd"_s, u"abc"_s}}}};
    contents.translations = {0x04B00416, 0x04B00409};
    const std::optional<QByteArray> written = kestrane::versionres::writeVersionBlock(contents);
    QVERIFY(written);
    const VersionBlock block(*written);
    // The root wLength that is written covers every byte the writer returns.
    QCOMPARE(block.size(), written->size());
    QCOMPARE(block.translations(), contents.translations);
    QCOMPARE(block.text(u"\\StringFileInfo\\041604B0\\ProductName"), u"Kestrane \u00A9 \U0001D11E"_s);
    QCOMPARE(block.text(u"\\StringFileInfo\\041604B0\\Empty"), u""_s);
    QCOMPARE(block.text(u"\\StringFileInfo\\040904B0\\ProductName"), u"English"_s);
    QCOMPARE(block.text(u"\\StringFileInfo\\040904B0\\Odd"), u"abc"_s);

    // 40000 characters take 80000 bytes, more than a 16-bit wLength can hold, so writing must
    // fail.
    contents.tables[0].entries.append({u"Huge"_s, QString(40000, u'x')});
    QVERIFY(!kestrane::versionres::writeVersionBlock(contents));
}

QTEST_GUILESS_MAIN(TestVersionBlock)
#include "tst_versionblock.moc"
