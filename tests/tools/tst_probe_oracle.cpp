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
    QByteArray Head;        // "> op ..." or a "# ..." echo line
    QList<QByteArray> Body; // result lines
    QList<QByteArray> Shown; // our lines before normalising, for messages
};

QByteArray opOf(const QByteArray &Head)
{
    const QByteArray Rest = Head.mid(2);
    const qsizetype Sp = Rest.indexOf(' ');
    return Sp < 0 ? Rest : Rest.left(Sp);
}

QList<Block> splitBlocks(const QByteArray &Text)
{
    QList<Block> Blocks;
    const QList<QByteArray> Lines = Text.split('\n');
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        const QByteArray &L = Lines[I];
        if (I == Lines.size() - 1 && L.isEmpty())
            break;
        if (L.startsWith("> ") || L.startsWith('#') || Blocks.isEmpty()) {
            Blocks.append({L, {}, {}});
            continue;
        }
        Blocks.last().Body.append(L);
        Blocks.last().Shown.append(L);
    }
    return Blocks;
}

// The oracle's lines in our form: return values become ok/error, raw= goes, Z:\ paths
// become Unix paths.
void normaliseOracle(QList<Block> &Blocks)
{
    static const QRegularExpression GetLine(uR"(^  ret=\d+ err=\S+ value=(.*)$)"_s);
    static const QRegularExpression RetLine(uR"(^  ret=(-?\d+) err=\S+$)"_s);
    for (Block &B : Blocks) {
        if (B.Head.startsWith("> file \"Z:"))
            B.Head = "> file \"" + B.Head.mid(10).replace("\\\\", "/");
        const QByteArray Op = B.Head.startsWith("> ") ? opOf(B.Head) : QByteArray();
        const bool IsWrite = Op == "set" || Op == "erase" || Op == "rm" || Op == "attr";
        QList<QByteArray> Out;
        for (const QByteArray &L : std::as_const(B.Body)) {
            const QString S = QString::fromLatin1(L);
            if (L.startsWith("  raw="))
                continue;
            if (const auto M = GetLine.match(S); M.hasMatch()) {
                Out.append("  value=" + M.captured(1).toLatin1());
            } else if (const auto R = RetLine.match(S); R.hasMatch()) {
                Out.append(IsWrite && R.captured(1) == u"0"_s ? "  error" : "  ok");
            } else {
                Out.append(L);
            }
        }
        B.Body = Out;
    }
}

// Our lines with the error message cut (the oracle has codes, not messages), and the
// blocks of calls the oracle runs silently (sleep, info) removed.
void normaliseOurs(QList<Block> &Blocks)
{
    QList<Block> Kept;
    for (Block &B : Blocks) {
        const QByteArray Op = B.Head.startsWith("> ") ? opOf(B.Head) : QByteArray();
        if (Op == "sleep" || Op == "info")
            continue;
        for (QByteArray &L : B.Body) {
            if (L.startsWith("  error: "))
                L = "  error";
        }
        Kept.append(B);
    }
    Blocks = Kept;
}

struct Deviation {
    QByteArray Head;
    QString Reason;
};

QMap<int, Deviation> readDeviations(const QString &Path, QStringList &Problems)
{
    QMap<int, Deviation> Result;
    QFile F(Path);
    if (!F.open(QIODevice::ReadOnly))
        return Result;
    int LineNo = 0;
    while (!F.atEnd()) {
        ++LineNo;
        const QByteArray L = F.readLine().trimmed();
        if (L.isEmpty() || L.startsWith('#'))
            continue;
        const QList<QByteArray> Parts = L.split('|');
        bool Ok = false;
        const int N = Parts.value(0).trimmed().toInt(&Ok);
        if (!Ok || Parts.size() < 3 || Parts.last().trimmed().isEmpty()) {
            Problems << u"%1:%2: expected \"N | > op ... | reason\""_s.arg(Path).arg(LineNo);
            continue;
        }
        const QByteArray Head = L.mid(L.indexOf('|') + 1, L.lastIndexOf('|') - L.indexOf('|') - 1).trimmed();
        Result.insert(N, {Head, QString::fromUtf8(Parts.last().trimmed())});
    }
    return Result;
}

QString showLines(const QList<QByteArray> &Lines)
{
    QStringList Out;
    for (const QByteArray &L : Lines)
        Out << u"      "_s + QString::fromUtf8(L);
    return Out.isEmpty() ? u"      (nothing)"_s : Out.join(u'\n');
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
    const QDir Data(qEnvironmentVariable("KESTRANE_TEST_DATA") + u"/oracle"_s);
    const QStringList Scripts = Data.entryList({u"*.txt"_s}, QDir::Files, QDir::Name);
    QVERIFY2(!Scripts.isEmpty(), qPrintable(u"no scripts in "_s + Data.path()));
    for (const QString &S : Scripts)
        QTest::newRow(qPrintable(QFileInfo(S).completeBaseName())) << Data.filePath(S);
}

QByteArray TestProbeOracle::runProbe(const QString &ScriptPath, bool NonRoot, QTemporaryDir &Dir)
{
    QFile Script(ScriptPath);
    if (!Script.open(QIODevice::ReadOnly))
        return {};
    const QString Ini = Dir.filePath(u"test.ini"_s);
    if (NonRoot) {
        // ro-dir: a folder that exists and cannot be written to.
        QDir(Dir.path()).mkdir(u"ro-dir"_s);
        QFile::setPermissions(Dir.filePath(u"ro-dir"_s),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    if (NonRoot && ::geteuid() == 0) {
        // Root ignores read-only files: run the probe as "nobody" in a folder it owns.
        const QString Copy = Dir.filePath(u"script.txt"_s);
        QFile::copy(ScriptPath, Copy);
        if (::chown(QFile::encodeName(Dir.path()).constData(), 65534, 65534) != 0
            || ::chown(QFile::encodeName(Copy).constData(), 65534, 65534) != 0)
            return {};
        QProcess P;
        P.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                               QStringLiteral(KESTRANE_INI_PROBE), Copy, Ini});
        if (!P.waitForFinished(60000) || P.exitStatus() != QProcess::NormalExit
            || P.exitCode() > 1) // 1: some line failed, as scripts of errors do
            return {};
        return P.readAllStandardOutput();
    }
    QBuffer Out;
    Out.open(QIODevice::WriteOnly);
    kestrane::probe::ProbeInterpreter Probe(Ini, Out);
    if (Probe.Run(Script.readAll()) > 1) // 1: some line failed, as scripts of errors do
        return {};
    return Out.data();
}

void TestProbeOracle::golden()
{
    QFETCH(QString, Script);
    const QString Base = Script.chopped(4);
    const bool NonRoot = Base.endsWith(u"-nonroot"_s);
    if (NonRoot && ::geteuid() == 0 && !QFileInfo::exists(QStringLiteral(KESTRANE_INI_PROBE)))
        QSKIP("needs the ini-probe executable to run as nobody");

    QFile OracleFile(Base + u".out"_s);
    QVERIFY2(OracleFile.open(QIODevice::ReadOnly), qPrintable(OracleFile.fileName()));
    QList<Block> Oracle = splitBlocks(OracleFile.readAll());
    normaliseOracle(Oracle);

    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QByteArray Output = runProbe(Script, NonRoot, Dir);
    QVERIFY2(!Output.isEmpty(), "the probe failed to run the script");
    QList<Block> Ours = splitBlocks(Output);
    normaliseOurs(Ours);

    QStringList Problems;
    const QMap<int, Deviation> Expected = readDeviations(Base + u".deviations"_s, Problems);
    QStringList Suggest;
    QList<int> Seen;
    int OpNo = 0;
    const qsizetype Count = std::min(Oracle.size(), Ours.size());
    for (qsizetype I = 0; I < Count; ++I) {
        const Block &W = Oracle[I];
        const Block &O = Ours[I];
        if (W.Head != O.Head) {
            Problems << u"block %1: oracle \"%2\", probe \"%3\"; outputs no longer line up"_s
                            .arg(I + 1).arg(QString::fromUtf8(W.Head), QString::fromUtf8(O.Head));
            break;
        }
        if (W.Head.startsWith("> "))
            ++OpNo;
        const bool Differs = W.Body != O.Body;
        const auto Dev = Expected.constFind(OpNo);
        const bool Listed = W.Head.startsWith("> ") && Dev != Expected.constEnd();
        if (Listed) {
            Seen << OpNo;
            const bool HeadMatches = Dev->Head.endsWith("...")
                ? W.Head.startsWith(Dev->Head.chopped(3))
                : Dev->Head == W.Head;
            if (!HeadMatches)
                Problems << u"op %1: deviation is recorded for \"%2\" but the op is \"%3\""_s
                                .arg(OpNo).arg(QString::fromUtf8(Dev->Head), QString::fromUtf8(W.Head));
            else if (!Differs)
                Problems << u"op %1 %2: recorded deviation no longer occurs (%3)"_s
                                .arg(OpNo).arg(QString::fromUtf8(W.Head), Dev->Reason);
        } else if (Differs) {
            Problems << u"op %1 %2: differs from the oracle\n    oracle:\n%3\n    probe:\n%4"_s
                            .arg(OpNo).arg(QString::fromUtf8(W.Head), showLines(W.Body), showLines(O.Shown));
            Suggest << u"%1 | %2 | ?"_s.arg(OpNo).arg(QString::fromUtf8(W.Head));
        }
    }
    if (Oracle.size() != Ours.size())
        Problems << u"the oracle printed %1 blocks, the probe %2"_s.arg(Oracle.size()).arg(Ours.size());
    for (auto It = Expected.constBegin(); It != Expected.constEnd(); ++It) {
        if (!Seen.contains(It.key()))
            Problems << u"op %1: recorded deviation names no operation"_s.arg(It.key());
    }
    if (!Suggest.isEmpty() && qEnvironmentVariableIsSet("KESTRANE_ORACLE_SUGGEST"))
        qInfo().noquote() << u"suggested deviations for "_s + Base + u":\n"_s + Suggest.join(u'\n');
    // Qt Test cuts long failure messages, so the whole list goes to the log first.
    if (!Problems.isEmpty())
        qWarning().noquote() << u"\n"_s + Problems.join(u'\n');
    QVERIFY2(Problems.isEmpty(), qPrintable(u"%1 problem(s), listed above"_s.arg(Problems.size())));
}

QTEST_GUILESS_MAIN(TestProbeOracle)
#include "tst_probe_oracle.moc"
