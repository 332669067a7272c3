// The engine's internal structures on their own, with their size thresholds crossed:
// the header index and its blocks, names past the offset a record holds, the growth of
// large arrays, the new values of a section, blocks that never move, the UTF-8
// check and the line scan.
#include "ini/format/bodysource.h"
#include "ini/format/bytescan.h"
#include "ini/format/headerscan.h"
#include "ini/format/largememory.h"
#include "ini/format/profiledocument.h"
#include "ini/format/sectionstate.h"
#include "ini/format/utf8.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <limits>

using namespace kestrane::ini;
using namespace Qt::StringLiterals;

class TestEngineStructures : public QObject {
    Q_OBJECT

private:
    void documentAcrossHeaderBlocks(unsigned Shift);

private slots:
    void headerIndexAcrossBlocks();
    void documentPastTheFirstHeaderBlock();
    void namesPastTheOffsetLimit();
    void oneScannerForEveryPieceSize();
    void growth_data();
    void growth();
    void newValuesInAnyOrder();
    void appendedItemsNeverMove();
    void utf8CheckAgreesWithBytewise();
    void lineMarksAgreeWithBytewise();
    void asciiCheckSeesEveryByte();
};

void TestEngineStructures::headerIndexAcrossBlocks()
{
    // Blocks of 8 records: 100 records fill 12 and start a 13th.
    HeaderIndex index(3);
    std::vector<const HeaderRecord *> places;
    for (qint64 i = 0; i < 100; ++i) {
        index.push({i * 10, quint32(i), quint32(i % 7)});
        places.push_back(&index[i]);
    }
    QCOMPARE(index.size(), 100);
    for (qint64 i = 0; i < 100; ++i) {
        QCOMPARE(index[i].line, i * 10);
        QCOMPARE(index[i].nameFrom, quint32(i));
        QCOMPARE(index[i].nameSize, quint32(i % 7));
        if (i < 96) // in a full block: where it was put
            QCOMPARE(&index[i], places[size_t(i)]);
    }
}

// The real index's second block starts after 131,072 headers; a body with more, read
// in memory and in pieces, lists and reads past it.
void TestEngineStructures::documentPastTheFirstHeaderBlock()
{
    // At the real size of a block, then with blocks of 8 headers set for the test.
    documentAcrossHeaderBlocks(HeaderIndex::kBlockShift);
    const auto restore = qScopeGuard([] { setHeaderBlockShift(HeaderIndex::kBlockShift); });
    setHeaderBlockShift(3);
    documentAcrossHeaderBlocks(3);
}

void TestEngineStructures::documentAcrossHeaderBlocks(unsigned Shift)
{
    const int block = 1 << Shift, count = block + 1000;
    QByteArray body;
    body.reserve(count * 16);
    for (int i = 0; i < count; ++i)
        body += "[s" + QByteArray::number(i) + "]\nk=" + QByteArray::number(i) + "\n";

    class Source final : public BodySource {
    public:
        explicit Source(const QByteArray &Body)
            : FBody(Body)
            , FRoom(Body.size(), '\xEE')
        {
        }
        bool load(qsizetype From, qsizetype To) override
        {
            std::memcpy(FRoom.data() + From, FBody.constData() + From, size_t(To - From));
            return true;
        }
        std::optional<char> copyTo(qsizetype From, qsizetype To, BodyTarget &Target) override
        {
            return Target.write(FBody.constData() + From, To - From) ? std::optional<char>(FBody[To - 1])
                                                                     : std::nullopt;
        }
        bool unchanged() override { return true; }
        std::optional<bool> isUtf8() override { return isValidUtf8(FBody.constData(), FBody.size()); }
        const QByteArray &FBody;
        QByteArray FRoom;
    } source(body);
    BodyScan scan(BodyCodec::Utf8OrWindows1252);
    for (qsizetype at = 0; at < body.size(); at += 65536)
        scan.feed(body.constData() + at, qMin<qsizetype>(65536, body.size() - at));
    QVERIFY(scan.finish());
    ProfileDocument inPieces(source.FRoom.constData(), body.size(), BodyCodec::Utf8OrWindows1252, std::move(scan),
                             source);
    ProfileDocument inMemory(body.constData(), body.size(), BodyCodec::Utf8OrWindows1252);
    for (ProfileDocument *doc : {&inMemory, &inPieces}) {
        const QStringList names = doc->sectionNames();
        QCOMPARE(names.size(), count);
        for (const int i : {0, block - 1, block, count - 1})
            QCOMPARE(names[i], u"s"_s + QString::number(i));
        for (const int i : {block - 1, block, block + 1})
            QCOMPARE(doc->value(u"s"_s + QString::number(i), u"k"), QString::number(i));
        QCOMPARE(doc->writeString(u"s"_s + QString::number(count - 1), u"k", u"last"), EditStatus::Ok);
        QByteArray out;
        ByteArrayTarget target(out);
        QVERIFY(doc->serialize(target));
        QCOMPARE(out, QByteArray(body).replace("k=" + QByteArray::number(count - 1) + "\n", "k=last\n"));
    }
}

void TestEngineStructures::namesPastTheOffsetLimit()
{
    // Names that start, or run, past the limit: far in their line, long, with a NUL and a
    // "]" after them; and short ones between, and a header at the end without a line end.
    const QByteArray body = QByteArray("[a]\nk=1\n          [ far ]\nk=2\n[a name longer than the limit]\nk=3\n"
                                       "[x]y] ;c")
        + QByteArray(1, '\0') + QByteArray("]\nk=4\n[b]\nk=5\n\t   [last one]");
    auto reads = [](ProfileDocument &Doc) {
        QString out = Doc.sectionNames().join(u'|') + u'\n';
        for (const QString &name : Doc.sectionNames())
            out += name + u'=' + Doc.value(name, u"k").value_or(u"-"_s) + u',';
        (void)Doc.writeString(u"far", u"k", u"new");
        (void)Doc.writeString(u"last one", u"n", u"1");
        Doc.eraseSection(u"b");
        QByteArray saved;
        ByteArrayTarget target(saved);
        Doc.serialize(target);
        return out + QString::fromLatin1(saved.toPercentEncoding());
    };
    ProfileDocument control(body.constData(), body.size(), BodyCodec::Utf8);
    const QString expected = reads(control);
    QVERIFY(expected.startsWith(u"a|far|a name longer than the limit|x]y|b|last one\n"));

    const auto restore = qScopeGuard([] { setNameOffsetLimit(std::numeric_limits<qsizetype>::max()); });
    setNameOffsetLimit(8);
    // In memory the names past it are found again from their lines.
    ProfileDocument past(body.constData(), body.size(), BodyCodec::Utf8);
    QCOMPARE(reads(past), expected);
    // In pieces the names are kept apart: past the limit the scan gives up...
    BodyScan scan(BodyCodec::Utf8);
    scan.feed(body.constData(), body.size());
    QVERIFY(!scan.finish());
    BodyScan small(BodyCodec::Utf8);
    small.feed("[a]\n[b]\n", 8);
    QVERIFY(small.finish()); // the control: names within it
    // ... and a file streamed is then read whole, with the same answers:
    // tst_profilesession's namesPastTheOffsetLimitReadWhole.
}

void TestEngineStructures::oneScannerForEveryPieceSize()
{
    // The headers a scan finds (each line and name, and the first line break) are the
    // same for a body in memory, one piece with its names in place, and for the same
    // body in pieces of any size, wherever a piece ends.
    static const char *const kTokens[] = {"[",     "]",     "=", "\r", "\n",       "\r\n", " ",       "\t",
                                          "\x1A",  ";",     "a", "k",  "\xC3\xA9", "\xE9", "\n[s]\n", "\n  [t ]\r\n",
                                          "[x]y]", "\r\r\n"};
    auto headers = [](const BodyScanState &Scan, const char *Body) {
        QList<QByteArray> out{Scan.eol};
        for (qsizetype i = 1; i < Scan.headers.size(); ++i) {
            const HeaderRecord &h = Scan.headers[i];
            const QByteArrayView name = Scan.inPlace
                ? QByteArrayView(Body + h.line + h.nameFrom, qsizetype(h.nameSize))
                : QByteArrayView(Scan.names.data() + h.nameFrom, qsizetype(h.nameSize));
            out << QByteArray::number(h.line) + ':' + name.toByteArray();
        }
        return out;
    };
    QRandomGenerator random(20261217);
    for (int round = 0; round < 600; ++round) {
        QByteArray body;
        const int count = int(random.bounded(80));
        for (int i = 0; i < count; ++i) {
            const quint32 t = random.bounded(quint32(std::size(kTokens) + 1));
            body += t == std::size(kTokens) ? QByteArray(1, '\0') : QByteArray(kTokens[t]);
        }
        const BodyScanState whole = scanInPlace(body.constData(), body.size(), BodyCodec::Utf8);
        const QList<QByteArray> expected = headers(whole, body.constData());
        for (const qsizetype piece : {1, 2, 3, 5, 16, 4096}) {
            BodyScanState state(BodyCodec::Utf8);
            state.headers.push({0, 0, 0});
            for (qsizetype at = 0; at < body.size(); at += piece)
                state.piece(body.constData() + at, qMin(piece, body.size() - at));
            QVERIFY(state.finish());
            if (headers(state, body.constData()) != expected)
                QFAIL(qPrintable(
                    u"pieces of %1 bytes over %2"_s.arg(piece).arg(QString::fromLatin1(body.toPercentEncoding()))));
        }
    }
}

void TestEngineStructures::growth_data()
{
    QTest::addColumn<qulonglong>("current");
    QTest::addColumn<qulonglong>("wanted");
    QTest::addColumn<qulonglong>("smallest");
    QTest::addColumn<qulonglong>("grown");
    const qulonglong k = 1024, huge = kHugePage;
    QTest::newRow("first, at its smallest") << 0ull << 10ull << 4096ull << 4096ull;
    QTest::newRow("doubles while small") << 64 * k << 0ull << 0ull << 128 * k;
    QTest::newRow("up to an eighth of a huge page") << 128 * k << 0ull << 0ull << 256 * k;
    QTest::newRow("then a whole huge page") << 256 * k << 0ull << 0ull << huge;
    QTest::newRow("then doubles in huge pages") << huge << 0ull << 0ull << 2 * huge;
    QTest::newRow("what is wanted, in huge pages") << 4 * k << 5 * huge + 1 << 0ull << 6 * huge;
}

void TestEngineStructures::growth()
{
    QFETCH(qulonglong, current);
    QFETCH(qulonglong, wanted);
    QFETCH(qulonglong, smallest);
    QFETCH(qulonglong, grown);
    QCOMPARE(qulonglong(grownBytes(current, wanted, smallest)), grown);
}

void TestEngineStructures::newValuesInAnyOrder()
{
    // In order (a save in file order) they are found by halving; one out of order
    // makes the index, which must then find every one, old and new.
    NewValueTable table;
    const char raw[] = "x";
    for (qsizetype at = 0; at < 100; ++at)
        table.set({at * 10, at * 10 + 1, raw, at});
    table.set({5, 6, raw, -5}); // out of order
    table.set({500, 501, raw, 999}); // replaces
    for (qsizetype at = 1000; at > 100; --at)
        table.set({at * 10 + 3, at * 10 + 4, raw, at}); // backwards, past every rebuild
    for (qsizetype at = 0; at < 100; ++at)
        QCOMPARE(table.find(at * 10)->rawSize, at == 50 ? 999 : at);
    for (qsizetype at = 101; at <= 1000; ++at)
        QCOMPARE(table.find(at * 10 + 3)->rawSize, at);
    QCOMPARE(table.find(5)->rawSize, -5);
    QVERIFY(!table.find(7));
    const auto &ordered = table.ordered();
    QCOMPARE(ordered.size(), size_t(100 + 1 + 900));
    QVERIFY(std::is_sorted(ordered.begin(), ordered.end(),
                           [](const NewValue &A, const NewValue &B) { return A.valStart < B.valStart; }));
    QCOMPARE(table.find(500)->rawSize, 999); // found by halving again
}

void TestEngineStructures::appendedItemsNeverMove()
{
    AppendOnly<char> log;
    std::vector<std::pair<const char *, QByteArray>> kept;
    QRandomGenerator random(7);
    for (int i = 0; i < 3000; ++i) {
        const QByteArray item(int(random.bounded(1, i % 100 == 0 ? 300000 : 2000)), char('a' + i % 26));
        char *at = log.room(item.size() + 10);
        std::memcpy(at, item.constData(), size_t(item.size()));
        log.commit(item.size());
        kept.emplace_back(at, item);
    }
    for (const auto &[at, item] : kept)
        QVERIFY(std::memcmp(at, item.constData(), size_t(item.size())) == 0);
    qsizetype total = 0, blocks = 0;
    log.forEachBlock([&](const char *First, const char *Last) {
        total += Last - First;
        ++blocks;
    });
    qsizetype expected = 0;
    for (const auto &k : kept)
        expected += k.second.size();
    QCOMPARE(total, expected);
    QVERIFY2(blocks > 2, "the items span several blocks");
}

void TestEngineStructures::utf8CheckAgreesWithBytewise()
{
    // The 16- and 32-bytes-a-step checks (those this processor has) against the one
    // that reads a byte at a time: known answers, then every sequence of up to two
    // bytes and the edges of longer ones, each placed across the steps, then random
    // text.
    QList<Utf8Check> fast;
    if (bestUtf8Check() != Utf8Check::Portable)
        fast << Utf8Check::Ssse3;
    if (bestUtf8Check() == Utf8Check::Avx2)
        fast << Utf8Check::Avx2;
    if (fast.isEmpty())
        QSKIP("this processor has neither SSSE3 nor AVX2");
    const struct {
        const char *bytes;
        bool valid;
    } known[] = {
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xEF\xBF\xBF", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xE2\x82\xAC", true},
        {"\x80", false},
        {"\xBF", false},
        {"\xC0\xAF", false},
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xE2\x82", false},
        {"\xF0\x90\x80", false},
        {"\xC2", false},
        {"\xC2\x80\x80", false},
        {"\xE2\x82\xAC\xAC", false},
    };
    auto agree = [&](const QByteArray &Bytes) {
        const bool expected = isValidUtf8Portable(Bytes.constData(), Bytes.size());
        return std::all_of(fast.cbegin(), fast.cend(), [&](Utf8Check Check) {
            return isValidUtf8With(Check, Bytes.constData(), Bytes.size()) == expected;
        });
    };
    for (const auto &k : known) {
        for (int at : {0, 1, 13, 14, 15, 16, 29, 30, 31, 32, 40, 62}) {
            for (bool atEnd : {false, true}) {
                const QByteArray text = QByteArray(at, 'a') + k.bytes + (atEnd ? "" : "bcdefghijklmnopqrstu");
                QVERIFY2(isValidUtf8Portable(text.constData(), text.size()) == k.valid, text.toHex().constData());
                QVERIFY2(agree(text), text.toHex().constData());
            }
        }
    }
    QByteArray text(80, 'a');
    for (int at : {0, 14, 15, 30, 31, 46, 78}) {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                text.fill('a');
                text[at] = char(a);
                text[at + 1] = char(b);
                QVERIFY2(agree(text), text.toHex().constData());
            }
        }
    }
    const char edges[] = {'\x41', '\x7F', '\x80', '\x8F', '\x90', '\x9F', '\xA0', '\xBF', '\xC0', '\xFF'};
    for (int at : {12, 13, 14, 15, 28, 29, 30, 31, 76}) {
        for (int lead = 0xE0; lead < 0x100; ++lead) {
            for (int second = 0x80; second < 0xC0; ++second) {
                for (char third : edges) {
                    for (char fourth : edges) {
                        text = QByteArray(80, 'a');
                        text[at] = char(lead);
                        text[at + 1] = char(second);
                        text[at + 2] = third;
                        if (at + 3 < text.size())
                            text[at + 3] = fourth;
                        QVERIFY2(agree(text), text.toHex().constData());
                    }
                }
            }
        }
    }
    const char alphabet[] = {'a',    '\x80', '\xA0', '\xBF', '\xC2', '\xC0',
                             '\xE0', '\xE2', '\xED', '\xF0', '\xF4', '\xF5'};
    QRandomGenerator random(20261216);
    for (int n = 0; n < 20000; ++n) {
        QByteArray bytes(random.bounded(140), 'a');
        for (char &c : bytes)
            c = alphabet[random.bounded(int(sizeof alphabet))];
        QVERIFY2(agree(bytes), bytes.toHex().constData());
    }
}

void TestEngineStructures::asciiCheckSeesEveryByte()
{
    // Short sizes are looked at as overlapping words: a byte that is not ASCII at any
    // place of any size up to past the long scan's step is seen; the bytes around the
    // range, which are not ASCII either, are not.
    for (qsizetype size = 0; size <= 70; ++size) {
        QByteArray bytes(size + 32, char(0xC3));
        const qsizetype from = 16;
        for (qsizetype i = 0; i < size; ++i)
            bytes[from + i] = char('a' + i % 26);
        QVERIFY2(isAscii(bytes.constData() + from, size), qPrintable(u"size %1"_s.arg(size)));
        for (qsizetype at = 0; at < size; ++at) {
            for (const char high : {char(0x80), char(0xFF)}) {
                QByteArray one = bytes;
                one[from + at] = high;
                QVERIFY2(!isAscii(one.constData() + from, size), qPrintable(u"size %1, at %2"_s.arg(size).arg(at)));
            }
        }
    }
}

void TestEngineStructures::lineMarksAgreeWithBytewise()
{
    // The scan that takes 16 bytes a step against one that reads a byte at a time: an
    // "=", a NUL and a line break each at every place of a line that crosses the steps
    // (or absent), also in the wrong order, from every start within a step.
    auto bytewise = [](const QByteArray &B, qsizetype From) {
        LineMarks m{qsizetype(B.size()), -1, -1};
        for (qsizetype i = From; i < B.size(); ++i) {
            if (B[i] == '\n' || B[i] == '\r') {
                m.end = i;
                break;
            }
            if (B[i] == '\0' && m.nul < 0)
                m.nul = i;
            else if (B[i] == '=' && m.eq < 0 && m.nul < 0)
                m.eq = i;
        }
        return m;
    };
    constexpr qsizetype kSize = 40;
    for (qsizetype eq = -1; eq < kSize; ++eq) {
        for (qsizetype nul = -1; nul < kSize; nul += 3) {
            for (qsizetype end = -1; end < kSize; end += 5) {
                QByteArray line(kSize, 'v');
                if (eq >= 0)
                    line[eq] = '=';
                if (nul >= 0)
                    line[nul] = '\0';
                if (end >= 0)
                    line[end] = end % 2 ? '\r' : '\n';
                line += "=\0\n"; // marks after the line's end count for nothing
                for (qsizetype from : {0, 1, 7, 15}) {
                    const LineMarks got = lineMarks(line.constData(), from, line.size());
                    const LineMarks want = bytewise(line, from);
                    if (got.end != want.end || got.eq != want.eq || got.nul != want.nul)
                        QFAIL(qPrintable(
                            u"line of = at %1, NUL at %2, break at %3 from %4: got %5 %6 %7, want %8 %9 %10"_s.arg(eq)
                                .arg(nul)
                                .arg(end)
                                .arg(from)
                                .arg(got.end)
                                .arg(got.eq)
                                .arg(got.nul)
                                .arg(want.end)
                                .arg(want.eq)
                                .arg(want.nul)));
                }
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestEngineStructures)
#include "tst_enginestructures.moc"
