// Finding the version block in PE and ELF files.
#include "versionres/versionblock.h"
#include "versionres/versionresource.h"
#include "tests/versionres/testfiles.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace Qt::StringLiterals;
using kestrane::versionres::LocateResult;

namespace {

// Reads the ProductName of the block's first translation, or returns an empty string when there is
// no translation or no such value. The table name puts the language before the code page, each as
// four upper-case hex digits, so 0x04E40409 gives 040904E4.
QString productName(const QByteArray &Block)
{
    const kestrane::versionres::VersionBlock b(Block);
    const QList<quint32> pairs = b.translations();
    if (pairs.isEmpty())
        return {};
    const QString path =
        QString::asprintf("\\StringFileInfo\\%04X%04X\\ProductName", pairs[0] & 0xFFFF, pairs[0] >> 16);
    return b.text(path).value_or(QString());
}

// The language defaults to US English, and the file is read from memory.
LocateResult locate(const QByteArray &File, quint16 Language = kestrane::versionres::kEnglishUs)
{
    return kestrane::versionres::locateVersionBlock(kestrane::versionres::MemorySource(File), Language);
}

void put32(QByteArray &Bytes, qsizetype At, quint32 Value)
{
    qToLittleEndian(Value, Bytes.data() + At);
}

// The section name that the ELF lookup has to match exactly.
const QByteArray kSection(kestrane::versionres::kVersionSectionName);

// A file whose reads of Failing bytes or more fail, as an I/O error would.
class FailingSource final : public kestrane::versionres::ByteSource {
public:
    FailingSource(const QByteArray &Bytes, quint64 Failing)
        : FInner(Bytes)
        , FFailing(Failing)
    {
    }
    quint64 size() const override { return FInner.size(); }
    std::optional<QByteArray> read(quint64 Offset, quint64 Count) const override
    {
        return Count >= FFailing ? std::nullopt : FInner.read(Offset, Count);
    }

private:
    kestrane::versionres::MemorySource FInner;
    quint64 FFailing;
};

} // namespace

class TestVersionResource : public QObject {
    Q_OBJECT

private slots:
    void pe_data();
    void pe();
    void peBlockIsTheResource();
    void corruptPe_data();
    void corruptPe();
    void elf_data();
    void elf();
    void truncatedFiles_data();
    void truncatedFiles();
    void unreadableBlock();
    void files();
};

void TestVersionResource::pe_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("productName");

    QTest::addRow("PE32+") << u"01-basic.exe"_s << 0x0409 << true << u"Kestrane"_s;
    QTest::addRow("PE32") << u"14-pe32-basic.exe"_s << 0x0409 << true << u"Kestrane"_s;
    QTest::addRow("neutral resource language") << u"10-neutral-unicode.exe"_s << 0x0416 << true << u"Neutral"_s;
    // Only a version resource with the integer ID 1 counts; a named one is not found.
    QTest::addRow("named, not ID 1") << u"09-named-resource.exe"_s << 0x0409 << false << QString();
    QTest::addRow("no resource directory") << u"13-no-resource.exe"_s << 0x0409 << false << QString();
    QTest::addRow("two languages, en-US") << u"12-two-languages.exe"_s << 0x0409 << true << u"English resource"_s;
    QTest::addRow("two languages, pt-BR") << u"12-two-languages.exe"_s << 0x0416 << true << u"Recurso em portugues"_s;
    // pt-PT gets the pt-BR resource, which shares its primary language 0x16. The next row's de-DE
    // matches neither resource and gets en-US.
    QTest::addRow("two languages, pt-PT takes pt-BR")
        << u"12-two-languages.exe"_s << 0x0816 << true << u"Recurso em portugues"_s;
    QTest::addRow("two languages, de-DE takes en-US")
        << u"12-two-languages.exe"_s << 0x0407 << true << u"English resource"_s;
    QTest::addRow("crafted section") << u"25-missing-padding.exe"_s << 0x0409 << true << u"estrane"_s;
}

void TestVersionResource::pe()
{
    QFETCH(QString, file);
    QFETCH(int, language);
    QFETCH(bool, found);
    const LocateResult result = locate(testfiles::fixture(file), quint16(language));
    QCOMPARE(result.status, found ? LocateResult::Found : LocateResult::NoBlock);
    // On NoBlock the block is empty, so productName gives the empty string that the data expects.
    QTEST(productName(result.block), "productName");
}

// The resource is the block byte for byte; with junk after the root (23) it is longer.
void TestVersionResource::peBlockIsTheResource()
{
    QCOMPARE(locate(testfiles::fixture(u"00-worked-example.exe"_s)).block,
             testfiles::resBlock(u"00-worked-example.res"_s));
    const QByteArray loose = testfiles::resBlock(u"23-loose-lengths.res"_s);
    const LocateResult result = locate(testfiles::fixture(u"23-loose-lengths.exe"_s));
    // The .res entry of the 23 fixture is 16 bytes longer than its root wLength says, and the
    // located resource starts with the shorter block.
    QVERIFY(result.block.startsWith(loose.left(loose.size() - 16)));
    QCOMPARE(kestrane::versionres::VersionBlock(result.block).size(), loose.size() - 16);
}

// Fields of the worked example (PE32+, .rsrc at file offset 0x800, RVA 0x3000) set to
// values that point elsewhere.
void TestVersionResource::corruptPe_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<int>("size");

    // 0x3C holds the offset of the NT headers, which sit at 0x80 in this file.
    QTest::addRow("NT headers outside the file") << 0x3C << 0xFFFFFF00u << 4;
    // The bytes 4E 45 00 00 spell NE instead of the PE signature.
    QTest::addRow("no PE signature") << 0x80 << 0x0000454Eu << 4;
    // 0x98 is the optional header magic, after the 4-byte signature and the 20-byte file header.
    // 0x0107 is neither the PE32 value nor the PE32+ value.
    QTest::addRow("unknown optional header") << 0x98 << 0x0107u << 2;
    // 0x86 is the section count in the file header.
    QTest::addRow("section table outside the file") << 0x86 << 0xFFFFu << 2;
    // Offset 108 of a PE32+ optional header is its data directory count. A count of 2 leaves out
    // the resource directory, which is entry 2.
    QTest::addRow("too few data directories") << 0x80 + 24 + 108 << 2u << 4;
    // The data directories start at 0x108, so entry 2's RVA is at 0x118 and its size is at 0x11C.
    QTest::addRow("resource RVA in no section") << 0x118 << 0x00100000u << 4;
    QTest::addRow("resource size 0") << 0x11C << 0u << 4;
    // 0x814 is the offset field of the root's first entry, after the 16-byte directory header and
    // the entry's 4-byte ID. Its high bit marks a subdirectory, so 0x80000000 points back at the
    // root, and 0x18 without the bit names a leaf.
    QTest::addRow("type entry points at the root") << 0x814 << 0x80000000u << 4;
    QTest::addRow("type entry is a leaf") << 0x814 << 0x18u << 4;
    QTest::addRow("subdirectory outside the section") << 0x814 << 0x8000F000u << 4;
    // 0x48 is the data entry at 0x848; setting the high bit makes it look like a directory.
    QTest::addRow("language entry is a directory") << 0x844 << 0x80000048u << 4;
    // 0x80C holds the named and ID entry counts, and both are set to 0xFFFF.
    QTest::addRow("entry counts past the section") << 0x80C << 0xFFFFFFFFu << 4;
    // 0x848 is the data entry's RVA, and 0x84C is its size.
    QTest::addRow("data RVA in no section") << 0x848 << 0x7FFFFFF0u << 4;
    QTest::addRow("data runs past the section") << 0x84C << 0x1000u << 4;
    QTest::addRow("data size huge") << 0x84C << 0xFFFFFFFFu << 4;
    QTest::addRow("data size 0") << 0x84C << 0u << 4;
}

void TestVersionResource::corruptPe()
{
    QFETCH(int, offset);
    QFETCH(quint32, value);
    QFETCH(int, size);
    QByteArray file = testfiles::fixture(u"00-worked-example.exe"_s);
    // The untouched file must be found, so a NoBlock result below comes from the change alone.
    QCOMPARE(locate(file).status, LocateResult::Found);
    if (size == 2)
        qToLittleEndian(quint16(value), file.data() + offset);
    else
        put32(file, offset, value);
    QCOMPARE(locate(file).status, LocateResult::NoBlock);
}

void TestVersionResource::elf_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("found");

    const QByteArray block = testfiles::resBlock(u"01-basic.res"_s);
    const QList<testfiles::ElfSectionSpec> sections = {{".text", 1, "code"}, {kSection, 1, block}};
    for (const bool is64 : {false, true}) {
        for (const bool big : {false, true}) {
            const QByteArray name = QByteArray(is64 ? "ELF64 " : "ELF32 ") + (big ? "BE" : "LE");
            // The aggregate order is is64, bigEndian, extendedNumbering, so every layout is built
            // with both kinds of section numbering.
            QTest::addRow("%s", name.constData()) << testfiles::elfImage(sections, {is64, big, false}) << true;
            QTest::addRow("%s extended numbering", name.constData())
                << testfiles::elfImage(sections, {is64, big, true}) << true;
        }
    }
    // elf() checks the product name, so only the first of the two same-named sections is taken.
    QTest::addRow("first of two") << testfiles::elfImage({{kSection, 1, block}, {kSection, 1, "other"}}) << true;
    QTest::addRow("no section") << testfiles::elfImage({{".text", 1, "code"}}) << false;
    QTest::addRow("longer name") << testfiles::elfImage({{kSection + "x", 1, block}}) << false;
    QTest::addRow("shorter name") << testfiles::elfImage({{kSection.chopped(1), 1, block}}) << false;
    // NOBITS sections have no bytes in the file.
    QTest::addRow("NOBITS") << testfiles::elfImage({{kSection, 8, block}}) << false;

    QByteArray bad = testfiles::elfImage(sections);
    // EI_CLASS 3 is neither ELF32 nor ELF64.
    bad[4] = 3;
    QTest::addRow("unknown class") << bad << false;
    bad = testfiles::elfImage(sections);
    // The default image is ELF64 little-endian, where e_shoff is at 0x28.
    qToLittleEndian(quint64(0), bad.data() + 0x28);
    QTest::addRow("no section table") << bad << false;
    bad = testfiles::elfImage(sections);
    qToLittleEndian(quint64(1) << 62, bad.data() + 0x28);
    QTest::addRow("section table outside the file") << bad << false;
    bad = testfiles::elfImage(sections);
    // e_shstrndx 7 is past the 4 sections of this image.
    qToLittleEndian(quint16(7), bad.data() + 0x3E);
    QTest::addRow("name table index past the count") << bad << false;
    bad = testfiles::elfImage(sections);
    // e_shentsize 32 is below the 64 bytes of an ELF64 section header.
    qToLittleEndian(quint16(32), bad.data() + 0x3A);
    QTest::addRow("entries too small") << bad << false;
}

void TestVersionResource::elf()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, found);
    const LocateResult result = locate(file);
    QCOMPARE(result.status, found ? LocateResult::Found : LocateResult::NoBlock);
    if (found)
        QCOMPARE(productName(result.block), u"Kestrane"_s);
}

// A file cut at any length either still holds the whole block or none; the reads of
// a memory source never fail, so nothing is reported as unreadable.
void TestVersionResource::truncatedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("PE32+") << testfiles::fixture(u"01-basic.exe"_s);
    QTest::newRow("PE32") << testfiles::fixture(u"14-pe32-basic.exe"_s);
    QTest::newRow("ELF32 BE") << testfiles::elfImage({{kSection, 1, testfiles::resBlock(u"01-basic.res"_s)}},
                                                     {false, true, false});
}

void TestVersionResource::truncatedFiles()
{
    QFETCH(QByteArray, file);
    const QByteArray whole = locate(file).block;
    QVERIFY(!whole.isEmpty());
    // Every cut is strictly shorter than the file.
    for (qsizetype size = 0; size < file.size(); ++size) {
        const QByteArray cut(file.constData(), size);
        const LocateResult result = locate(cut);
        // Each cut must give NoBlock or the very same block.
        QVERIFY2(result.status != LocateResult::ReadFailed, qPrintable(QString::number(size)));
        if (result.status == LocateResult::Found)
            QVERIFY2(result.block == whole, qPrintable(QString::number(size)));
    }
}

// Headers read but the block's own read fails: reported apart from "no block".
void TestVersionResource::unreadableBlock()
{
    const QByteArray pe = testfiles::fixture(u"00-worked-example.exe"_s);
    // 0x18C is the block size of the worked example, so only the block's own read fails. With 16,
    // the header reads fail as well, and the result is NoBlock instead of ReadFailed.
    QCOMPARE(kestrane::versionres::locateVersionBlock(FailingSource(pe, 0x18C)).status, LocateResult::ReadFailed);
    QCOMPARE(kestrane::versionres::locateVersionBlock(FailingSource(pe, 16)).status, LocateResult::NoBlock);
    const QByteArray elf = testfiles::elfImage({{kSection, 1, testfiles::resBlock(u"01-basic.res"_s)}});
    QCOMPARE(kestrane::versionres::locateVersionBlock(FailingSource(elf, 0x2E4)).status, LocateResult::ReadFailed);
}

void TestVersionResource::files()
{
    // A short text file that starts with MZ but holds no headers.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile text(dir.filePath(u"text.txt"_s));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("MZ but nothing else");
    text.close();

    // A missing file, a directory, a short text file, an empty path and the endless /dev/zero all
    // give NoBlock instead of ReadFailed.
    QCOMPARE(kestrane::versionres::readVersionBlock(dir.filePath(u"missing.exe"_s)).status, LocateResult::NoBlock);
    QCOMPARE(kestrane::versionres::readVersionBlock(dir.path()).status, LocateResult::NoBlock);
    QCOMPARE(kestrane::versionres::readVersionBlock(text.fileName()).status, LocateResult::NoBlock);
    QCOMPARE(kestrane::versionres::readVersionBlock(QString()).status, LocateResult::NoBlock);
    QCOMPARE(kestrane::versionres::readVersionBlock(u"/dev/zero"_s).status, LocateResult::NoBlock);
    const LocateResult result = kestrane::versionres::readVersionBlock(testfiles::fixturePath(u"01-basic.exe"_s));
    QCOMPARE(result.status, LocateResult::Found);
    QCOMPARE(productName(result.block), u"Kestrane"_s);
}

QTEST_GUILESS_MAIN(TestVersionResource)
#include "tst_versionresource.moc"
