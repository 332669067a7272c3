// The profile engine over bytes in memory: what reads yield and what edits write.
#include "ini/format/profiledocument.h"
#include "ini/format/headerscan.h"
#include "ini/format/profileencoding.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <limits>
#include <cstring>
#include <memory>

using namespace kestrane::ini;
using namespace Qt::StringLiterals;

// Registers BodyCodec with Qt's meta-type system so that outlines_data can hold it in a QTest data
// column and outlines can QFETCH it.
Q_DECLARE_METATYPE(kestrane::ini::BodyCodec)

namespace {

// A literal with the NULs it holds.
template <size_t N>
QByteArray bytes(const char (&Text)[N])
{
    // N counts the literal's closing NUL, so N - 1 keeps every byte up to that NUL, embedded NULs
    // included; bytes("[a\0]\n") yields five bytes where a plain const char * constructor would
    // stop after "[a".
    return QByteArray(Text, N - 1);
}

// Serializes the whole document into a fresh byte array. The bool that serialize returns is not
// looked at here; scannedBodyThatChangedIsRefused calls serialize itself when it needs that
// result.
QByteArray render(const ProfileDocument &Doc)
{
    QByteArray out;
    ByteArrayTarget target(out);
    Doc.serialize(target);
    return out;
}

// Runs "set|S|K|V", "erase|S" and "del|S|K", "comment|S|K", "uncomment|S|K" lines, the
// last three with the result they must give after another "|" (done when absent); fails
// the test on a refused write. A verb followed by "@N" or "@N.M" names the copies: the
// Nth section of the name, the Mth entry of the key ("set@2.2|S|K|V"). "dialect" makes
// the lines added from then on the file's own.
void apply(ProfileDocument &Doc, const QStringList &Ops)
{
    // Only the three line verbs are looked up here: "dialect", "set" and "erase" are matched by
    // name before the final branch reaches this map.
    static const QMap<QString, KeyLineEdit> kLineEdits{{u"del"_s, KeyLineEdit::Delete},
                                                       {u"comment"_s, KeyLineEdit::Comment},
                                                       {u"uncomment"_s, KeyLineEdit::Uncomment}};
    // The fourth field of a line verb names the expected result, and f.value(3, "done") makes Done
    // the expectation when that field is absent.
    static const QMap<QString, KeyLineResult> kResults{{u"done"_s, KeyLineResult::Done},
                                                       {u"unchanged"_s, KeyLineResult::Unchanged},
                                                       {u"nosection"_s, KeyLineResult::NoSection},
                                                       {u"nokey"_s, KeyLineResult::NoKey}};
    for (const QString &op : Ops) {
        // f[0] is the verb with its optional "@" suffix, f[1] the section, f[2] the key, f[3] the
        // value of a "set" or the expected result of a line verb; an empty f[1], as in "set||k|v",
        // names the lines before the first header.
        QStringList f = op.split(u'|');
        // Stays default-constructed when the verb carries no "@", so such an op addresses whatever
        // copy the document picks without a Copy given.
        Copy which;
        if (const qsizetype at = f[0].indexOf(u'@'); at >= 0) {
            const QStringList copies = f[0].mid(at + 1).split(u'.');
            which = {copies[0].toLongLong(), copies.value(1, u"1"_s).toLongLong()};
            // Cuts the "@..." suffix so that the verb compares equal to "set", "erase" or a key of
            // kLineEdits.
            f[0].truncate(at);
        }
        // Switches the document to the file's own style only for lines added after this op; the
        // writes_data rows start with "dialect" when every added line should follow it.
        if (f[0] == u"dialect")
            Doc.setLineRules({.style = LineStyle::FileDialect});
        else if (f[0] == u"set")
            QCOMPARE(Doc.writeString(f[1], f[2], f[3], nullptr, which), EditStatus::Ok);
        else if (f[0] == u"erase")
            Doc.eraseSection(f[1], which);
        else
            QVERIFY2(Doc.editKeyLine(kLineEdits.value(f[0]), f[1], f[2], which)
                         == kResults.value(f.value(3, u"done"_s)),
                     qPrintable(op));
    }
}

// A body that a document reads through its source. Bytes not loaded read as 0xEE in
// the document's room, so a call that uses bytes it did not load answers wrongly.
class MemorySource final : public BodySource {
public:
    // FRoom has the body's size but holds 0xEE everywhere until load copies a range in, so a
    // document built over room() that reads bytes it never loaded sees filler, not text.
    explicit MemorySource(QByteArray Body)
        : FBody(std::move(Body))
        , FRoom(FBody.size(), '\xEE')
    {
    }
    // The buffer handed to ProfileDocument as its body; only ranges passed to load hold the body's
    // bytes.
    [[nodiscard]] const char *room() const { return FRoom.constData(); }
    // Copies [From, To) of the true body into the room at the same offsets, so the document's
    // offsets stay valid; with failLoads set it copies nothing and returns false, which
    // scannedBodyThatChangedIsRefused uses to make a read throw BodyChanged.
    bool load(qsizetype From, qsizetype To) override
    {
        if (failLoads)
            return false;
        std::memcpy(FRoom.data() + From, FBody.constData() + From, size_t(To - From));
        return true;
    }
    // Streams [From, To) straight from FBody to the target rather than from the room, and returns
    // the range's last byte; FBody[To - 1] requires To > From. A target that refuses the write
    // yields nullopt.
    std::optional<char> copyTo(qsizetype From, qsizetype To, BodyTarget &Target) override
    {
        if (!Target.write(FBody.constData() + From, To - From))
            return std::nullopt;
        return FBody[To - 1];
    }
    // A document asks this to learn whether the file still matches what it scanned; setting
    // changed makes serialize fail.
    bool unchanged() override { return !changed; }
    // Checked in pieces too, as a file is read again.
    std::optional<bool> isUtf8() override
    {
        // Each call is counted before anything else, so asciiSetOverTextNeedsNoCodec can tell
        // whether a write needed a full pass over the body.
        ++looks;
        // A changed body gives no answer at all, not a guess from the old bytes.
        if (changed)
            return std::nullopt;
        Utf8Validator check;
        // Feeds the validator in pieces of the same size the scan used, so multi-byte sequences
        // cut at a piece end are exercised: 12 bytes with piece 5 go in as 5, 5 and 2.
        for (qsizetype at = 0; at < FBody.size(); at += piece)
            check.feed(FBody.constData() + at, qMin(piece, FBody.size() - at));
        return check.finish();
    }

    // FBody holds the true bytes of the file and FRoom what the document is allowed to see.
    QByteArray FBody, FRoom;
    // Set by scanned() to the piece size of the scan, and read by isUtf8.
    qsizetype piece = 1;
    int looks = 0; // calls of isUtf8, each a pass over the whole body
    // Both flags are switched by tests mid-run to model a file that can no longer be read back or
    // that changed under the document.
    bool failLoads = false, changed = false;
};

// A document over Source's body, scanned in pieces of Piece bytes; Scanned is the body
// the scan saw (the source's own unless given).
// CheckUtf8 as BodyScan takes it: in the scan's pass, or in the source's.
std::unique_ptr<ProfileDocument> scanned(MemorySource &Source, qsizetype Piece, BodyCodec Codec,
                                         const QByteArray *Scanned = nullptr, bool CheckUtf8 = true)
{
    // Scanned lets the scan see one body while the source serves another, modelling a file that
    // changed between scan and read without its time stamps telling.
    const QByteArray &body = Scanned ? *Scanned : Source.FBody;
    // Also read by isUtf8, so a deferred UTF-8 check walks the body in the same pieces as the
    // scan.
    Source.piece = Piece;
    BodyScan scan(Codec, CheckUtf8);
    for (qsizetype at = 0; at < body.size(); at += Piece)
        scan.feed(body.constData() + at, qMin(Piece, body.size() - at));
    // finish returns false when the scan cannot index the body, as for the "indexed = false" rows
    // of longHeaderLines; the caller then gets nullptr instead of a document.
    if (!scan.finish())
        return nullptr;
    // The document covers the scanned body's size over the source's room, takes over the scan's
    // results, and calls back into Source whenever it must load, copy or check bytes.
    return std::make_unique<ProfileDocument>(Source.room(), body.size(), Codec, std::move(scan), Source);
}

// What the reads of one section yield.
QString sectionReads(ProfileDocument &Doc, const QString &Name)
{
    QString out = Doc.keyNames(Name).join(u'|') + u" / "_s + Doc.sectionValues(Name).join(u'|') + u" / "_s;
    for (const QString &key : Doc.keyNames(Name) + QStringList{u"missing"_s})
        out += Doc.value(Name, key).value_or(u"<none>"_s) + u',';
    return out;
}

// Everything the reads of Doc yield, then the edits' result, as text to compare.
QString transcript(ProfileDocument &Doc)
{
    // The codec comes first because Utf8OrWindows1252 documents may settle on a codec while
    // reading, and a streamed document must settle on the same one.
    QString out = QString::number(int(Doc.codec())) + u'\n';
    const QStringList names = Doc.sectionNames();
    out += names.join(u'|') + u'\n';
    // The empty name probes the lines before the first header and "missing" a section that is not
    // there; both must read the same in every document.
    for (const QString &name : names + QStringList{QString(), u"missing"_s}) {
        const QStringList keys = Doc.keyNames(name);
        out += name + u": "_s + keys.join(u'|') + u" / "_s + Doc.sectionValues(name).join(u'|') + u'\n';
        for (const QString &key : keys)
            out += Doc.value(name, key).value_or(u"<none>"_s) + u',';
    }
    // Edits at the first, a middle and the last section, a new one, and an erase.
    const QString first = names.value(0, u"a"_s), last = names.value(names.size() - 1, u"z"_s);
    // Taken before any edit, so the Comment step below names the file's second key as it was read,
    // even after the first key's value changed.
    const QStringList firstKeys = Doc.keyNames(first);
    // When the body has no sections, the fallbacks "a", "z" and "k" still drive every edit, so
    // empty and headerless bodies also have their writes compared.
    out += QString::number(int(Doc.writeString(first, firstKeys.value(0, u"k"_s), u"new \u00E9")));
    out += QString::number(int(Doc.writeString(last, u"added", u"x")));
    out += QString::number(int(Doc.writeString(u"fresh section", u"k", u"v")));
    // The status of every edit is appended as a number; later edits see the earlier ones, so their
    // order must stay the same for the transcripts to compare.
    out += QString::number(int(Doc.editKeyLine(KeyLineEdit::Delete, last, Doc.keyNames(last).value(0, u"k"_s))));
    out += QString::number(int(Doc.editKeyLine(KeyLineEdit::Comment, first, firstKeys.value(1, u"k"_s))));
    out += QString::number(int(Doc.editKeyLine(KeyLineEdit::Uncomment, first, u"k"_s)));
    // Erases only when a middle section exists: with five names it erases names[2], the third
    // header's name, which may also be the name of another copy.
    if (names.size() > 2)
        Doc.eraseSection(names[names.size() / 2]);
    // Percent-encoding turns the saved bytes, NULs and invalid UTF-8 included, into text that
    // QString comparison and a failure message can carry.
    out += u'\n' + QString::fromLatin1(render(Doc).toPercentEncoding());
    return out;
}

// Bodies built from pieces that the scan of a streamed file must get right wherever a
// piece ends: line breaks of every kind, blanks before "[", NULs, multi-byte text.
QByteArray randomBody(QRandomGenerator &Random)
{
    // Tokens mix whole and cut UTF-8 sequences, a lone Windows-1252 byte, a four-byte sequence and
    // ready-made header lines with LF and CRLF ends, so random joins land breaks, headers and
    // multi-byte text across piece ends.
    static const char *const kTokens[] = {
        "[",    "]",        "=",       "\r",       "\n", "\r\n",     " ",    "\t",           "\x1A",
        ";",    "a",        "B",       "k",        "s",  "\xC3\xA9", "\xE9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\x80", "\xE2\x82", "\n[s]\n", "\n[t]\r\n"};
    QByteArray body;
    // Up to 119 tokens, so some bodies are empty and most stay short enough that any failure
    // message stays readable.
    const int count = int(Random.bounded(120));
    for (int i = 0; i < count; ++i) {
        // Draws one value past the 22 tokens; that last value stands for a NUL byte, which a C
        // string token cannot hold.
        const quint32 t = Random.bounded(quint32(std::size(kTokens) + 1));
        if (t == std::size(kTokens))
            body += '\0';
        else
            body += kTokens[t];
    }
    return body;
}

} // namespace

// Each private slot runs as one test; a slot ending in _data supplies the rows that QFETCH reads
// in the slot of the same name.
class TestProfileDocument : public QObject {
    Q_OBJECT

private slots:
    void readsSections_data();
    void readsSections();
    void readsEntries_data();
    void readsEntries();
    void readsValues();
    void writes_data();
    void writes();
    void outlines_data();
    void outlines();
    void outlineScopesAndDuplicates();
    void duplicateNamesOfEveryLength();
    void duplicatesInSectionsOfEverySize();
    void keyTableMatchesAsTheRules();
    void readsWhatWasWritten();
    void refusesWhatTheFormatCannotHold_data();
    void refusesWhatTheFormatCannotHold();
    void keepsEveryUntouchedByte();
    void findsKeysAmongMany();
    void everyLookupPathAgrees();
    void listsOutliveTheirDocument();
    void savesOfManyKeysInAnyOrder_data();
    void savesOfManyKeysInAnyOrder();
    void scannedBodyReadsAsInMemory();
    void longHeaderLines_data();
    void longHeaderLines();
    void scannedBodyThatChangedIsRefused();
    void asciiSetOverTextNeedsNoCodec();
};

void TestProfileDocument::readsSections_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("names");
    // Blanks outside the brackets and just inside them are trimmed, while the blank inside "Sec
    // One" stays.
    QTest::newRow("blanks trimmed") << QByteArray("  [  Sec One\t]  \r\nk=v\r\n") << QStringList{u"Sec One"_s};
    QTest::newRow("text after ]") << QByteArray("[abc] trailing ; text\r\n") << QStringList{u"abc"_s};
    // A "[" line without "]" is no header, so none of these three lines names a section.
    QTest::newRow("no ] is no header") << QByteArray("[abc\r\nk=v\r\n[def  \r\n") << QStringList{};
    // The last "]" of the line closes the name, so "[a]b]" names "a]b" and "[[x]]" names "[x]".
    QTest::newRow("last ] closes") << QByteArray("[a]b]\r\n[[x]]\r\n") << QStringList{u"a]b"_s, u"[x]"_s};
    // A "[" that is not the line's first non-blank character starts no header.
    QTest::newRow("[ after text") << QByteArray("x[abc]\r\nk=[v]\r\n") << QStringList{};
    QTest::newRow("; and = in names") << QByteArray("[a;b]\n[a=b]\n") << QStringList{u"a;b"_s, u"a=b"_s};
    // Empty and blank-only headers are kept out of the list, as is the nameless section of lines
    // above the first header.
    QTest::newRow("empty names hidden") << QByteArray("k0=v0\r\n[]\r\n[   ]\r\n[s]\r\n") << QStringList{u"s"_s};
    // Every copy is listed in file order with its own spelling, even where names match when case
    // is ignored.
    QTest::newRow("duplicates all listed")
        << QByteArray("[s]\n[t]\n[s]\n[S]\n") << QStringList{u"s"_s, u"t"_s, u"s"_s, u"S"_s};
    // "[a\0]" loses its "]" to the NUL and "\0[b]" starts with one, so neither is a header; "[c]"
    // closes before its NUL and counts.
    QTest::newRow("NUL ends the line") << bytes("[a\0]\n\0[b]\n[c]\0x\n") << QStringList{u"c"_s};
    // A lone CR ends a line just as LF and CRLF do.
    QTest::newRow("CR only") << QByteArray("[a]\rk=v\r[b]\r") << QStringList{u"a"_s, u"b"_s};
    // Runs of NULs longer than a scan's step, ending at every kind of line break.
    QTest::newRow("long NUL runs") << QByteArray(37, '\0') + "\n[s]\r" + QByteArray(40, '\0') + "\r\n[t]\n"
            + QByteArray(16, '\0') + "\r[u]"
            + QByteArray(100, '\0') << QStringList{u"s"_s, u"t"_s, u"u"_s};
    // 4096 NUL bytes hold no line at all, so no header is found.
    QTest::newRow("zeros only") << QByteArray(4096, '\0') << QStringList{};
    QTest::newRow("empty") << QByteArray() << QStringList{};
}

void TestProfileDocument::readsSections()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    // The whole body is in memory here, so no source is involved.
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    QCOMPARE(doc.sectionNames(), names);
}

void TestProfileDocument::readsEntries_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QStringList>("lines");
    // Vertical tabs around key and value are trimmed like blanks; inner blanks stay, and only the
    // first "=" splits, so "k2=a=b=c" has the value "a=b=c".
    QTest::newRow("trim and inner blanks")
        << QByteArray("[s]\r\n  key one  =  value one  \r\nk2=a=b=c\r\n\x0Bk6\x0B=\x0Bv6\x0B\r\n") << u"s"_s
        << QStringList{u"key one=value one"_s, u"k2=a=b=c"_s, u"k6=v6"_s};
    // Lines starting with ";" or "#", even after blanks, bare words and empty lines are not
    // entries.
    QTest::newRow("entries only") << QByteArray("[s]\n;c=1\n  ;c=2\n#c=3\nbare\n\nk=v\n") << u"s"_s
                                  << QStringList{u"k=v"_s};
    // Quotes are dropped only when the same mark both opens and closes the trimmed value: "a"b"
    // gives a"b, "mixed' and a lone quote stay whole, and blanks inside the quotes of f are kept.
    QTest::newRow("quotes") << QByteArray(
        "[s]\na=\"dq\"\nb='sq'\nc=\"a\"b\"\nd=\"\"\ne=\"mixed'\nf=  \"  in  \"  \ng=\"\n")
                            << u"s"_s << QStringList{u"a=dq"_s,       u"b=sq"_s,     u"c=a\"b"_s, u"d="_s,
                                                     u"e=\"mixed'"_s, u"f=  in  "_s, u"g=\""_s};
    // Each line is listed with its own key but with the value of the first key of that folded
    // name, so K shows 1 and the second spelling of Ç shows 4.
    QTest::newRow("duplicate keys listed with the first value")
        << QByteArray("[s]\nk=1\nK=2\nj=3\n\xC3\x87=4\n\xC3\xA7=5\n") << u"s"_s
        << QStringList{u"k=1"_s, u"K=1"_s, u"j=3"_s, u"\u00C7=4"_s, u"\u00E7=4"_s};
    QTest::newRow("empty key listed, later keys kept")
        << QByteArray("[s]\nk2=x\n=emptykey\nk3=\n") << u"s"_s << QStringList{u"k2=x"_s, u"=emptykey"_s, u"k3="_s};
    // Sections are matched without regard to case, so "S" reads the first copy [s] and never
    // reaches [S].
    QTest::newRow("first section of a name")
        << QByteArray("[s]\nk=first\n[S]\nj=second\n") << u"S"_s << QStringList{u"k=first"_s};
    // A null QString names the lines above the first header; the entry after "[]" belongs to that
    // empty-named header, not to them.
    QTest::newRow("lines before the first header")
        << QByteArray("k0=v0\n[]\nk=v\n") << QString() << QStringList{u"k0=v0"_s};
    QTest::newRow("NUL cuts the value") << bytes("[s]\nk=a\0b\nj=after\n") << u"s"_s
                                        << QStringList{u"k=a"_s, u"j=after"_s};
    QTest::newRow("[ line without ] is an entry") << QByteArray("[s]\n[k=v\n") << u"s"_s << QStringList{u"[k=v"_s};
    QTest::newRow("unicode case folding") << QByteArray("[\xC3\x87"
                                                        "a]\nk=upper\n")
                                          << u"\u00E7A"_s << QStringList{u"k=upper"_s};
    QTest::newRow("missing section") << QByteArray("[s]\nk=v\n") << u"t"_s << QStringList{};
    // sectionValues and keyNames match the name exactly as given, blanks included, while value
    // trims its arguments (see readsValues).
    QTest::newRow("blanks around the name name no section") << QByteArray("[s]\nk=v\n") << u" s"_s << QStringList{};
    QTest::newRow("a tab after the name names no section") << QByteArray("[s]\nk=v\n") << u"s\t"_s << QStringList{};
    // A bare "k" is a key with no value and, standing first, hides k=1; the bare "  j  " after j=2
    // hides nothing.
    QTest::newRow("a bare line hides a later entry of its name")
        << QByteArray("[s]\nk\nk=1\nj=2\n  j  \n") << u"s"_s << QStringList{u"k="_s, u"j=2"_s};
    // The UTF-8 bytes of U+FEFF inside a line are kept as a character of the name, key and value.
    QTest::newRow("U+FEFF is text") << QByteArray("[\xEF\xBB\xBFs]\n\xEF\xBB\xBFk=\xEF\xBB\xBFv\n") << u"\uFEFFs"_s
                                    << QStringList{u"\uFEFFk=\uFEFFv"_s};
    // A CR followed by CRLF ends c's line and then an empty line, so c's value is 3 without a
    // stray CR.
    QTest::newRow("mixed line ends") << QByteArray("[s]\r\na=1\nb=2\rc=3\r\r\n") << u"s"_s
                                     << QStringList{u"a=1"_s, u"b=2"_s, u"c=3"_s};
}

void TestProfileDocument::readsEntries()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, section);
    QFETCH(QStringList, lines);
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    QCOMPARE(doc.sectionValues(section), lines);
    QStringList keys;
    // A key is the text before the first "=" of its listed line: "k2=a=b=c" gives "k2", and
    // "=emptykey" gives the empty key.
    for (const QString &line : lines)
        keys.append(line.left(line.indexOf(u'=')));
    QCOMPARE(doc.keyNames(section), keys);
}

void TestProfileDocument::readsValues()
{
    // The long value checks that values have no length limit.
    const QByteArray body = "[Sec]\nKey=v\n;hidden=1\n#hash=2\nk=first\nk=second\nlong=" + QByteArray(5000, 'x') + "\n";
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    // value trims and folds both arguments, so "  sec  " and " KEY " find [Sec] and Key.
    QCOMPARE(doc.value(u"  sec  ", u" KEY "), u"v"_s);
    // Of two entries of a key, value returns the first one.
    QCOMPARE(doc.value(u"Sec", u"k"), u"first"_s);
    QCOMPARE(doc.value(u"Sec", u";hidden"), std::nullopt);
    QCOMPARE(doc.value(u"Sec", u"#hash"), std::nullopt);
    QCOMPARE(doc.value(u"Sec", u"missing"), std::nullopt);
    QCOMPARE(doc.value(u"nope", u"Key"), std::nullopt);
    QCOMPARE(doc.value(u"Sec", u"long")->size(), 5000); // never cut to 2047

    // A bare line is a key without a value, found before a later entry of its name.
    const QByteArray bare = "[b]\nk\nk=1\nj=2\n j \n";
    ProfileDocument withBare(bare.constData(), bare.size(), BodyCodec::Utf8);
    QCOMPARE(withBare.value(u"b", u"k"), std::nullopt);
    QCOMPARE(withBare.value(u"b", u"j"), u"2"_s);

    // In Windows-1252, 0xC7 and 0xE7 are Ç and ç, 0x80 is the euro sign, and 0x81, which the code
    // page leaves undefined, maps to U+0081.
    const QByteArray latin = "[s]\nk=\xC7\xE7\x80\x81\n";
    ProfileDocument cp(latin.constData(), latin.size(), BodyCodec::Windows1252);
    QCOMPARE(cp.value(u"s", u"k"), u"\u00C7\u00E7\u20AC\u0081"_s);
}

void TestProfileDocument::writes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QByteArray>("expected");
    // Only the value's bytes change: the key's spelling and the blanks on both sides of the "="
    // and the value are kept.
    QTest::newRow("value replaced, spacing kept")
        << QByteArray("[s]\r\n  Key  =  old  \r\nx=1\r\n") << QStringList{u"set|s|key|new"_s}
        << QByteArray("[s]\r\n  Key  =  new  \r\nx=1\r\n");
    QTest::newRow("quoted value replaced as passed")
        << QByteArray("[s]\nk=\"old\"\n") << QStringList{u"set|s|k|new"_s} << QByteArray("[s]\nk=new\n");
    // An empty value is written after the blanks that follow the "=", so "k = " becomes "k = v".
    QTest::newRow("empty value filled after its blanks")
        << QByteArray("[s]\nk = \n") << QStringList{u"set|s|k|v"_s} << QByteArray("[s]\nk = v\n");
    QTest::newRow("file spelling kept") << QByteArray("[Sec]\r\nKey=old\r\n") << QStringList{u"set|SEC|KEY|new"_s}
                                        << QByteArray("[Sec]\r\nKey=new\r\n");
    // A new key goes right after the section's last entry, ahead of the blank line and the comment
    // that lead to [b].
    QTest::newRow("new key after the last entry")
        << QByteArray("[a]\r\nk1=v1\r\n\r\n; about b\r\n[b]\r\nk2=v2\r\n") << QStringList{u"set|a|k3|v3"_s}
        << QByteArray("[a]\r\nk1=v1\r\nk3=v3\r\n\r\n; about b\r\n[b]\r\nk2=v2\r\n");
    // Keys added by writes are found again by later writes regardless of case, so "A|X" updates
    // the added x instead of adding a third line.
    QTest::newRow("new keys in call order")
        << QByteArray("[a]\n[b]\n") << QStringList{u"set|a|x|1"_s, u"set|a|y|2"_s, u"set|A|X|3"_s}
        << QByteArray("[a]\nx=3\ny=2\n[b]\n");
    // A new line takes the file's CRLF and also gives the old last line its missing line end.
    QTest::newRow("no final line break") << QByteArray("[s]\r\nk=v") << QStringList{u"set|s|j|w"_s}
                                         << QByteArray("[s]\r\nk=v\r\nj=w\r\n");
    // With no line end anywhere in the file, added lines end in LF.
    QTest::newRow("header at the end") << QByteArray("[s]") << QStringList{u"set|s|k|v"_s} << QByteArray("[s]\nk=v\n");
    QTest::newRow("new section at the end")
        << QByteArray("[a]\r\nk=v\r\n\r\n") << QStringList{u"set|b|k|v"_s, u"set|b|j|w"_s}
        << QByteArray("[a]\r\nk=v\r\n\r\n[b]\r\nk=v\r\nj=w\r\n");
    QTest::newRow("new section after a missing line break")
        << QByteArray("[a]\r\nk=v") << QStringList{u"set|a|j|w"_s, u"set|b|k|v"_s}
        << QByteArray("[a]\r\nk=v\r\nj=w\r\n[b]\r\nk=v\r\n");
    QTest::newRow("empty file") << QByteArray() << QStringList{u"set|b|k|v"_s} << QByteArray("[b]\nk=v\n");
    QTest::newRow("CR file") << QByteArray("[s]\rk=v\rj=w\r") << QStringList{u"set|s|k|X"_s, u"set|s|n|m"_s}
                             << QByteArray("[s]\rk=X\rj=w\rn=m\r");
    // A write goes to the first copy of a section even when only the second copy holds the key, so
    // j is added to the first [s].
    QTest::newRow("first of duplicates") << QByteArray("[s]\nk=1\nk=2\n[s]\nj=3\n")
                                         << QStringList{u"set|s|k|X"_s, u"set|s|j|Y"_s}
                                         << QByteArray("[s]\nk=X\nk=2\nj=Y\n[s]\nj=3\n");
    QTest::newRow("NUL tail kept") << bytes("[s]\nk=a\0b\n") << QStringList{u"set|s|k|new"_s}
                                   << bytes("[s]\nk=new\0b\n");
    // The empty section name writes into the lines before the first header, after their last
    // entry.
    QTest::newRow("lines before the first header") << QByteArray("; top\nk0=v0\n[s]\n") << QStringList{u"set||k1|v1"_s}
                                                   << QByteArray("; top\nk0=v0\nk1=v1\n[s]\n");
    // A "]" in a section name is written as is; the last-"]" rule reads "[a]b]" back as "a]b".
    QTest::newRow("section name with ]") << QByteArray() << QStringList{u"set|a]b|k|v"_s} << QByteArray("[a]b]\nk=v\n");
    QTest::newRow("existing [ key rewritten")
        << QByteArray("[s]\n[k=v\n") << QStringList{u"set|s|[k|w"_s} << QByteArray("[s]\n[k=w\n");
    // Erasing the nameless section removes its lines up to and including the last entry, so the
    // comment "; c" that follows it stays.
    QTest::newRow("the lines before the first header, erased, then written")
        << QByteArray("k0=v0\r\n; c\r\n[a]\r\nk=v\r\n") << QStringList{u"erase|"_s, u"set||k1|v1"_s}
        << QByteArray("k1=v1\r\n; c\r\n[a]\r\nk=v\r\n");
    QTest::newRow("the lines before the first header, a line commented, erased, then written")
        << QByteArray("a=1\nb=2\n[s]\n") << QStringList{u"comment||b"_s, u"erase|"_s, u"set||c|3"_s}
        << QByteArray("c=3\n;b=2\n[s]\n");
    QTest::newRow("an empty value on the last line without a line end, then a new key")
        << QByteArray("[s]\nk=") << QStringList{u"set|s|k|v"_s, u"set|s|j|w"_s} << QByteArray("[s]\nk=v\nj=w\n");
    QTest::newRow("a bare last line without a line end filled, then a new key")
        << QByteArray("[s]\nk=1\nx") << QStringList{u"set|s|j|w"_s, u"set|s|x|v"_s}
        << QByteArray("[s]\nk=1\nx=v\nj=w\n");
    QTest::newRow("a last line without a line end, its value set, then deleted")
        << QByteArray("[s]\nj=1\nk=") << QStringList{u"set|s|k|v"_s, u"del|s|k"_s} << QByteArray("[s]\nj=1\n");
    QTest::newRow("the last section without a final line end, its value set, then erased")
        << QByteArray("[a]\nx=1\n[s]\nk=") << QStringList{u"set|s|k|v"_s, u"erase|s"_s} << QByteArray("[a]\nx=1\n");
    QTest::newRow("the nameless section alone without a line end, set, erased, written")
        << QByteArray("k=") << QStringList{u"set||k|v"_s, u"erase|"_s, u"set||j|w"_s} << QByteArray("j=w\n");
    // The erase removes k=0 but keeps the bare "K" past it, and the write then fills that bare
    // line without adding a line end the file never had.
    QTest::newRow("the lines before the first header erased keep a bare line past the last entry")
        << QByteArray("k=0\nK") << QStringList{u"erase|"_s, u"set||k|b"_s} << QByteArray("K=b");
    QTest::newRow("a bare line filled, commented, then uncommented")
        << QByteArray("[s]\nk\nj=1\n") << QStringList{u"set|s|k|v"_s, u"comment|s|k"_s, u"uncomment|s|k"_s}
        << QByteArray("[s]\nk=v\nj=1\n");
    QTest::newRow("an empty file's nameless section, erased, then written")
        << QByteArray() << QStringList{u"erase|"_s, u"set||k|v"_s} << QByteArray("k=v\n");
    QTest::newRow("a bare line of the key is filled")
        << QByteArray("[s]\r\nk=1\r\nnoequals\r\n[t]\r\n") << QStringList{u"set|s|noequals|v"_s}
        << QByteArray("[s]\r\nk=1\r\nnoequals=v\r\n[t]\r\n");
    // A bare line before an entry of its name is what reads find, so both writes fill it and k=1
    // stays.
    QTest::newRow("a bare line before an entry of its name is filled")
        << QByteArray("[s]\nk\nk=1\n") << QStringList{u"set|s|k|3"_s, u"set|s|k|4"_s} << QByteArray("[s]\nk=4\nk=1\n");
    // The "=" and value go right after the key name, ahead of the trailing blank and the NUL tail.
    QTest::newRow("a bare line keeps its blanks and its NUL tail")
        << bytes("[s]\n  k \0x\n") << QStringList{u"set|s|K|v"_s} << bytes("[s]\n  k=v \0x\n");
    QTest::newRow("a key added after a bare line that was filled")
        << QByteArray("[s]\nk=1\nnoequals\n; note\n[t]\n") << QStringList{u"set|s|noequals|v"_s, u"set|s|new|1"_s}
        << QByteArray("[s]\nk=1\nnoequals=v\nnew=1\n; note\n[t]\n");
    QTest::newRow("an erase takes a filled bare line with it")
        << QByteArray("[s]\nk=1\nj\n[t]\n") << QStringList{u"set|s|j|2"_s, u"erase|s"_s} << QByteArray("[t]\n");
    // A bare line after the key's entry is not what reads find, so the entry is written and the
    // bare line stays.
    QTest::newRow("a bare line after the entry stays")
        << QByteArray("[s]\nk=1\nk\n") << QStringList{u"set|s|k|2"_s} << QByteArray("[s]\nk=2\nk\n");
    // erase does not trim the name it is given, so names with blanks around them erase nothing.
    QTest::newRow("blanks around the name erase nothing")
        << QByteArray("[s]\nk=v\n") << QStringList{u"erase| s"_s, u"erase|s "_s, u"erase|\ts"_s}
        << QByteArray("[s]\nk=v\n");
    // A write trims the section name and adds [n], but the untrimmed erase finds no section.
    QTest::newRow("a write trims the name, its erase erases nothing")
        << QByteArray("[s]\nk=v\n") << QStringList{u"set| n|k|v"_s, u"erase| n"_s, u"set| s|k|w"_s}
        << QByteArray("[s]\nk=w\n[n]\nk=v\n");
    // Erasing [a] takes its header and lines up to its last entry; the blank line and "; about b"
    // that follow stay.
    QTest::newRow("erase keeps the lines after the last entry")
        << QByteArray("[a]\r\n; about a\r\nk=v\r\n\r\n; about b\r\n[b]\r\nk=v\r\n") << QStringList{u"erase|A"_s}
        << QByteArray("\r\n; about b\r\n[b]\r\nk=v\r\n");
    QTest::newRow("erase the first of duplicates") << QByteArray("[s]\nk=1\n[t]\nx=1\n[s]\nk=2\n")
                                                   << QStringList{u"erase|s"_s} << QByteArray("[t]\nx=1\n[s]\nk=2\n");
    QTest::newRow("erase a section without entries")
        << QByteArray("[a]\n[b]\nk=v\n") << QStringList{u"erase|a"_s} << QByteArray("[b]\nk=v\n");
    // Once the first [s] is gone, the second copy is the first, and the next write lands there.
    QTest::newRow("erase drops its edits, then a write lands in the next")
        << QByteArray("[s]\nk=1\n[s]\nk=2\n") << QStringList{u"set|s|k|X"_s, u"erase|s"_s, u"set|s|k|Y"_s}
        << QByteArray("[s]\nk=Y\n");
    QTest::newRow("erase then write anew")
        << QByteArray("[s]\r\nk=1\r\n") << QStringList{u"erase|s"_s, u"set|s|k|2"_s} << QByteArray("[s]\r\nk=2\r\n");
    QTest::newRow("added section erased")
        << QByteArray("[a]\n") << QStringList{u"set|b|k|v"_s, u"erase|b"_s} << QByteArray("[a]\n");
    QTest::newRow("add to one section, erase the next")
        << QByteArray("[a]\nk=v\n[b]\nj=w\n") << QStringList{u"set|a|n|1"_s, u"erase|b"_s}
        << QByteArray("[a]\nk=v\nn=1\n");

    // A key's line deleted, commented and uncommented.
    QTest::newRow("delete the first of duplicates, its line end with it")
        << QByteArray("[s]\r\nk=first\r\nk=second\r\n") << QStringList{u"del|S|K"_s}
        << QByteArray("[s]\r\nk=second\r\n");
    // Deleting the only key leaves its header in place.
    QTest::newRow("delete the last key: the header stays")
        << QByteArray("[s]\r\nk=v\r\n[t]\r\n") << QStringList{u"del|s|k"_s} << QByteArray("[s]\r\n[t]\r\n");
    // Each refused line edit reports why (no such key, no such section, already commented) and the
    // bytes stay as they were.
    QTest::newRow("delete what is not there changes nothing")
        << QByteArray("[s]\nk=v\n;j=1\n")
        << QStringList{u"del|s|j|nokey"_s, u"del|t|k|nosection"_s, u"comment|s|j|unchanged"_s, u"comment|s|x|nokey"_s}
        << QByteArray("[s]\nk=v\n;j=1\n");
    QTest::newRow("delete a line without a line end, and a bare line")
        << QByteArray("[s]\nbare\nk=v") << QStringList{u"del|s|k"_s, u"del|s|bare"_s} << QByteArray("[s]\n");
    QTest::newRow("delete in a CR file, before the first header, then add")
        << QByteArray("a=1\rb=2\r[s]\rk=v\r") << QStringList{u"del||b"_s, u"set||c|3"_s, u"del|s|k"_s, u"set|s|n|m"_s}
        << QByteArray("a=1\rc=3\r[s]\rn=m\r");
    QTest::newRow("a value written, then its line deleted")
        << QByteArray("[s]\nk=1\nj=2\n") << QStringList{u"set|s|k|X"_s, u"del|s|k"_s, u"set|s|j|Y"_s}
        << QByteArray("[s]\nj=Y\n");
    QTest::newRow("an added key deleted, commented")
        << QByteArray("[s]\nk=1\n") << QStringList{u"set|s|a|1"_s, u"set|s|b|2"_s, u"del|s|a"_s, u"comment|s|b"_s}
        << QByteArray("[s]\nk=1\n;b=2\n");
    // After j is deleted, k=1 is the last entry, so n goes after it and ahead of "; end".
    QTest::newRow("keys added after the last entry left, before a deleted line")
        << QByteArray("[s]\nk=1\nj=2\n; end\n") << QStringList{u"del|s|j"_s, u"set|s|n|3"_s}
        << QByteArray("[s]\nk=1\nn=3\n; end\n");
    QTest::newRow("an erase after a deletion takes the deleted line too")
        << QByteArray("[a]\nk=1\nj=2\n[b]\n") << QStringList{u"del|a|j"_s, u"erase|a"_s} << QByteArray("[b]\n");
    // The comment mark goes after the indentation, and the rest of the line, its own comment
    // included, stays.
    QTest::newRow("comment keeps the indentation and the rest of the line")
        << QByteArray("[s]\r\n  Port = 8080 ; web\r\n") << QStringList{u"comment|s|port"_s}
        << QByteArray("[s]\r\n  ;Port = 8080 ; web\r\n");
    QTest::newRow("comment the first copy: the second is read")
        << QByteArray("[s]\nk=1\nk=2\n") << QStringList{u"comment|s|k"_s, u"set|s|k|3"_s}
        << QByteArray("[s]\n;k=1\nk=3\n");
    // Uncommenting removes only the "#" of the first commented line whose key matches without
    // regard to case; the blanks on both sides of the mark stay, which leaves four.
    QTest::newRow("uncomment the first comment line of the key, rest kept")
        << QByteArray("[s]\n; port is 80\n  #  port = 80\n;port=81\n") << QStringList{u"uncomment|s|PORT"_s}
        << QByteArray("[s]\n; port is 80\n    port = 80\n;port=81\n");
    QTest::newRow("uncomment an active key changes nothing")
        << QByteArray("[s]\n;k=0\nk=1\n") << QStringList{u"uncomment|s|k|unchanged"_s}
        << QByteArray("[s]\n;k=0\nk=1\n");
    // A doubled mark and a bare commented word are no entries of k, and a commented k in [t]
    // belongs to another section.
    QTest::newRow("uncomment: a double mark, a bare word, another section are no entry of it")
        << QByteArray("[s]\n;;k=1\n; k\n[t]\n;k=2\n") << QStringList{u"uncomment|s|k|nokey"_s}
        << QByteArray("[s]\n;;k=1\n; k\n[t]\n;k=2\n");
    // The uncommented j=2 becomes the last entry, so n goes after it and the later write of j
    // finds the uncommented line.
    QTest::newRow("uncomment after the last entry: a new key goes after it")
        << QByteArray("[s]\nk=1\n;j=2\n[t]\n") << QStringList{u"uncomment|s|j"_s, u"set|s|n|3"_s, u"set|s|j|4"_s}
        << QByteArray("[s]\nk=1\nj=4\nn=3\n[t]\n");
    QTest::newRow("commented and uncommented again: the bytes as they were")
        << QByteArray("[s]\n  k=1\n ;j=2\n")
        << QStringList{u"comment|s|k"_s, u"uncomment|s|k"_s, u"uncomment|s|j"_s, u"comment|s|j"_s}
        << QByteArray("[s]\n  k=1\n ;j=2\n");
    // After k=1 is uncommented and deleted, the next uncomment finds "# k = 2" and drops only its
    // "#".
    QTest::newRow("uncommented, then deleted")
        << QByteArray("[s]\n;k=1\n# k = 2\n") << QStringList{u"uncomment|s|k"_s, u"del|s|k"_s, u"uncomment|s|k"_s}
        << QByteArray("[s]\n k = 2\n");
    QTest::newRow("a commented added key uncommented")
        << QByteArray("[s]\n") << QStringList{u"set|s|k|1"_s, u"comment|s|k"_s, u"uncomment|s|k"_s}
        << QByteArray("[s]\nk=1\n");
    // Later copies, named.
    const QByteArray wg("[Interface]\nPrivateKey = a\n\n[Peer]\nPublicKey = p1\nAllowedIPs = 10.0.0.2/32\n\n"
                        "[peer]\nPublicKey = p2\nPersistentKeepalive = 25\n");
    // "[Peer]" and "[peer]" are copies of one name, and "@2" edits the second; a key added there
    // takes the default "k=v" form, with no blanks.
    QTest::newRow("the second [Peer]: set, add, delete")
        << wg
        << QStringList{u"set@2|Peer|PersistentKeepalive|30"_s, u"set@2|Peer|AllowedIPs|10.0.0.3/32"_s,
                       u"del@2|Peer|PublicKey"_s, u"set|Peer|PublicKey|q1"_s}
        << QByteArray("[Interface]\nPrivateKey = a\n\n[Peer]\nPublicKey = q1\nAllowedIPs = 10.0.0.2/32\n\n"
                      "[peer]\nPersistentKeepalive = 30\nAllowedIPs=10.0.0.3/32\n");
    QTest::newRow("the second [Peer] erased, a third that is not there")
        << wg << QStringList{u"erase@3|Peer"_s, u"erase@2|Peer"_s, u"del@2|Peer|PublicKey|nosection"_s}
        << QByteArray("[Interface]\nPrivateKey = a\n\n[Peer]\nPublicKey = p1\nAllowedIPs = 10.0.0.2/32\n\n");
    const QByteArray unit("[Service]\nExecStart=\nExecStart=/usr/bin/foo --bar\n");
    // "@1.2" names the second ExecStart entry of the first [Service]; a third entry does not
    // exist, so its delete reports NoKey.
    QTest::newRow("the real ExecStart after its reset")
        << unit << QStringList{u"set@1.2|Service|ExecStart|/usr/bin/foo --baz"_s, u"del@1.3|Service|ExecStart|nokey"_s}
        << QByteArray("[Service]\nExecStart=\nExecStart=/usr/bin/foo --baz\n");
    // Commented copies are counted apart from active ones: after commenting the second ExecStart
    // there is only one commented copy, so "@1.2" finds none to uncomment.
    QTest::newRow("the second copy commented: the first commented copy then")
        << unit << QStringList{u"comment@1.2|Service|ExecStart"_s, u"uncomment@1.2|Service|ExecStart|nokey"_s}
        << QByteArray("[Service]\nExecStart=\n;ExecStart=/usr/bin/foo --bar\n");
    QTest::newRow("uncomment the second commented copy")
        << QByteArray("[s]\n;k=doc\n;k=real\n") << QStringList{u"uncomment@1.2|s|k"_s, u"uncomment@1.2|s|k|nokey"_s}
        << QByteArray("[s]\n;k=doc\nk=real\n");
    // The file's own dialect.
    QTest::newRow("dialect: a new key as its section's entries are written")
        << QByteArray("[global]\n   workgroup = WG\n[t]\nk=1\n")
        << QStringList{u"dialect"_s, u"set|global|wins support|yes"_s, u"set|t|j|2"_s}
        << QByteArray("[global]\n   workgroup = WG\n   wins support = yes\n[t]\nk=1\nj=2\n");
    // A section with no entries, and a new one, copy the file's first entry, here a tab and " = ".
    QTest::newRow("dialect: a section without entries, a new section: the file's first entry")
        << QByteArray("[core]\n\tbare = true\n[empty]\n; nothing\n")
        << QStringList{u"dialect"_s, u"set|empty|k|1"_s, u"set|user|name|x"_s}
        << QByteArray("[core]\n\tbare = true\n[empty]\n\tk = 1\n; nothing\n[user]\n\tname = x\n");
    // A new line takes the line end of the line it follows, so [a] gets CRLF and [s] gets LF.
    QTest::newRow("dialect: the line end of the line before")
        << QByteArray("[a]\r\nk = 1\r\n[s]\nk=1\n") << QStringList{u"dialect"_s, u"set|s|j|2"_s, u"set|a|j|2"_s}
        << QByteArray("[a]\r\nk = 1\r\nj = 2\r\n[s]\nk=1\nj=2\n");
    // The comment mark is the section's own when it has one, else the file's first, else ";": [a]
    // uses "#" from "# top", and [b] uses ";" from "; mine".
    QTest::newRow("dialect: the comment mark of the section, else of the file, else ;")
        << QByteArray("# top\n[a]\nk=1\n[b]\n; mine\nk=1\n")
        << QStringList{u"dialect"_s, u"comment|a|k"_s, u"comment|b|k"_s, u"set|a|n|2"_s, u"comment|a|n"_s}
        << QByteArray("# top\n[a]\n#n=2\n#k=1\n[b]\n; mine\n;k=1\n");
    QTest::newRow("dialect: no comment anywhere")
        << QByteArray("[a]\nk=1\n") << QStringList{u"dialect"_s, u"comment|a|k"_s} << QByteArray("[a]\n;k=1\n");
    QTest::newRow("dialect: commented and uncommented, the bytes as they were")
        << QByteArray("#c\n[a]\n  k = 1\n") << QStringList{u"dialect"_s, u"comment|a|k"_s, u"uncomment|a|k"_s}
        << QByteArray("#c\n[a]\n  k = 1\n");
}

void TestProfileDocument::writes()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, ops);
    QFETCH(QByteArray, expected);
    // Every row of writes_data runs over a UTF-8 body held whole in memory.
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    apply(doc, ops);
    const QByteArray out = render(doc);
    QCOMPARE(out, expected);
    // The edited document reads as its saved bytes read: what a caller reads after its
    // edits is what the file will hold, the entries and key table following the lines.
    ProfileDocument saved(out.constData(), out.size(), BodyCodec::Utf8);
    QCOMPARE(doc.sectionNames(), saved.sectionNames());
    QStringList names = saved.sectionNames() + QStringList{QString()};
    // Adds the section field of every op, so sections that were erased, added or misnamed are
    // compared too; a "dialect" op contributes an empty name.
    for (const QString &op : ops)
        names << op.section(u'|', 1, 1);
    for (const QString &name : names)
        QCOMPARE(sectionReads(doc, name), sectionReads(saved, name));
}

void TestProfileDocument::outlines_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<BodyCodec>("codec");
    QTest::newRow("every kind of line end, names repeated in any case")
        << QByteArray("top=1\r\n[a]\rk=1\nK = 2\r\n[b]\n[A]\r k=3\n") << QStringList{}
        << u"/top=1@1:1#1 [a]@2:1#1 a/k=1@3:1#1 a/K=2@4:1#2 [b]@5:1#1 [A]@6:1#2 A/k=3@7:2#1"_s << BodyCodec::Utf8;
    // Columns count characters, not bytes, and a tab counts as one, so "\t  q" puts q at column 4;
    // comments and bare lines are left out.
    QTest::newRow("columns in characters, values as read, no comments or bare lines")
        << QByteArray("[\xC3\xA9t\xC3\xA9]\n\xC3\xA9=\xE2\x82\xAC\n\t  q = \"  x  \" \n;c=1\nbare\n  [ s ] \n")
        << QStringList{}
        << u"[\u00E9t\u00E9]@1:1#1 \u00E9t\u00E9/\u00E9=\u20AC@2:1#1 \u00E9t\u00E9/q=  x  @3:4#1 [s]@6:3#1"_s
        << BodyCodec::Utf8;
    // In Windows-1252 each byte is one character, so 0xE9 reads as é.
    QTest::newRow("a Windows-1252 byte is one character")
        << QByteArray("[s]\n\xE9\xE9k=1\n\xE9 j=2\n") << QStringList{}
        << u"[s]@1:1#1 s/\u00E9\u00E9k=1@2:1#1 s/\u00E9 j=2@3:1#1"_s << BodyCodec::Windows1252;
    QTest::newRow("an empty header and no final line end")
        << QByteArray("[]\nk=1\n[s]") << QStringList{} << u"[]@1:1#1 /k=1@2:1#1 [s]@3:1#1"_s << BodyCodec::Utf8;
    // After edits, the outline gives lines and occurrences as the saved bytes would stand.
    QTest::newRow("after edits: as the saved bytes stand")
        << QByteArray("[s]\nk=1\nj=2\n;x=3\n") << QStringList{u"del|s|k"_s, u"uncomment|s|x"_s, u"set|t|n|4"_s}
        << u"[s]@1:1#1 s/j=2@2:1#1 s/x=3@3:1#1 [t]@4:1#1 t/n=4@5:1#1"_s << BodyCodec::Utf8;
}

void TestProfileDocument::outlines()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, ops);
    QFETCH(QString, expected);
    QFETCH(BodyCodec, codec);
    auto text = [](const DocumentOutline &Outline) {
        QStringList out;
        size_t e = 0;
        // Moves e forward through the entries on lines before Line, so each entry prints before
        // the first header that follows it.
        auto entriesBefore = [&](qsizetype Line) {
            for (; e < Outline.entries.size() && Outline.entries[e].line < Line; ++e) {
                const EntryPlace &p = Outline.entries[e];
                out << u"%1/%2=%3@%4:%5#%6"_s.arg(p.section, p.key, p.value)
                           .arg(p.line)
                           .arg(p.column)
                           .arg(p.occurrence);
            }
        };
        // Headers and entries each come in file order, so merging them by line number gives the
        // file's order.
        for (const HeaderPlace &h : Outline.headers) {
            entriesBefore(h.line);
            out << u"[%1]@%2:%3#%4"_s.arg(h.name).arg(h.line).arg(h.column).arg(h.occurrence);
        }
        // The largest line number flushes the entries after the last header.
        entriesBefore(std::numeric_limits<qsizetype>::max());
        return out.join(u' ');
    };
    ProfileDocument doc(body.constData(), body.size(), codec);
    apply(doc, ops);
    QCOMPARE(text(doc.outline()), expected);
    // The same over a body in pieces.
    MemorySource source(body);
    // Three-byte pieces cut most lines and CRLFs, and the outline must still match the in-memory
    // one.
    const auto streamed = scanned(source, 3, codec);
    QVERIFY(streamed);
    apply(*streamed, ops);
    QCOMPARE(text(streamed->outline()), expected);
}

// One section's entries, one key's, none, and the repeated names, over a body larger
// than the pieces the pass takes (so that lines and CRLFs span pieces), line ends of
// every kind; each place checked against the line it names.
void TestProfileDocument::keyTableMatchesAsTheRules()
{
    // Each section and key once, the first copy's spelling and value, names matched as
    // reads match them (case, also beyond ASCII; blanks around a name); the keys above
    // the first header as the section "".
    const QByteArray body = "top=1\n[Straße]\nk=1\n K =2\nl = x \n[STRASSE]\nj=3\n[  straße ]\nm=4\n[B]\n";
    // " K =2" folds into k and keeps k's value, "l = x " reads as x, and "[  straße ]" is trimmed
    // into the first Straße section.
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    const KeyTable t = doc.keyTable();
    QStringList shown;
    for (const KeyTable::Section &s : t.sections) {
        QStringList keys;
        for (const KeyTable::Key &k : s.keys)
            keys << k.name + u'=' + k.value;
        shown << s.name + u':' + keys.join(u',');
    }
    // Control: "STRASSE" is another name (folding maps no letter to two).
    QCOMPARE(shown, (QStringList{u":top=1"_s, u"Straße:k=1,l=x"_s, u"STRASSE:j=3"_s, u"B:"_s}));
    QVERIFY(t.find(u"STRASSE"));
    // find on the table does not trim its argument, so a leading blank finds nothing.
    QCOMPARE(t.find(u" strASSE"), nullptr);
    // "STRAßE" and "Straße" fold to the same name, and the key lookup ignores case too.
    QCOMPARE(t.find(u"STRAßE")->find(u"K")->value, u"1"_s);
    QCOMPARE(t.find(u"b")->find(u"k"), nullptr);
    // The lines above the first header sit under the empty section name.
    QCOMPARE(t.find(u"")->find(u"TOP")->value, u"1"_s);
}

void TestProfileDocument::outlineScopesAndDuplicates()
{
    // Each turn of the loop adds three lines: a header from s0 to s999, so each name stands three
    // times, then an indented "k = i", then "k=again"; line ends cycle through CRLF, LF and CR.
    QByteArray body = "top=1\r\n";
    // Starts at 1 to count the "top=1" line.
    qsizetype lines = 1;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray eol = i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
        body += "[s" + QByteArray::number(i % 1000) + "]" + eol + QByteArray(i % 37, ' ')
            + "k = " + QByteArray::number(i) + eol + "k=again" + eol;
        lines += 3;
    }
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    const DocumentOutline every = doc.outline();
    QCOMPARE(every.headers.size(), size_t(3000));
    // Two entries for each of the 3000 headers plus the one above the first header.
    QCOMPARE(every.entries.size(), size_t(6001));
    QCOMPARE(every.entries.back().line, lines);
    for (size_t i = 0; i < 3000; ++i) {
        QCOMPARE(every.headers[i].line, qsizetype(3 * i + 2));
        // The name s(i % 1000) appears once per thousand turns, so header 2007 is the third copy
        // of s7.
        QCOMPARE(every.headers[i].occurrence, qsizetype(i / 1000 + 1));
        // entries[0] is top, so turn i's "k = i" sits at 2i + 1 and its "k=again" at 2i + 2.
        const EntryPlace &e = every.entries[2 * i + 1];
        QCOMPARE(e.line, qsizetype(3 * i + 3));
        // The indentation is i % 37 blanks, so the key starts one column later.
        QCOMPARE(e.column, qsizetype(i % 37 + 1));
        QCOMPARE(e.value, QString::number(i));
        QCOMPARE(e.sectionCopy, qsizetype(i / 1000 + 1));
    }
    // One copy of one section, one key of it, the lines before the first header, none.
    const DocumentOutline one = doc.outline({OutlineScope::OneSection, u"S7"_s, 3});
    QCOMPARE(one.entries.size(), size_t(2));
    QCOMPARE(one.entries[1].value, u"again"_s);
    QCOMPARE(one.entries[1].occurrence, 2);
    QCOMPARE(one.entries[0].value, u"2007"_s);
    for (qsizetype copy = 1; copy <= 3; ++copy) {
        // Lines counted past sections of no interest, whatever their line ends.
        const DocumentOutline only = doc.outline({OutlineScope::OneSection, u"s5"_s, copy});
        // Copy c of s5 was written at turn (c - 1) * 1000 + 5.
        const size_t i = size_t(copy - 1) * 1000 + 5;
        QCOMPARE(only.entries.size(), size_t(2));
        QCOMPARE(only.entries[0].line, every.entries[2 * i + 1].line);
        QCOMPARE(only.entries[1].line, every.entries[2 * i + 2].line);
        QCOMPARE(only.entries[0].column, every.entries[2 * i + 1].column);
    }
    // The key " K " is trimmed and folded and matches both k lines of s7's second copy.
    const DocumentOutline key = doc.outline({OutlineScope::OneSection, u"s7"_s, 2, u" K "_s});
    QCOMPARE(key.entries.size(), size_t(2));
    // An empty name with copy 1 scopes the outline to the lines above the first header, which hold
    // only top.
    const DocumentOutline top = doc.outline({OutlineScope::OneSection, {}, 1});
    QCOMPARE(top.entries.size(), size_t(1));
    QCOMPARE(top.entries[0].key, u"top"_s);
    QCOMPARE(doc.outline({OutlineScope::NoEntries}).entries.size(), size_t(0));
    // Duplicates: every header (each name stands three times), every key but "top".
    const DocumentOutline dups = doc.duplicates();
    // Every header name stands three times, so all 3000 headers are repeats, and every section
    // copy has k twice, so every entry but top is one.
    QCOMPARE(dups.headers.size(), size_t(3000));
    QCOMPARE(dups.entries.size(), size_t(6000));
    // The first repeat entry is turn 0's "k = 0"; the second is its "k=again", every.entries[2],
    // counted as occurrence 2.
    QCOMPARE(dups.entries[1].line, every.entries[2].line);
    QCOMPARE(dups.entries[1].occurrence, 2);
    // Control: a file without repeats has none.
    const QByteArray plain = "[a]\nk=1\nj=2\n[b]\nk=1\n";
    ProfileDocument single(plain.constData(), plain.size(), BodyCodec::Utf8);
    // The same key in two different sections is no repeat.
    QVERIFY(single.duplicates().headers.empty() && single.duplicates().entries.empty());
}

// Repeated names found as a name-by-name comparison finds them, for names of every
// length around the 16 bytes a name is told apart by at once, names that differ in
// their last byte only (the control), names beyond ASCII and the Kelvin sign, which
// folds to "k"; the last line ends the body, so its name is read near its end.
void TestProfileDocument::duplicateNamesOfEveryLength()
{
    QStringList names;
    for (qsizetype size = 1; size <= 20; ++size) {
        // For size 1 the four names are "n", "N", "x" and "y"; longer sizes give "nn...", its
        // upper case, and names that differ only in their last byte.
        const QString name = QString(size, u'n');
        names << name << name.toUpper() << name.chopped(1) + u'x' << name.chopped(1) + u'y';
    }
    // "k" and the Kelvin sign repeat each other, as do the Zoë pair and "a b" with "A B"; "ab"
    // stands alone, and "NNNNNNNNNNNNNNNx" folds to the size-16 name with x at its end.
    names << u"k"_s << u"\u212A"_s << u"Zo\u00EB"_s << u"ZO\u00CB"_s << u"Zo\u00EB\u00EB"_s << u"a b"_s << u"A B"_s
          << u"ab"_s << u"NNNNNNNNNNNNNNNx"_s << u"k"_s;
    QByteArray body = "[s]\n";
    // No line end after the last entry, so the final "k" line runs to the body's end.
    for (qsizetype i = 0; i < names.size(); ++i)
        body += names[i].toUtf8() + "=" + QByteArray::number(i) + (i + 1 < names.size() ? "\n" : "");
    // Counts names after QString case folding, the reference the document's duplicate search is
    // held to.
    QHash<QString, qsizetype> count;
    for (const QString &n : names)
        ++count[n.toCaseFolded()];
    QList<qsizetype> expected;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (count.value(names[i].toCaseFolded()) >= 2)
            expected << i + 2;
    }
    // Controls: the test's own reference must see the Kelvin sign as a repeat and "ab" as unique.
    QVERIFY(expected.contains(2 + names.indexOf(u"\u212A"_s)));
    QVERIFY(!expected.contains(2 + names.indexOf(u"ab"_s)));
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    QList<qsizetype> found;
    for (const EntryPlace &e : doc.duplicates().entries)
        found << e.line;
    QCOMPARE(found, expected);
}

// Sections of many sizes, small and far larger than a few hundred names, each with its
// first name again at its end or with no name twice; every section's names stand again
// in the next one, which is no repeat.
void TestProfileDocument::duplicatesInSectionsOfEverySize()
{
    QByteArray body = "top=1\n";
    QList<qsizetype> expected;
    qsizetype line = 1;
    qsizetype section = 0;
    // Sizes sit on both sides of 64 and 1024, and one section holds 5000 keys.
    for (const qsizetype size : {1, 2, 63, 64, 65, 1023, 1024, 1025, 5000, 3}) {
        // Each size is used twice: once with all names distinct and once with "KEY0=again" at the
        // end, which repeats Key0 when case is ignored.
        for (const bool twice : {false, true}) {
            body += "[s" + QByteArray::number(section++) + "]\n";
            ++line;
            if (twice)
                expected << line + 1 << line + size + 1;
            // Every section reuses Key0 and on, so a name seen in an earlier section must not
            // count as a repeat.
            for (qsizetype i = 0; i < size; ++i)
                body += "Key" + QByteArray::number(i) + "=v\n";
            if (twice)
                body += "KEY0=again\n";
            line += size + (twice ? 1 : 0);
        }
    }
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    QList<qsizetype> found;
    for (const EntryPlace &e : doc.duplicates().entries)
        found << e.line;
    QCOMPARE(found, expected);
}

void TestProfileDocument::readsWhatWasWritten()
{
    const QByteArray body = "[s]\nk=\"quoted\"\npad =  v  \n[t]\n";
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);

    // Writing what a read yields changes nothing, quotes and padding included.
    QCOMPARE(doc.writeString(u"s", u"k", u"quoted"), EditStatus::Ok);
    // Writing "v" over "  v  " changes nothing, because the value read there is "v".
    QCOMPARE(doc.writeString(u"S", u"PAD", u"v"), EditStatus::Ok);
    doc.eraseSection(u"missing");
    // Writes of equal values and an erase of a missing section leave the document unmodified.
    QVERIFY(!doc.isModified());

    // Later calls of the same operation see the earlier ones.
    QCOMPARE(doc.writeString(u"s", u"k", u" two words "), EditStatus::Ok);
    // The quotes are written as passed and stripped on reading, so the value reads as x.
    QCOMPARE(doc.writeString(u"t", u"new", u"'x'"), EditStatus::Ok);
    QCOMPARE(doc.writeString(u"u", u"a", u"1"), EditStatus::Ok);
    QVERIFY(doc.isModified());
    // The blanks written around "two words" are trimmed when the value is read back.
    QCOMPARE(doc.value(u"s", u"k"), u"two words"_s);
    QCOMPARE(doc.value(u"T", u"NEW"), u"x"_s);
    // The new section u comes last, after the sections of the file.
    QCOMPARE(doc.sectionNames(), (QStringList{u"s"_s, u"t"_s, u"u"_s}));
    QCOMPARE(doc.sectionValues(u"t"), QStringList{u"new=x"_s});
    QCOMPARE(doc.keyNames(u"u"), QStringList{u"a"_s});
    doc.eraseSection(u"s");
    QCOMPARE(doc.sectionNames(), (QStringList{u"t"_s, u"u"_s}));
    // Erasing s removes its header and both of its entries, the rewritten k included.
    QCOMPARE(render(doc), QByteArray("[t]\nnew='x'\n[u]\na=1\n"));
}

void TestProfileDocument::refusesWhatTheFormatCannotHold_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<EditStatus>("status");
    const int utf8 = int(BodyCodec::Utf8);
    QTest::newRow("LF in section") << utf8 << u"a\nb"_s << u"k"_s << u"v"_s << EditStatus::BadSection;
    QTest::newRow("CR in key") << utf8 << u"s"_s << u"a\rb"_s << u"v"_s << EditStatus::BadKey;
    QTest::newRow("NUL in key") << utf8 << u"s"_s << u"a\0b"_s << u"v"_s << EditStatus::BadKey;
    // A new key starting with "[" would read back as the start of a header line, so it is refused.
    QTest::newRow("new key [") << utf8 << u"s"_s << u"[t]"_s << u"v"_s << EditStatus::BadKey;
    // A key starting with ";", even after blanks, would read back as a comment.
    QTest::newRow("new key ;") << utf8 << u"s"_s << u"  ;k"_s << u"v"_s << EditStatus::BadKey;
    QTest::newRow("new key #") << utf8 << u"s"_s << u"#k"_s << u"v"_s << EditStatus::BadKey;
    // A key holding "=" would split at that "=" when read back.
    QTest::newRow("new key =") << utf8 << u"s"_s << u"k=x"_s << u"v"_s << EditStatus::BadKey;
    // A line break in a value would start new lines, here a section and an entry of it.
    QTest::newRow("LF in value") << utf8 << u"s"_s << u"k"_s << u"x\r\n[evil]\r\ninjected=1"_s << EditStatus::BadValue;
    // The existing entry "[k=v" of [t] is readable only while it has no "]": "[k=a]b" would read
    // back as a header named "k=a".
    QTest::newRow("] in the value of a [ key") << utf8 << u"t"_s << u"[k"_s << u"a]b"_s << EditStatus::BracketValue;
    QTest::newRow("NUL in value") << utf8 << u"s"_s << u"k"_s << u"a\0b"_s << EditStatus::BadValue;
    // A lone surrogate has no UTF-8 encoding.
    QTest::newRow("lone surrogate in UTF-8")
        << utf8 << u"s"_s << u"k"_s << QString(QChar(0xD800)) << EditStatus::Unencodable;
    const int cp = int(BodyCodec::Windows1252);
    // The é alone fits Windows-1252, but the CJK character in the same value does not, so the
    // whole write is refused.
    QTest::newRow("CJK in 1252 value") << cp << u"s"_s << u"k"_s << u"\u00E9\u4E2D"_s << EditStatus::Unencodable;
    QTest::newRow("CJK in 1252 key") << cp << u"s"_s << u"\u4E2D"_s << u"v"_s << EditStatus::Unencodable;
    QTest::newRow("CJK in 1252 section") << cp << u"\u4E2D"_s << u"k"_s << u"v"_s << EditStatus::Unencodable;
}

void TestProfileDocument::refusesWhatTheFormatCannotHold()
{
    QFETCH(int, codec);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(EditStatus, status);
    // The [t] section holds "[k=v", the existing "[" key that the BracketValue row writes to.
    const QByteArray body = "[s]\nk=v\n[t]\n[k=v\n";
    ProfileDocument doc(body.constData(), body.size(), BodyCodec(codec));
    QCOMPARE(doc.writeString(section, key, value), status);
    // A refused write leaves the document unmodified, with its bytes exactly as before.
    QVERIFY(!doc.isModified());
    QCOMPARE(render(doc), body);
}

void TestProfileDocument::keepsEveryUntouchedByte()
{
    // Odd bytes, every line ending, comments and blanks; one edit in the middle.
    const QByteArray body = QByteArray("\x1A\r\n; c\xFF\xFE omment \r\n[ a ]  tail\n  k = v ;x\r"
                                       "\t\n[b]\r\nx=\xE9\x80\r\nKey=old\r\n   \r\n#k=v\n[c]")
        + QByteArray(3, '\0') + "\n";
    // Windows-1252 here, so ü is written as 0xFC and the euro sign as 0x80.
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Windows1252);
    QCOMPARE(doc.writeString(u"B", u"key", u"new \u00FC\u20AC"), EditStatus::Ok);
    QByteArray expected = body;
    // Only the value bytes of Key change; the odd bytes, the mixed line ends and the NULs around
    // them stay.
    expected.replace("Key=old", "Key=new \xFC\x80");
    QCOMPARE(render(doc), expected);
}

void TestProfileDocument::findsKeysAmongMany()
{
    QByteArray body = "[s]\n";
    for (int i = 0; i < 3000; ++i)
        body += "Key" + QByteArray::number(i) + "=v" + QByteArray::number(i) + "\n";
    // "Ça" and "çA" fold to the same key and the first one holds "first"; the three bytes before
    // "elvin" are the Kelvin sign in UTF-8.
    body += "\xC3\x87"
            "a=first\n\xC3\xA7"
            "A=second\n\xE2\x84\xAA"
            "elvin=k\n";
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    for (int i = 0; i < 3000; i += 7)
        QCOMPARE(doc.value(u"s", u"KEY%1"_s.arg(i)), u"v%1"_s.arg(i));
    QCOMPARE(doc.value(u"s", u"\u00E7a"), u"first"_s);
    QCOMPARE(doc.value(u"s", u"kelvin"), u"k"_s); // the Kelvin sign folds to k

    // Writes to the first of the Ç pair; the second keeps "second", as the check on out shows.
    QCOMPARE(doc.writeString(u"s", u"\u00C7A", u"x"), EditStatus::Ok);
    for (int i = 0; i < 3000; ++i)
        QCOMPARE(doc.writeString(u"s", u"New%1"_s.arg(i), QString::number(i)), EditStatus::Ok);
    // New5 was added by this document, and the write updates that line instead of adding another.
    QCOMPARE(doc.writeString(u"s", u"NEW5", u"again"), EditStatus::Ok);
    QCOMPARE(doc.writeString(u"s", u"key2999", u"last"), EditStatus::Ok);
    // 3000 original keys, the three non-ASCII ones and 3000 added make 6003 names.
    QCOMPARE(doc.keyNames(u"s").size(), 6003);
    QCOMPARE(doc.value(u"s", u"new5"), u"again"_s);
    QCOMPARE(doc.value(u"s", u"new2999"), u"2999"_s);
    QCOMPARE(doc.value(u"s", u"\u00E7a"), u"x"_s);
    const QByteArray out = render(doc);
    QVERIFY(out.contains("\xC3\x87"
                         "a=x\n\xC3\xA7"
                         "A=second\n"));
    QVERIFY(out.contains("Key2999=last\n"));
    // Added keys follow the section's last entry in call order, so the last two written end the
    // body.
    QVERIFY(out.endsWith("New2998=2998\nNew2999=2999\n"));
}

void TestProfileDocument::everyLookupPathAgrees()
{
    // The first look-up of a section or a key reads the body in place; later ones go
    // through tables, and a save in file order tries the next entry first. All must
    // give the first entry of a name, whatever spelling or folding it has.
    const QByteArray body = "[s]\na=1\nb=2\nA=3\n\xE2\x84\xAA=kelvin\nk=4\nc=5\n"
                            "[T]\nx=1\n[t]\nx=2\n[s]\na=other\n";
    struct Query {
        const char16_t *section, *key;
        std::optional<QString> expected;
    };
    // "A" finds a=1, not A=3, and "K" finds the Kelvin-sign line before k=4, since the first entry
    // of a folded name wins; "t" finds [T], the first copy.
    const Query queries[] = {
        {u"s", u"a", u"1"_s}, {u"S", u"A", u"1"_s}, {u"s", u"b", u"2"_s},   {u"s", u"K", u"kelvin"_s},
        {u"s", u"c", u"5"_s}, {u"t", u"X", u"1"_s}, {u"missing", u"a", {}}, {u"s", u"zz", {}},
    };
    ProfileDocument reader(body.constData(), body.size(), BodyCodec::Utf8);
    // The first round runs the look-ups over the body in place; later rounds use the tables built
    // by then, and every round must give the same answers.
    for (int round = 0; round < 3; ++round) {
        for (const Query &q : queries)
            QCOMPARE(reader.value(q.section, q.key), q.expected);
    }

    // Writes in file order, where the next entry repeats an earlier key.
    ProfileDocument writer(body.constData(), body.size(), BodyCodec::Utf8);
    // "A" comes after "a" and updates the same line, so a ends as A3 while A=3 stays; "k" writes
    // the Kelvin-sign line and leaves k=4 alone.
    for (const auto &[key, value] :
         {std::pair{u"a", u"A1"}, {u"b", u"B2"}, {u"A", u"A3"}, {u"k", u"K4"}, {u"c", u"C5"}})
        QCOMPARE(writer.writeString(u"s", key, value), EditStatus::Ok);
    QCOMPARE(render(writer),
             QByteArray("[s]\na=A3\nb=B2\nA=3\n\xE2\x84\xAA=K4\nk=4\nc=C5\n"
                        "[T]\nx=1\n[t]\nx=2\n[s]\na=other\n"));

    // Sections added past the table's room, and erases that uncover a later section.
    for (int i = 0; i < 40; ++i)
        QCOMPARE(reader.writeString(u"n%1"_s.arg(i), u"k", QString::number(i)), EditStatus::Ok);
    // The 40 added sections must each be found under another case of their name.
    for (int i = 0; i < 40; ++i)
        QCOMPARE(reader.value(u"N%1"_s.arg(i), u"K"), QString::number(i));
    // The four sections of the file (both s copies, T and t) plus the 40 added.
    QCOMPARE(reader.sectionNames().size(), 44);
    // Erasing S removes the first [s], so the second copy, with a=other, answers.
    reader.eraseSection(u"S");
    QCOMPARE(reader.value(u"s", u"a"), u"other"_s);
    // Erasing t removes [T], the first copy of that name, so [t] with x=2 answers.
    reader.eraseSection(u"t");
    QCOMPARE(reader.value(u"t", u"x"), u"2"_s);
    reader.eraseSection(u"s");
    QCOMPARE(reader.value(u"s", u"a"), std::nullopt);
    // Both s copies and T are gone, so t comes first, then the added sections.
    QCOMPARE(reader.sectionNames().mid(0, 2), (QStringList{u"t"_s, u"n0"_s}));
    QVERIFY(render(reader).startsWith("[t]\nx=2\n[n0]\nk=0\n"));
}

void TestProfileDocument::listsOutliveTheirDocument()
{
    // The strings of a list share one block of text. Each must stand alone once the
    // document and its body are gone, end in a NUL, and change without the others.
    const QString longName(70000, u'n');
    QStringList names, keys, lines;
    {
        QByteArray body = "[Caf\xC3\xA9]\nk\xC3\xA9y=v\xC3\xA9\nplain=\"quoted\"\nK\xC3\x89Y=dup\n"
                          "[Two]\n[";
        body += longName.toLatin1() + "]\n";
        // Utf8OrWindows1252 decides the body's codec for itself; this body is valid UTF-8.
        ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8OrWindows1252);
        names = doc.sectionNames();
        keys = doc.keyNames(u"caf\u00E9");
        lines = doc.sectionValues(u"CAF\u00C9");
        // Overwriting the body before the document leaves scope means any string still pointing
        // into it would read NULs.
        body.fill('\0');
    }
    QCOMPARE(names, (QStringList{u"Caf\u00E9"_s, u"Two"_s, longName}));
    QCOMPARE(keys, (QStringList{u"k\u00E9y"_s, u"plain"_s, u"K\u00C9Y"_s}));
    // KÉY folds to kéy, so its line shows the first value, vé.
    QCOMPARE(lines, (QStringList{u"k\u00E9y=v\u00E9"_s, u"plain=quoted"_s, u"K\u00C9Y=v\u00E9"_s}));
    // Each string must have a NUL right after its last character.
    for (const QStringList *list : {&names, &keys, &lines}) {
        for (const QString &text : *list)
            QCOMPARE(text.utf16()[text.size()], u'\0');
    }

    // Changing one name must leave its neighbours unchanged, although they come from one shared
    // block of text.
    names[0].append(u'!');
    names[1].prepend(u'>');
    QCOMPARE(names, (QStringList{u"Caf\u00E9!"_s, u">Two"_s, longName}));
    QString kept = lines[1];
    names.clear();
    keys.clear();
    lines.clear();
    kept.append(QString(100000, u'x'));
    // "plain=quoted" is 12 characters; the copy must grow on its own after every list is cleared.
    QCOMPARE(kept.size(), 12 + 100000);
    QVERIFY(kept.startsWith(u"plain=quoted"));
}

void TestProfileDocument::savesOfManyKeysInAnyOrder_data()
{
    // Orders of writes to the keys of one section: each row lists key numbers, a key
    // written again takes its last value.
    QTest::addColumn<QList<int>>("order");
    QList<int> forward, backward, shuffled, twice;
    for (int i = 0; i < 500; ++i) {
        forward << i;
        backward << 499 - i;
        // 263 shares no factor with 500, so (i * 263) % 500 visits every key from 0 to 499 exactly
        // once.
        shuffled << (i * 263) % 500;
    }
    // Writes every key in order, then 300 of them backwards, then all of them shuffled, so most
    // keys are written three times.
    twice << forward << backward.mid(0, 300) << shuffled;
    QTest::newRow("file order") << forward;
    QTest::newRow("reverse order") << backward;
    QTest::newRow("shuffled") << shuffled;
    QTest::newRow("in order, then back, then shuffled") << twice;
    QTest::newRow("a few, out of order") << QList<int>{7, 3, 5, 3, 0, 9, 1};
    QTest::newRow("a later key again after an earlier") << QList<int>{9, 3, 9};
}

void TestProfileDocument::savesOfManyKeysInAnyOrder()
{
    QFETCH(QList<int>, order);
    QByteArray body = "[s]\n";
    for (int i = 0; i < 500; ++i)
        body += "k" + QByteArray::number(i) + "=old\n";
    body += "[t]\nk1=other\n";
    ProfileDocument doc(body.constData(), body.size(), BodyCodec::Utf8);
    QMap<int, QByteArray> last;
    for (qsizetype n = 0; n < order.size(); ++n) {
        const QByteArray value = "v" + QByteArray::number(n);
        // The write names the key in upper case, while the file and the read use lower case.
        QCOMPARE(doc.writeString(u"s", u"K%1"_s.arg(order[n]), QString::fromLatin1(value)), EditStatus::Ok);
        // The last value written to a key is the one expected in the saved body.
        last[order[n]] = value;
        QCOMPARE(doc.value(u"s", u"k%1"_s.arg(order[n])), QString::fromLatin1(value));
    }
    QByteArray expected = "[s]\n";
    for (int i = 0; i < 500; ++i)
        expected += "k" + QByteArray::number(i) + "=" + last.value(i, "old") + "\n";
    expected += "[t]\nk1=other\n";
    QCOMPARE(render(doc), expected);
    // at(1) is k1's line, which must show the value last written there.
    QCOMPARE(doc.sectionValues(u"s").at(1), u"k1="_s + QString::fromLatin1(last.value(1, "old")));
}

void TestProfileDocument::scannedBodyReadsAsInMemory()
{
    // A large file is scanned in pieces and its sections read again when touched:
    // every answer and every saved byte must be those of the body held in memory.
    QList<QByteArray> bodies = {
        "[a]\r\nk=v\r\n[b]\rk2=v2\r[c]\nx=y",
        "  \t[ s p ]  \r\n k = v \r\n\x1A [t]\n",
        bytes("[a\0]b]\n[c]\0]\n[d]x]\0\n"),
        "x[no]\n[yes]\nk=[v]\n",
        "[open\nk=v\n[shut]\nk=w\n",
        "\r\n\r\n[a]",
        "caf\xC3\xA9=1\n[\xC3\xA9t\xC3\xA9]\nk=\xE2\x82\xAC\n",
        "[s]\nk=caf\xE9\n[t]\nk=\xE9t\xE9\n",
        "[s]\nk=\xE2\x82\n",
        "\xF0\x9F\x98\x80[x]\n[y]\n",
        "[s]\r",
        "[s]\n[s]\nk=1\n[S]\nk=2\n",
        "",
        "k=before\n",
        // The Kelvin sign folds to k: a name that is not ASCII may be the one wanted.
        "[a]\nx=0\n[\xE2\x84\xAA]\nx=1\n[k]\nx=2\n[s]\nx=3\n[S]\nx=4\n",
    };
    // 2000 sections with distinct names make a body much larger than most piece sizes.
    QByteArray many;
    for (int i = 0; i < 2000; ++i)
        many += "[S" + QByteArray::number(i) + "]\nk=" + QByteArray::number(i) + "\n";
    bodies << many;
    // A fixed seed draws the same 400 bodies on every run.
    QRandomGenerator random(20261216);
    for (int i = 0; i < 400; ++i)
        bodies << randomBody(random);
    for (const QByteArray &body : std::as_const(bodies)) {
        // A document over the whole body in memory gives the reference transcript that every
        // streamed document must match.
        for (const BodyCodec codec : {BodyCodec::Utf8OrWindows1252, BodyCodec::Wtf8}) {
            ProfileDocument whole(body.constData(), body.size(), codec);
            const QString expected = transcript(whole);
            // Piece sizes of 1, 2, 3 and 5 cut nearly every token; 16 and 17 fall on both sides of
            // a 16-byte step; 4096 covers most bodies in one piece.
            for (const qsizetype piece : {1, 2, 3, 5, 16, 17, 4096}) {
                MemorySource source(body);
                // Odd pieces check UTF-8 during the scan and even ones leave it to the source, so
                // both paths run.
                const auto doc = scanned(source, piece, codec, nullptr, piece % 2 == 1);
                QVERIFY(doc);
                const QString got = transcript(*doc);
                if (got != expected)
                    QFAIL(qPrintable(
                        u"pieces of %1 bytes over %2"_s.arg(piece).arg(QString::fromLatin1(body.toPercentEncoding()))));
            }
            // A first call on one section scans for that section only, and may stop
            // early: its reads, edits and save must still be those of the whole body.
            ProfileDocument reader(body.constData(), body.size(), codec);
            // Up to six names of the body plus probes: a missing one, one with blanks, and "t" and
            // "K", which some random bodies hold, the Kelvin sign folding to k.
            QStringList wanted = reader.sectionNames().mid(0, 6);
            wanted << u"missing"_s << u" S "_s << u"t"_s << u"K"_s;
            for (const QString &name : std::as_const(wanted)) {
                const QString expectedReads = sectionReads(reader, name);
                for (const qsizetype piece : {1, 7, 4096}) {
                    MemorySource source(body);
                    source.piece = piece;
                    // Only the 7-byte pieces check UTF-8 during the scan.
                    BodyScan scan(codec, piece == 7);
                    // When the scan does not take the name as a target, this name is skipped.
                    if (!scan.target(name))
                        continue;
                    // feed may return false once the target section is covered, so the scan stops
                    // early and the rest of the body is never fed.
                    for (qsizetype at = 0;
                         at < body.size() && scan.feed(body.constData() + at, qMin(piece, body.size() - at));
                         at += piece) {}
                    QVERIFY(scan.finish());
                    // The document must load anything beyond what the targeted scan saw from the
                    // source.
                    ProfileDocument doc(source.room(), body.size(), codec, std::move(scan), source);
                    // Edits of that section too, saved with the rest of the body.
                    ProfileDocument whole2(body.constData(), body.size(), codec);
                    // Writes the section's first key (or "k"), adds a key, saves, erases the
                    // section and saves again, so the edits of a streamed and of an in-memory
                    // document can be compared as one string.
                    auto edit = [&](ProfileDocument &Doc) {
                        QString out =
                            QString::number(int(Doc.writeString(name, Doc.keyNames(name).value(0, u"k"_s), u"new"_s)));
                        out += QString::number(int(Doc.writeString(name, u"added"_s, u"x"_s)));
                        out += QString::fromLatin1(render(Doc).toPercentEncoding());
                        Doc.eraseSection(name);
                        return out + QString::fromLatin1(render(Doc).toPercentEncoding());
                    };
                    if (sectionReads(doc, name) != expectedReads || edit(doc) != edit(whole2))
                        QFAIL(qPrintable(u"section %1, pieces of %2 bytes over %3"_s.arg(name).arg(piece).arg(
                            QString::fromLatin1(body.toPercentEncoding()))));
                }
            }
        }
    }
}

void TestProfileDocument::longHeaderLines_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("indexed"); // whether a scan in pieces indexes it, else the file is read whole
    // Rows are sized in multiples of OpenHeader::kHeld so they exceed what a scan keeps of one
    // header line.
    const qsizetype held = OpenHeader::kHeld;
    // 64 << 20 is 67,108,864 bytes of value on the header's line, which the scan must pass in time
    // linear in its length.
    QTest::newRow("one huge value after the header")
        << "[s]k=" + QByteArray(64 << 20, 'v') << QStringList{u"s"_s} << true;
    // A NUL ends the line before the far "]", so "[s]" keeps its name and [t] is still found.
    QTest::newRow("huge, then a NUL, then a ]")
        << "\n [s]" + QByteArray(3 * held, 'v') + bytes("\0]\n[t]\n") << QStringList{u"s"_s, u"t"_s} << true;
    // The name spans pieces, and text after "]" up to the CRLF is not part of it.
    QTest::newRow("a long name across pieces")
        << "[\t" + QByteArray(held / 2, 'n') + "] \x1A" + QByteArray(held / 2, 'z') + "\r\nk=v"
        << QStringList{QString(held / 2, u'n')} << true;
    // The last "]" closes the name, so the name takes in all the x's, more than the scan can
    // index.
    QTest::newRow("a ] far after the first") << "[a]" + QByteArray(2 * held, 'x') + "]\n"
                                             << QStringList{u"a]"_s + QString(2 * held, u'x')} << false;
    QTest::newRow("a name longer than is held")
        << "[" + QByteArray(2 * held, 'n') + "]" << QStringList{QString(2 * held, u'n')} << false;
}

// A header line of any length is found, by the scan in pieces in time linear in its
// bytes; one the scan cannot index makes it say so.
void TestProfileDocument::longHeaderLines()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QFETCH(bool, indexed);
    ProfileDocument inMemory(body.constData(), body.size(), BodyCodec::Utf8);
    QCOMPARE(inMemory.sectionNames(), names);

    MemorySource source(body);
    // 256 KiB pieces, so the long rows span several pieces.
    const auto doc = scanned(source, 256 * 1024, BodyCodec::Utf8);
    // A null document means the scan reported it could not index the body.
    QCOMPARE(bool(doc), indexed);
    if (doc)
        QCOMPARE(doc->sectionNames(), names);
    // The rows the scan cannot index are read whole by the file layer:
    // tst_profilesession's longHeaderLinesReadWhole.
}

void TestProfileDocument::scannedBodyThatChangedIsRefused()
{
    const QByteArray body = "[a]\nk=1\n[b]\nk=2\n[c]\nk=3\n";
    {
        // The source cannot give the bytes back.
        MemorySource source(body);
        // Seven-byte pieces; the section names come from the scan alone, before any load.
        const auto doc = scanned(source, 7, BodyCodec::Utf8);
        QCOMPARE(doc->sectionNames(), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        // From here on load returns false, so reading [b]'s lines must throw BodyChanged instead
        // of reading the 0xEE filler.
        source.failLoads = true;
        QVERIFY_THROWS_EXCEPTION(BodyChanged, (void)doc->value(u"b", u"k"));
    }
    // The source gives bytes of another version; the file's time stamps did not tell.
    for (const QByteArray &other :
         {QByteArray("[a]\nk=1\n\n[b]\nk=2[c]\nk=3\n"), QByteArray("[a]\nk=1\n[x]\nk=2\n[c]\nk=3\n"),
          QByteArray("[a]\nk=1\n[b]\nk=22[c]\nk=3\n"), QByteArray("[a]\nk=1\nk=22222222222222222\n")}) {
        // Each other body is cut or padded with LFs to the scanned body's size, so sizes match
        // while lines and headers fall elsewhere than the scan recorded.
        MemorySource source(other.left(body.size()).leftJustified(body.size(), '\n'));
        // The scan sees body, but loads serve other, so reading [b] must throw BodyChanged.
        const auto doc = scanned(source, 5, BodyCodec::Utf8, &body);
        QVERIFY_THROWS_EXCEPTION(BodyChanged, (void)doc->value(u"b", u"k"));
    }
    {
        // A save whose streamed bytes turn out to be of another version fails.
        MemorySource source(body);
        const auto doc = scanned(source, 3, BodyCodec::Utf8);
        // While the source is unchanged, the edit saves like one in memory.
        QCOMPARE(doc->writeString(u"b", u"k", u"new"), EditStatus::Ok);
        QCOMPARE(render(*doc), QByteArray("[a]\nk=1\n[b]\nk=new\n[c]\nk=3\n"));
        // changed makes unchanged return false and isUtf8 return nullopt, so the save that follows
        // must report failure.
        source.changed = true;
        QByteArray out;
        ByteArrayTarget target(out);
        QVERIFY(!doc->serialize(target));
    }
}

void TestProfileDocument::asciiSetOverTextNeedsNoCodec()
{
    // A file without a mark is UTF-8 or Windows-1252 only by a look at all of it. An
    // ASCII value set over one that is not ASCII differs from it in either codec, so
    // the set makes no such look; a value that is not ASCII still needs the codec.
    struct Case {
        QByteArray old;
        QString value;
        // The number of isUtf8 passes the write may make.
        int looks;
        QByteArray after;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", u"caf\u00E9"_s, 1, "caf\xC3\xA9"}, // control: equal, left as it is
        {"caf\xC3\xA9", u"cafe"_s, 0, "cafe"},
        {"caf\xC3\xA9", u"caf"_s, 0, "caf"},
        {"caf\xE9", u"cafe"_s, 0, "cafe"}, // Windows-1252
        {"\xC3\xA9\xC3\xA9", u"ab"_s, 0, "ab"},
        {"\x81\x8D", u"ab"_s, 0, "ab"}, // bytes Windows-1252 leaves undefined
        {"\"caf\xC3\xA9\"", u"cafe"_s, 0, "cafe"},
        {"plain", u"plain"_s, 0, "plain"},
    };
    for (const Case &c : cases) {
        // Sections before and after [s] check that only k's value changes.
        const QByteArray body = "[a]\nx=1\n[s]\nk=" + c.old + "\n[t]\nk=2\n";
        MemorySource source(body);
        // CheckUtf8 is false, so the scan defers any UTF-8 check to the source, where looks counts
        // the passes.
        const auto doc = scanned(source, 5, BodyCodec::Utf8OrWindows1252, nullptr, false);
        QVERIFY(doc);
        // Failure messages show the old bytes percent-encoded and the new value.
        const QByteArray what = c.old.toPercentEncoding() + " := " + c.value.toUtf8();
        QVERIFY2(doc->writeString(u"s", u"k", c.value) == EditStatus::Ok, what.constData());
        QVERIFY2(source.looks == c.looks, what.constData());
        QVERIFY2(render(*doc) == "[a]\nx=1\n[s]\nk=" + c.after + "\n[t]\nk=2\n", what.constData());
    }
}

QTEST_GUILESS_MAIN(TestProfileDocument)
#include "tst_profiledocument.moc"
