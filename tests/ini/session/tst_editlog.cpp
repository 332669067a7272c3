// The edit log on its own: what goes in comes out, in order, whatever the texts hold,
// across the blocks it grows by.
#include "ini/session/editlog.h"

#include <QTest>

#include <vector>

using namespace Qt::StringLiterals;
using kestrane::ini::EditAction;
using kestrane::ini::EditKind;
using kestrane::ini::EditLog;
using kestrane::ini::KeyLineEdit;

namespace {

// Short aliases for the three edit kinds, so each row below fits on one line.
constexpr EditKind kW = EditKind::Write, kE = EditKind::Erase, kL = EditKind::KeyLine;

// One edit as it is fed to the log and as it comes back from a replay. The defaulted == compares
// the kind, all three texts and the line action, so any field the log drops or alters fails the
// row. Write and Erase rows leave line at its default, and KeyLine rows leave value empty.
struct Edit {
    EditKind kind;
    QString section, ident, value;
    KeyLineEdit line = {};
    bool operator==(const Edit &) const = default;
};

// Collects the edits in the order replay hands them over. Each view is copied into a QString, so
// the vector owns its text once replay has returned.
std::vector<Edit> replayed(const EditLog &Log)
{
    std::vector<Edit> out;
    // The fifth argument, of type Copy, is taken and ignored.
    Log.replay([&](EditAction What, QStringView Section, QStringView Ident, QStringView Value, kestrane::ini::Copy) {
        // The line action comes from the EditAction alongside the kind, so an Erase or Write row
        // compares against whatever line the log reports for it.
        out.push_back({What.kind, Section.toString(), Ident.toString(), Value.toString(), What.line});
    });
    return out;
}

} // namespace

class TestEditLog : public QObject {
    Q_OBJECT

private slots:
    void roundTrips_data();
    void roundTrips();
};

void TestEditLog::roundTrips_data()
{
    QTest::addColumn<std::vector<Edit>>("Edits");

    QTest::newRow("nothing") << std::vector<Edit>{};
    QTest::newRow("writes and erases, sections changing and coming back")
        << std::vector<Edit>{{kW, u"a"_s, u"k"_s, u"v"_s},
                             {kW, u"a"_s, u"k2"_s, u""_s},
                             {kE, u"b"_s, {}, {}},
                             {kW, u"b"_s, u"k"_s, u"after erase"_s},
                             {kW, u"a"_s, u"k"_s, u"again"_s}};
    QTest::newRow("line edits among writes, each keeping only its key")
        << std::vector<Edit>{{kW, u"a"_s, u"k"_s, u"v"_s},
                             {kL, u"a"_s, u"k"_s, {}, KeyLineEdit::Delete},
                             {kL, u"a"_s, u"ké"_s, {}, KeyLineEdit::Comment},
                             {kL, u"日本"_s, u"キー"_s, {}, KeyLineEdit::Uncomment},
                             {kE, u"日本"_s, {}, {}},
                             {kW, u"日本"_s, u"k"_s, u"after"_s}};
    // Empty section and key names check that an empty text comes back as empty, and that it does
    // not merge with the section or value next to it.
    QTest::newRow("Latin-1, wide and surrogate pairs, empty names")
        << std::vector<Edit>{{kW, u"Ça"_s, u"clé"_s, u"ÿ\u00a0"_s},
                             {kW, u"日本"_s, u"キー"_s, u"値 😀"_s},
                             {kW, u""_s, u""_s, u"\u00ff\u0100"_s},
                             {kE, u"日本"_s, {}, {}}};
    // Texts whose sizes take one, two and three bytes of length, and a value longer than
    // the largest block: each lies in one block, whatever its size.
    QTest::newRow("long texts") << std::vector<Edit>{{kW, u"s"_s, QString(127, u'x'), QString(128, u'y')},
                                                     {kW, u"s"_s, QString(20000, u'é'), QString(16384, u'z')},
                                                     {kW, u"t"_s, u"k"_s, QString(3'000'000, u'界')}};
    // The section changes every 50 edits (i / 50), which gives sec0 to sec1999. Every thousandth
    // edit (i = 999, 1999, …) erases the current section, for example i = 999 erases sec19, so
    // there are 100 erases. When i is a multiple of 3 the value holds "é界", for example i = 3
    // gives "vé界3", while i = 4 gives "v4".
    std::vector<Edit> many;
    for (int i = 0; i < 100'000; ++i) {
        const QString section = u"sec"_s + QString::number(i / 50);
        if (i % 1000 == 999)
            many.push_back({kE, section, {}, {}});
        else
            many.push_back(
                {kW, section, u"key"_s + QString::number(i), (i % 3 ? u"v"_s : u"vé界"_s) + QString::number(i)});
    }
    QTest::newRow("a hundred thousand, across blocks") << many;
}

// A fresh log takes the row's edits in order. The test then checks that the count matches and that
// replay returns every edit unchanged and in the same place.
void TestEditLog::roundTrips()
{
    QFETCH(std::vector<Edit>, Edits);
    EditLog log;
    for (const Edit &e : Edits) {
        // An erase passes only the section, and a line edit passes no value. The rows give these
        // fields as empty so that the replayed edit can still compare equal.
        if (e.kind == EditKind::Erase)
            log.erase(e.section);
        else if (e.kind == EditKind::Write)
            log.write(e.section, e.ident, e.value);
        else
            log.editKeyLine(e.line, e.section, e.ident);
    }
    QCOMPARE(log.size(), qsizetype(Edits.size()));
    const std::vector<Edit> out = replayed(log);
    QCOMPARE(out.size(), Edits.size());
    // The message shows only the first 40 characters of the value, because a value in the long
    // rows runs to three million characters.
    for (size_t i = 0; i < out.size(); ++i)
        QVERIFY2(out[i] == Edits[i],
                 qPrintable(u"edit %1 came back as [%2] %3=%4"_s.arg(i).arg(out[i].section, out[i].ident,
                                                                            out[i].value.left(40))));
}

QTEST_GUILESS_MAIN(TestEditLog)
#include "tst_editlog.moc"
