// Golden test: every script under tests/data/oracle runs through the probe interpreter
// on a fresh file, and its output is compared, operation by operation, with what the
// Wine profile oracle printed for the same script (NAME.out, recorded by record.sh).
//
// NAME.deviations lists the operations where we differ from Wine on purpose, one per
// line: "N | > echo line | reason", N counting the "> " lines of the output from 1.
// An unlisted difference fails, and so does a listed one that no longer occurs.
// Set KESTRANE_ORACLE_SUGGEST=1 to print unlisted differences in that form.
#include "tools/ini-probe/probeinterpreter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Block {
    QByteArray head; // "> op ..." or a "# ..." echo line
    QList<QByteArray> body; // result lines
    QList<QByteArray> shown; // our lines before normalising, for messages
};

QByteArray opOf(const QByteArray &Head)
{
    const QByteArray rest = Head.mid(2);
    const qsizetype sp = rest.indexOf(' ');
    return sp < 0 ? rest : rest.left(sp);
}

QList<Block> splitBlocks(const QByteArray &Text)
{
    QList<Block> blocks;
    const QList<QByteArray> lines = Text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &l = lines[i];
        if (i == lines.size() - 1 && l.isEmpty())
            break;
        if (l.startsWith("> ") || l.startsWith('#') || blocks.isEmpty()) {
            blocks.append({l, {}, {}});
            continue;
        }
        blocks.last().body.append(l);
        blocks.last().shown.append(l);
    }
    return blocks;
}

// The oracle's lines in our form: return values become ok/error, raw= goes, Z:\ paths
// become Unix paths.
void normaliseOracle(QList<Block> &Blocks)
{
    static const QRegularExpression kGetLine(uR"(^  ret=\d+ err=\S+ value=(.*)$)"_s);
    static const QRegularExpression kRetLine(uR"(^  ret=(-?\d+) err=\S+$)"_s);
    for (Block &b : Blocks) {
        if (b.head.startsWith("> file \"Z:"))
            b.head = "> file \"" + b.head.mid(10).replace("\\\\", "/");
        const QByteArray op = b.head.startsWith("> ") ? opOf(b.head) : QByteArray();
        const bool isWrite = op == "set" || op == "erase" || op == "rm" || op == "attr";
        QList<QByteArray> out;
        for (const QByteArray &l : std::as_const(b.body)) {
            const QString s = QString::fromLatin1(l);
            if (l.startsWith("  raw="))
                continue;
            if (const auto m = kGetLine.match(s); m.hasMatch()) {
                out.append("  value=" + m.captured(1).toLatin1());
            } else if (const auto r = kRetLine.match(s); r.hasMatch()) {
                out.append(isWrite && r.captured(1) == u"0"_s ? "  error" : "  ok");
            } else {
                out.append(l);
            }
        }
        b.body = out;
    }
}

// Our lines with the error message cut (the oracle has codes, not messages), and the
// blocks of calls the oracle runs silently (sleep, info) removed.
void normaliseOurs(QList<Block> &Blocks)
{
    QList<Block> kept;
    for (Block &b : Blocks) {
        const QByteArray op = b.head.startsWith("> ") ? opOf(b.head) : QByteArray();
        if (op == "sleep" || op == "info")
            continue;
        for (QByteArray &l : b.body) {
            if (l.startsWith("  error: "))
                l = "  error";
        }
        kept.append(b);
    }
    Blocks = kept;
}

struct Deviation {
    QByteArray head;
    QString reason;
};

QMap<int, Deviation> readDeviations(const QString &Path, QStringList &Problems)
{
    QMap<int, Deviation> result;
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly))
        return result;
    int lineNo = 0;
    while (!f.atEnd()) {
        ++lineNo;
        const QByteArray l = f.readLine().trimmed();
        if (l.isEmpty() || l.startsWith('#'))
            continue;
        const QList<QByteArray> parts = l.split('|');
        bool ok = false;
        const int n = parts.value(0).trimmed().toInt(&ok);
        if (!ok || parts.size() < 3 || parts.last().trimmed().isEmpty()) {
            Problems << u"%1:%2: expected \"N | > op ... | reason\""_s.arg(Path).arg(lineNo);
            continue;
        }
        const QByteArray head = l.mid(l.indexOf('|') + 1, l.lastIndexOf('|') - l.indexOf('|') - 1).trimmed();
        result.insert(n, {head, QString::fromUtf8(parts.last().trimmed())});
    }
    return result;
}

QString showLines(const QList<QByteArray> &Lines)
{
    QStringList out;
    for (const QByteArray &l : Lines)
        out << u"      "_s + QString::fromUtf8(l);
    return out.isEmpty() ? u"      (nothing)"_s : out.join(u'\n');
}

} // namespace

class TestProbeOracle : public QObject {
    Q_OBJECT

private slots:
    void golden_data();
    void golden();

private:
    QByteArray runProbe(const QString &ScriptPath, bool NonRoot, QTemporaryDir &Dir);
};

void TestProbeOracle::golden_data()
{
    QTest::addColumn<QString>("Script");
    const QDir data(qEnvironmentVariable("KESTRANE_TEST_DATA") + u"/oracle"_s);
    const QStringList scripts = data.entryList({u"*.txt"_s}, QDir::Files, QDir::Name);
    QVERIFY2(!scripts.isEmpty(), qPrintable(u"no scripts in "_s + data.path()));
    for (const QString &s : scripts)
        QTest::newRow(qPrintable(QFileInfo(s).completeBaseName())) << data.filePath(s);
}

QByteArray TestProbeOracle::runProbe(const QString &ScriptPath, bool NonRoot, QTemporaryDir &Dir)
{
    QFile script(ScriptPath);
    if (!script.open(QIODevice::ReadOnly))
        return {};
    const QString ini = Dir.filePath(u"test.ini"_s);
    if (NonRoot) {
        // ro-dir: a folder that exists and cannot be written to.
        QDir(Dir.path()).mkdir(u"ro-dir"_s);
        QFile::setPermissions(Dir.filePath(u"ro-dir"_s),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    if (NonRoot && ::geteuid() == 0) {
        // Root ignores read-only files: run the probe as "nobody" in a folder it owns.
        const QString copy = Dir.filePath(u"script.txt"_s);
        QFile::copy(ScriptPath, copy);
        if (::chown(QFile::encodeName(Dir.path()).constData(), 65534, 65534) != 0
            || ::chown(QFile::encodeName(copy).constData(), 65534, 65534) != 0)
            return {};
        QProcess p;
        p.start(u"setpriv"_s,
                {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, QString::fromUtf8(KESTRANE_INI_PROBE),
                 copy, ini});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit
            || p.exitCode() > 1) // 1: some line failed, as scripts of errors do
            return {};
        return p.readAllStandardOutput();
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    kestrane::probe::ProbeInterpreter probe(ini, out);
    if (probe.Run(script.readAll()) > 1) // 1: some line failed, as scripts of errors do
        return {};
    return out.data();
}

void TestProbeOracle::golden()
{
    QFETCH(QString, Script);
    const QString base = Script.chopped(4);
    const bool nonRoot = base.endsWith(u"-nonroot"_s);
    if (nonRoot && ::geteuid() == 0 && !QFileInfo::exists(QString::fromUtf8(KESTRANE_INI_PROBE)))
        QSKIP("needs the ini-probe executable to run as nobody");

    QFile oracleFile(base + u".out"_s);
    QVERIFY2(oracleFile.open(QIODevice::ReadOnly), qPrintable(oracleFile.fileName()));
    QList<Block> oracle = splitBlocks(oracleFile.readAll());
    normaliseOracle(oracle);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray output = runProbe(Script, nonRoot, dir);
    QVERIFY2(!output.isEmpty(), "the probe failed to run the script");
    QList<Block> ours = splitBlocks(output);
    normaliseOurs(ours);

    QStringList problems;
    const QMap<int, Deviation> expected = readDeviations(base + u".deviations"_s, problems);
    QStringList suggest;
    QList<int> seen;
    int opNo = 0;
    const qsizetype count = std::min(oracle.size(), ours.size());
    for (qsizetype i = 0; i < count; ++i) {
        const Block &w = oracle[i];
        const Block &o = ours[i];
        if (w.head != o.head) {
            problems << u"block %1: oracle \"%2\", probe \"%3\"; outputs no longer line up"_s.arg(i + 1).arg(
                QString::fromUtf8(w.head), QString::fromUtf8(o.head));
            break;
        }
        if (w.head.startsWith("> "))
            ++opNo;
        const bool differs = w.body != o.body;
        const auto dev = expected.constFind(opNo);
        const bool listed = w.head.startsWith("> ") && dev != expected.constEnd();
        if (listed) {
            seen << opNo;
            const bool headMatches =
                dev->head.endsWith("...") ? w.head.startsWith(dev->head.chopped(3)) : dev->head == w.head;
            if (!headMatches)
                problems << u"op %1: deviation is recorded for \"%2\" but the op is \"%3\""_s.arg(opNo).arg(
                    QString::fromUtf8(dev->head), QString::fromUtf8(w.head));
            else if (!differs)
                problems << u"op %1 %2: recorded deviation no longer occurs (%3)"_s.arg(opNo).arg(
                    QString::fromUtf8(w.head), dev->reason);
        } else if (differs) {
            problems << u"op %1 %2: differs from the oracle\n    oracle:\n%3\n    probe:\n%4"_s.arg(opNo).arg(
                QString::fromUtf8(w.head), showLines(w.body), showLines(o.shown));
            suggest << u"%1 | %2 | ?"_s.arg(opNo).arg(QString::fromUtf8(w.head));
        }
    }
    if (oracle.size() != ours.size())
        problems << u"the oracle printed %1 blocks, the probe %2"_s.arg(oracle.size()).arg(ours.size());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        if (!seen.contains(it.key()))
            problems << u"op %1: recorded deviation names no operation"_s.arg(it.key());
    }
    if (!suggest.isEmpty() && qEnvironmentVariableIsSet("KESTRANE_ORACLE_SUGGEST"))
        qInfo().noquote() << u"suggested deviations for "_s + base + u":\n"_s + suggest.join(u'\n');
    // Qt Test cuts long failure messages, so the whole list goes to the log first.
    if (!problems.isEmpty())
        qWarning().noquote() << u"\n"_s + problems.join(u'\n');
    QVERIFY2(problems.isEmpty(), qPrintable(u"%1 problem(s), listed above"_s.arg(problems.size())));
}

QTEST_GUILESS_MAIN(TestProbeOracle)
#include "tst_probe_oracle.moc"
