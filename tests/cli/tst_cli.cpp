// kestrane-ini as a user runs it: real processes, checked by their exit code, their
// output and the bytes on disk. Faults are real: concurrent writers (crudini among them,
// with an unlocked control that must lose keys), a batch killed by SIGKILL at chosen
// system calls, a file size limit, a held lock.
#include "cli/verbs.h"
#include "ini/format/profileencoding.h"
#include "tests/common/files.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

using kestrane::testing::readFile;
using kestrane::testing::writeFile;

namespace {

// Waits grow with the build's slowness (a sanitizer build runs several times slower).
int scaled(int Millis)
{
    // The factor comes from KESTRANE_TEST_TIME_SCALE; unset or not a number reads as 0, and
    // anything below 1 counts as 1, so waits only ever grow.
    const double scale = qEnvironmentVariable("KESTRANE_TEST_TIME_SCALE").toDouble();
    // The product is truncated to an int: a scale of 2.5 turns the default 60000 ms wait into
    // 150000 ms.
    return int(Millis * (scale >= 1 ? scale : 1));
}

// A row's content that is no file at all.
const QByteArray kAbsent = "<absent>";

// What tells a file that was written from one that was left alone.
struct Stamp {
    // inode tells a file that was replaced by a new one from the same file written in place. The
    // two times, compared to the nanosecond, tell that any write happened.
    ino_t inode = 0;
    timespec modified{}, changed{};
    bool operator==(const Stamp &O) const
    {
        // All five fields must match. Two failed stats both give the all-zero stamp, so a missing
        // file compares equal to a missing file.
        return inode == O.inode && modified.tv_sec == O.modified.tv_sec && modified.tv_nsec == O.modified.tv_nsec
            && changed.tv_sec == O.changed.tv_sec && changed.tv_nsec == O.changed.tv_nsec;
    }
};

Stamp stampOf(const QString &Path)
{
    struct stat st {};
    // stat follows symbolic links, so a link's stamp is its target's. On failure, for example a
    // missing file, the default all-zero stamp is returned.
    if (::stat(QFile::encodeName(Path).constData(), &st) != 0)
        return {};
    return {st.st_ino, st.st_mtim, st.st_ctim};
}

struct Result {
    // Stays -1 when finish gives up waiting, so a comparison with any expected exit code then
    // fails.
    int code = -1;
    QByteArray out, err;
};

// A process of Program on Arguments, started with Input on its standard input.
std::unique_ptr<QProcess> start(const QString &Program, const QStringList &Arguments, const QByteArray &Input = {},
                                const QString &Folder = {})
{
    auto p = std::make_unique<QProcess>();
    // With no folder given, the process runs in the test's own working directory, where relative
    // names in arguments resolve.
    if (!Folder.isEmpty())
        p->setWorkingDirectory(Folder);
    p->start(Program, Arguments);
    // The write channel is closed even when Input is empty, so a program reading standard input to
    // its end sees end of file instead of waiting forever. A process that fails to start gets no
    // input and is left for finish to report.
    if (p->waitForStarted(scaled(10000))) {
        p->write(Input);
        p->closeWriteChannel();
    }
    return p;
}

// Waits for P to end; a process that does not end in time fails the test, saying so.
Result finish(QProcess &P, int Millis = 60000)
{
    // A process still running after the scaled wait is killed and reaped. The empty Result (code
    // -1) then fails the caller's comparison, and the warning names the command.
    if (!P.waitForFinished(scaled(Millis))) {
        P.kill();
        P.waitForFinished();
        qWarning("gave up waiting %d ms for %s %s to end", scaled(Millis), qPrintable(P.program()),
                 qPrintable(P.arguments().join(u' ')));
        return {};
    }
    // Any abnormal end is reported as 128 + 9 = 137, whatever the signal was, so a killed process
    // never passes for a clean exit. The output is read only once the process has ended.
    return {P.exitStatus() == QProcess::NormalExit ? P.exitCode() : 128 + 9, P.readAllStandardOutput(),
            P.readAllStandardError()};
}

Result cli(const QStringList &Arguments, const QByteArray &Input = {}, const QString &Folder = {})
{
    // Runs the built executable named by KESTRANE_INI_EXE with finish's default wait.
    auto p = start(QString::fromUtf8(KESTRANE_INI_EXE), Arguments, Input, Folder);
    return finish(*p);
}

// The one line a failure prints.
bool isOneErrorLine(const QByteArray &Err)
{
    // "kestrane-ini: f.ini: no such file\n" passes. An empty error stream, a missing prefix, a
    // missing final newline or a second line all fail.
    return Err.startsWith("kestrane-ini: ") && Err.endsWith('\n') && Err.count('\n') == 1;
}

// The bytes of a --diff output applied to Old: each hunk's lines taken back from their
// shown form in the header's encoding. Empty when a context or removed line does not
// match Old: the diff is then not the change that was made.
std::optional<QByteArray> applyDiff(const QByteArray &Diff, const QByteArray &Old)
{
    const QList<QByteArray> lines = Diff.split('\n');
    if (lines.size() < 3 || !lines[1].startsWith("+++ "))
        return std::nullopt;
    const QByteArray header = lines[1];
    // "(UTF-16BE" also contains "(UTF-16", so utf16 is true for both byte orders and big picks the
    // order. A header naming neither this nor Windows-1252 means UTF-8.
    const bool utf16 = header.contains("(UTF-16");
    const bool big = header.contains("(UTF-16BE");
    const bool cp1252 = header.contains("(Windows-1252");
    // Turns one shown line back into file bytes: the escapes are undone first, then the text is
    // encoded the way the header says. A shown line carries its own line end as escaped text.
    auto bytesOf = [&](const QByteArray &Shown) -> std::optional<QByteArray> {
        const QString text = QString::fromUtf8(Shown);
        QString plain;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != u'\\') {
                plain += text[i];
                continue;
            }
            // At the end of the text, e is a null QChar, so a trailing lone backslash falls to the
            // last branch and the diff is rejected.
            const QChar e = i + 1 < text.size() ? text[i + 1] : QChar();
            if (e == u'\\' || e == u'n' || e == u'r') {
                plain += e == u'\\' ? u'\\' : e == u'n' ? u'\n' : u'\r';
                // Two characters are consumed: this step and the loop's own increment.
                i += 1;
            } else if (e == u'x') {
                // Takes two hex digits after "\x", four characters in all. A pair that is not hex
                // reads as 0.
                plain += QChar(char16_t(text.mid(i + 2, 2).toUShort(nullptr, 16)));
                i += 3;
            } else if (e == u'u') {
                plain += QChar(char16_t(text.mid(i + 2, 4).toUShort(nullptr, 16)));
                i += 5;
            } else {
                return std::nullopt;
            }
        }
        // Each UTF-16 unit is split into its two bytes, high byte first for big-endian and low
        // byte first for little-endian. U+4E2D gives 4E 2D in BE and 2D 4E in LE. A surrogate pair
        // comes out as two units.
        if (utf16) {
            QByteArray out;
            for (const QChar c : plain) {
                const char16_t u = c.unicode();
                const char hi = char(u >> 8), lo = char(u & 0xFF);
                out.append(big ? hi : lo).append(big ? lo : hi);
            }
            return out;
        }
        if (!cp1252)
            return plain.toUtf8();
        return kestrane::ini::encodeText(kestrane::ini::BodyCodec::Windows1252, plain);
    };
    QByteArray out;
    // Everything in Old before this offset is already accounted for in out.
    qsizetype at = 0; // in Old
    // Only the shape of a hunk header is checked; its line numbers and counts are not used to
    // place lines.
    const QRegularExpression hunk(u"^@@ -(\\d+)(?:,(\\d+))? \\+(\\d+)(?:,(\\d+))? @@$"_s);
    // Lines of Old from At: its line ends found in the encoding, as the diff splits them.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        // Skips the empty piece that splitting leaves after the output's final newline. A real
        // diff line is never empty, since it carries its prefix character.
        if (line.isEmpty())
            continue;
        if (line.startsWith("@@")) {
            if (!hunk.match(QString::fromUtf8(line)).hasMatch())
                return std::nullopt;
            continue;
        }
        // mid(1) drops the prefix character: '+' for added, '-' for removed, ' ' for context.
        const auto bytes = bytesOf(line.mid(1));
        if (!bytes)
            return std::nullopt;
        if (line[0] == '+') {
            // Added lines go straight to out and do not move the position in Old.
            out += *bytes;
            continue;
        }
        // A context or removed line: Old must hold it here, after the lines left alone.
        const qsizetype found = Old.indexOf(*bytes, at);
        if (found < 0)
            return std::nullopt;
        out += Old.mid(at, found - at);
        // A context line is kept and a removed line is dropped; either way the position moves past
        // it.
        if (line[0] == ' ')
            out += *bytes;
        at = found + bytes->size();
    }
    // Whatever follows the last hunk is copied unchanged.
    out += Old.mid(at);
    return out;
}

} // namespace

// Each test runs the real executable in a fresh temporary folder made by init. path() names files
// inside that folder.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void init();
    void helpAndVersion();
    void verbs_data();
    void verbs();
    void realFiles_data();
    void realFiles();
    void batchChecksEveryLineFirst();
    void lockTimeout();
    void tooLargeForMemory();
    void writeFailuresLeaveTheFile();
    void savesKeepLinksAndMode();
    void largeFileKeepsEveryOtherByte();
    void diffIsTheBytesWritten_data();
    void diffIsTheBytesWritten();
    void concurrentSetsKeepEveryKey_data();
    void concurrentSetsKeepEveryKey();
    void batchKilledLeavesEachFileOldOrNew_data();
    void batchKilledLeavesEachFileOldOrNew();
    void standardInputAndOutput();
    void batchFailureNamesTheFilesSaved();
    void reasonsNeedNoLog();
    void runsTwiceInOneProcess();
    void manualBatchExampleRunsTwice();
    void argumentsThatAreNoTextAreRefused();
    void fileNamesAreTheBytesGiven();

private:
    QString path(const QString &Name) const { return FDir->filePath(Name); }
    // Replacing the folder in init deletes the previous test's folder and everything in it.
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestCli::init()
{
    // A fresh, empty folder per test and per data row lets verbs count the files left beside the
    // one it edits.
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TestCli::helpAndVersion()
{
    const Result help = cli({u"--help"_s});
    QCOMPARE(help.code, 0);
    // Each listed text, whether a verb with its first argument or an option, must appear somewhere
    // in the help output; QVERIFY2 names the text that is missing.
    for (const char *verb :
         {"get FILE", "set FILE", "del FILE", "list FILE", "dups FILE", "comment FILE", "uncomment FILE", "diff FILE1",
          "apply SNIPPET", "batch [SCRIPT]", "--dry-run", "--diff", "--format", "--unchanged-code", "--lock-timeout",
          "--inline-comments", "--with-trailing-lines", "9 the answer"})
        QVERIFY2(help.out.contains(verb), verb);
    const Result version = cli({u"--version"_s});
    QCOMPARE(version.code, 0);
    // The version line must be exact: the program's name, the build's KESTRANE_PRODUCT_VERSION
    // macro joined to it as a literal, and one newline.
    QCOMPARE(version.out, "kestrane-ini " KESTRANE_PRODUCT_VERSION "\n");
}

// "@" in the arguments stands for the file, "@2" for the second file.
void TestCli::verbs_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("after"); // empty: as before, and not written at all
    QTest::addColumn<QString>("error"); // in the one error line

    // f has a leading mark, CRLF line ends, a comment, an indented key with blanks around its
    // value, the same key again in another case, and a second section.
    const QByteArray f = "\xEF\xBB\xBF[Main]\r\n; comment\r\n  Key1 = old  \r\nkey1=second\r\n[other]\r\nx=1\r\n";
    // An empty "after" means the file must keep its bytes and must not be written at all.
    const QByteArray none;
    // Rows that give no After, Error or Second leave those empty. An empty Second means no second
    // file is written.
    auto row = [&](const char *Name, const QByteArray &Before, const QStringList &Args, int Code, const QByteArray &Out,
                   const QByteArray &After = {}, const QString &Error = {}, const QByteArray &Second = {}) {
        QTest::newRow(Name) << Before << Second << Args << Code << Out << After << Error;
    };
    // Reads.
    row("get: first copy, any case", f, {u"get"_s, u"@"_s, u"MAIN"_s, u"KEY1"_s}, 0, "old\n");
    row("get section: each line's own value in file order", f, {u"get"_s, u"@"_s, u"main"_s}, 0,
        "Key1=old\nkey1=second\n");
    // -z ends each record with a NUL byte instead of a newline. The length is given because the
    // literal holds NULs: "Key1=old\0" is 9 bytes and "key1=second\0" is 12, so 21.
    row("get -z", f, {u"-z"_s, u"get"_s, u"@"_s, u"main"_s}, 0, QByteArray("Key1=old\0key1=second\0", 21));
    // The key becomes a shell name: "2nd-key" turns into "_2nd_key", with '-' made '_' and an
    // underscore put before the leading digit. The value is single-quoted, and its own quote is
    // written as '\''.
    row("get --format=sh", "[s]\n2nd-key = it's\n", {u"--format=sh"_s, u"get"_s, u"@"_s, u"s"_s}, 0,
        "_2nd_key='it'\\''s'\n");
    row("get KEY --format=json", f, {u"--format=json"_s, u"get"_s, u"@"_s, u"other"_s, u"x"_s}, 0,
        "{\"column\":1,\"key\":\"x\",\"line\":6,\"occurrence\":1,\"section\":\"other\",\"sectionOccurrence\":1,"
        "\"value\":\"1\"}\n");
    row("get: key missing", f, {u"get"_s, u"@"_s, u"main"_s, u"nokey"_s}, 4, "", none, u"nokey"_s);
    row("get: section missing", f, {u"get"_s, u"@"_s, u"nosection"_s, u"x"_s}, 3, "", none, u"nosection"_s);
    row("get section: missing", f, {u"get"_s, u"@"_s, u"nosection"_s}, 3, "", none, u"nosection"_s);
    // "-1" after the verb is taken as the value, because options are only read before the verb.
    row("set: a value that looks like an option", "[s]\nk=v\n", {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"-1"_s}, 0, "",
        "[s]\nk=-1\n");
    row("list", f, {u"list"_s, u"@"_s}, 0, "Main\nother\n");
    row("list section", f, {u"list"_s, u"@"_s, u"main"_s}, 0, "Key1\nkey1\n");
    // Listing and erasing take a section's name as given: blanks around it name none,
    // where a key's read trims them.
    row("list section: blanks around the name", f, {u"list"_s, u"@"_s, u" main"_s}, 3, "", none, u"main"_s);
    row("get section: blanks around the name", f, {u"get"_s, u"@"_s, u"main "_s}, 3, "", none, u"main"_s);
    row("del section: blanks around the name", f, {u"del"_s, u"@"_s, u" other"_s}, 3, "", none, u"other"_s);
    // Here the section's name is trimmed, so " other " still finds [other].
    row("get: blanks around the section's name", f, {u"get"_s, u"@"_s, u" other "_s, u"x"_s}, 0, "1\n");
    row("list section: missing", f, {u"list"_s, u"@"_s, u"x"_s}, 3, "", none, u"\"x\""_s);
    row("list --format=json", f, {u"--format=json"_s, u"list"_s, u"@"_s}, 0,
        "[{\"column\":1,\"line\":1,\"occurrence\":1,\"section\":\"Main\"},"
        "{\"column\":1,\"line\":5,\"occurrence\":1,\"section\":\"other\"}]\n");
    // The tab before the key puts it at column 2. The section is reported as the argument gave it
    // ("S"), not as the file writes it.
    row("list section --format=json: the key's place", "[s]\r\n\tk = v\r\n",
        {u"--format=json"_s, u"list"_s, u"@"_s, u"S"_s}, 0,
        "[{\"column\":2,\"key\":\"k\",\"line\":2,\"occurrence\":1,\"section\":\"S\",\"sectionOccurrence\":1}]\n");
    // In d, k is repeated as "K" within [s], and [s] is repeated as [S]; "port" appears once and
    // is no duplicate.
    const QByteArray d = "[s]\nk=1\n  port = 2\nK=3\n[t]\n[S]\nk=4\n";
    row("dups: every copy of a repeated name", d, {u"dups"_s, u"@"_s}, 0,
        "section\ts\t1\t1\nkey\ts\tk\t2\t1\nkey\ts\tK\t4\t2\nsection\tS\t6\t2\n");
    // The same key in two different sections is not a duplicate.
    row("dups: none", "[s]\nk=1\n[t]\nk=2\n", {u"dups"_s, u"@"_s}, 0, "");
    row("dups --format=json", "[s]\nk=1\nk=2\n", {u"--format=json"_s, u"dups"_s, u"@"_s}, 0,
        "[{\"column\":1,\"key\":\"k\",\"kind\":\"key\",\"line\":2,\"occurrence\":1,\"section\":\"s\","
        "\"sectionOccurrence\":1},"
        "{\"column\":1,\"key\":\"k\",\"kind\":\"key\",\"line\":3,\"occurrence\":2,\"section\":\"s\","
        "\"sectionOccurrence\":1}]\n");
    // Not a file to read.
    row("get: a missing file", kAbsent, {u"get"_s, u"@"_s, u"s"_s, u"k"_s}, 5, "", none, u"f.ini"_s);
    row("list: a folder", "<folder>", {u"list"_s, u"@"_s}, 5, "", none, u"f.ini"_s);
    // ".", ".." and "./" are not placeholders. They name the test's working directory and its
    // parent, which are folders, so code 5 with "not a regular file".
    row("get: . is a folder", f, {u"get"_s, u"."_s, u"s"_s, u"k"_s}, 5, "", none, u"not a regular file"_s);
    row("set: .. is a folder", f, {u"set"_s, u".."_s, u"s"_s, u"k"_s, u"v"_s}, 5, "", none, u"not a regular file"_s);
    row("del: ./ is a folder", f, {u"del"_s, u"./"_s, u"s"_s}, 5, "", none, u"not a regular file"_s);
    // The row finishes only if the program refuses the FIFO without blocking on it; a blocked read
    // would run into finish's timeout and give -1.
    row("get: a FIFO, never waited on", "<fifo>", {u"get"_s, u"@"_s, u"s"_s, u"k"_s}, 5, "", none, u"f.ini"_s);
    row("set: a FIFO", "<fifo>", {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"v"_s}, 5, "", none, u"f.ini"_s);
    row("del: a missing file", kAbsent, {u"del"_s, u"@"_s, u"s"_s}, 5, "", none, u"f.ini"_s);
    // Sixteen bytes, given explicitly because of the NULs: UTF-16 text with no mark in front is
    // refused with code 5.
    row("set: UTF-16 without a mark", QByteArray("[\0s\0]\0\n\0k\0=\0v\0\n\0", 16),
        {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"w"_s}, 5, "", none, u"byte-order mark"_s);
    // Writes.
    row("set: the first copy, its spacing, mark and CRLF kept", f, {u"set"_s, u"@"_s, u"main"_s, u"KEY1"_s, u"new"_s},
        0, "", "\xEF\xBB\xBF[Main]\r\n; comment\r\n  Key1 = new  \r\nkey1=second\r\n[other]\r\nx=1\r\n");
    // A new key goes after the last line of its section and takes the file's CRLF line end.
    row("set: a new key takes the file's CRLF", f, {u"set"_s, u"@"_s, u"other"_s, u"y"_s, u"2"_s}, 0, "",
        "\xEF\xBB\xBF[Main]\r\n; comment\r\n  Key1 = old  \r\nkey1=second\r\n[other]\r\nx=1\r\ny=2\r\n");
    // A file created from nothing has LF line ends and no mark.
    row("set: a missing file is created", kAbsent, {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"v"_s}, 0, "", "[s]\nk=v\n");
    // Writing the same value exits 0 with the bytes and the stamp untouched.
    row("set: the same value writes nothing", f, {u"set"_s, u"@"_s, u"main"_s, u"key1"_s, u"old"_s}, 0, "");
    row("set: --unchanged-code", f, {u"--unchanged-code"_s, u"set"_s, u"@"_s, u"main"_s, u"key1"_s, u"old"_s}, 1, "");
    row("set: --unchanged-code, changed", "[s]\nk=v\n",
        {u"--unchanged-code"_s, u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"w"_s}, 0, "", "[s]\nk=w\n");
    row("set --format=json: no records", "[s]\nk=v\n", {u"--format=json"_s, u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"w"_s},
        0, "", "[s]\nk=w\n");
    // -n is the short form of --dry-run. Without --diff it prints nothing and writes nothing.
    row("set: --dry-run", f, {u"-n"_s, u"set"_s, u"@"_s, u"main"_s, u"key1"_s, u"new"_s}, 0, "");
    // A key holding '=' or beginning with ';' could not be read back as that key, so it is refused
    // as usage (2), with the error naming it.
    row("set: = in a key", f, {u"set"_s, u"@"_s, u"main"_s, u"a=b"_s, u"v"_s}, 2, "", none, u"a=b"_s);
    row("set: a key that begins with ;", f, {u"set"_s, u"@"_s, u"main"_s, u";k"_s, u"v"_s}, 2, "", none, u";k"_s);
    row("set: a line break in the value", f, {u"set"_s, u"@"_s, u"main"_s, u"k"_s, u"a\nb"_s}, 2, "", none,
        u"line break"_s);
    row("set: a line break in the section", f, {u"set"_s, u"@"_s, u"a\rb"_s, u"k"_s, u"v"_s}, 2, "", none,
        u"line break"_s);
    // The file's bytes are not UTF-8, and the new value is written in the same single-byte
    // encoding; the other section's byte stays as it was.
    row("set: Windows-1252 kept", "[s]\nk=\xE9\n[t]\nx=\x80\n", {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"\u00FC\u20AC"_s},
        0, "", "[s]\nk=\xFC\x80\n[t]\nx=\x80\n");
    // Code 6, and the error names the code point that the encoding cannot hold.
    row("set: Windows-1252 cannot hold it", "[s]\nk=\xE9\n", {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"\u0133"_s}, 6, "",
        none, u"U+0133"_s);
    // The before and after files are both 18 bytes: one two-byte unit replaces one.
    row("set: UTF-16LE", QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0v\0", 18),
        {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"\u0133"_s}, 0, "",
        QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\x33\x01", 18));
    // The file is UTF-16 big-endian, and the value read is printed as UTF-8.
    row("get: UTF-16BE", QByteArray("\xFE\xFF\0[\0s\0]\0\n\0k\0=\x01\x33", 16), {u"get"_s, u"@"_s, u"s"_s, u"k"_s}, 0,
        QByteArray("\xC4\xB3\n"));
    // A file whose last line has no line end still has none after the edit.
    row("set: UTF-8 without mark, no line end", "[s]\nk=\xC3\xA9", {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"\u4E2D"_s}, 0,
        "", "[s]\nk=\xE4\xB8\xAD");
    // Deleting a section removes its header and its entries; the mark at the start of the file
    // stays.
    row("del section", f, {u"del"_s, u"@"_s, u"main"_s}, 0, "", "\xEF\xBB\xBF[other]\r\nx=1\r\n");
    // Only the first copy's line goes; the second copy, key1=second, stays.
    row("del key: its first copy's line", f, {u"del"_s, u"@"_s, u"MAIN"_s, u"key1"_s}, 0, "",
        "\xEF\xBB\xBF[Main]\r\n; comment\r\nkey1=second\r\n[other]\r\nx=1\r\n");
    row("del key: missing", f, {u"del"_s, u"@"_s, u"main"_s, u"nokey"_s}, 4, "", none, u"nokey"_s);
    row("del key: section missing", f, {u"del"_s, u"@"_s, u"nosection"_s, u"k"_s}, 3, "", none, u"nosection"_s);
    // The mark goes after the indentation, and ';' is chosen because the file's own comment uses
    // it.
    row("comment: the file's mark before the key, indentation kept", f, {u"comment"_s, u"@"_s, u"main"_s, u"key1"_s}, 0,
        "", "\xEF\xBB\xBF[Main]\r\n; comment\r\n  ;Key1 = old  \r\nkey1=second\r\n[other]\r\nx=1\r\n");
    row("comment: # in a file whose comments use it", "# vim\n[Desktop Entry]\nTryExec=vim\n",
        {u"comment"_s, u"@"_s, u"Desktop Entry"_s, u"TryExec"_s}, 0, "", "# vim\n[Desktop Entry]\n#TryExec=vim\n");
    row("comment: key missing", f, {u"comment"_s, u"@"_s, u"main"_s, u"nokey"_s}, 4, "", none, u"nokey"_s);
    // PORT matches port. Only the comment mark is removed; the indentation and the rest of the
    // line, "; why" included, stay.
    row("uncomment: the rest of the line kept", "[s]\r\n;  port = 1 ; why\r\n",
        {u"uncomment"_s, u"@"_s, u"s"_s, u"PORT"_s}, 0, "", "[s]\r\n  port = 1 ; why\r\n");
    row("uncomment: already active", "[s]\nport=1\n;port=2\n",
        {u"--unchanged-code"_s, u"uncomment"_s, u"@"_s, u"s"_s, u"port"_s}, 1, "");
    // "; port" has no '=', so it does not count as a commented entry, and the result is 4.
    row("uncomment: no such comment", "[s]\n; port\n", {u"uncomment"_s, u"@"_s, u"s"_s, u"port"_s}, 4, "", none,
        u"port"_s);
    row("del section: missing", f, {u"del"_s, u"@"_s, u"nosection"_s}, 3, "", none, u"nosection"_s);
    // Two files.
    row("diff: the same keys", "[s]\nk = v\n", {u"diff"_s, u"@"_s, u"@2"_s}, 0, "", none, {}, "[S]\r\nK=\"v\"\r\n");
    // Tab-separated: kind, section, key, then the old and new value for a change or the one value
    // otherwise. Exit 1 means differences were found.
    row("diff: added, removed, changed", "[s]\nk=v\ngone=1\n[t]\nx=1\n", {u"diff"_s, u"@"_s, u"@2"_s}, 1,
        "changed\ts\tk\tv\tw\nremoved\ts\tgone\t1\nadded\ts\tnew\t2\nremoved\tt\tx\t1\nadded\tu\ty\t3\n", none, {},
        "[s]\nk=w\nnew=2\n[u]\ny=3\n");
    // Snippet sections match in any case. The file's "; note" is part of the old value without
    // --inline-comments, so it goes. The new [t] section is appended, its value quoted as the
    // snippet had it, with the file's " = " spacing.
    row("apply: exactly the snippet's keys", "; mine\n[s]\nk = old ; note\nkeep=1\n", {u"apply"_s, u"@2"_s, u"@"_s}, 0,
        "", "; mine\n[s]\nk = new\nkeep=1\n[t]\nq = \"  spaced  \"\n", {}, "[S]\nK=new\n[t]\nq=\"  spaced  \"\n");
    // Keys above the first header count.
    row("apply: the snippet's top-level keys", "name=val1\n[s]\nk=1\n", {u"apply"_s, u"@2"_s, u"@"_s}, 0, "",
        "name=val2\nnew=3\n[s]\nk=2\n", {}, "name=val2\nnew=3\n[s]\nk=2\n");
    // The top-level section shows as an empty field between the tabs.
    row("diff: top-level keys differ", "name=val1\n[s]\nk=1\n", {u"diff"_s, u"@"_s, u"@2"_s}, 1,
        "changed\t\tname\tval1\tCHANGED\n", none, {}, "name=CHANGED\n[s]\nk=1\n");
    // Every copy can be reached: a WireGuard file's second [Peer], a unit's ExecStart
    // after the empty line that resets it.
    const QByteArray wg = "[Interface]\nPrivateKey = a\n\n[Peer]\nPublicKey = p1\nAllowedIPs = 10.0.0.2/32\n\n"
                          "[Peer]\nPublicKey = p2\nPersistentKeepalive = 25\n";
    // wgHead is wg up to the second [Peer], the blank line before it included.
    const QByteArray wgHead = "[Interface]\nPrivateKey = a\n\n[Peer]\nPublicKey = p1\nAllowedIPs = 10.0.0.2/32\n\n";
    const QStringList second{u"--section-occurrence=2"_s};
    row("set in the second [Peer]", wg,
        second + QStringList{u"set"_s, u"@"_s, u"Peer"_s, u"PersistentKeepalive"_s, u"30"_s}, 0, "",
        wgHead + "[Peer]\nPublicKey = p2\nPersistentKeepalive = 30\n");
    // The new key goes after the second [Peer]'s last line, with that section's " = " spacing.
    row("a new key in the second [Peer], in its spacing", wg,
        second + QStringList{u"set"_s, u"@"_s, u"peer"_s, u"Endpoint"_s, u"h:51820"_s}, 0, "",
        wg + "Endpoint = h:51820\n");
    row("get, del in the second [Peer]", wg, second + QStringList{u"get"_s, u"@"_s, u"Peer"_s, u"PublicKey"_s}, 0,
        "p2\n");
    row("del the second [Peer]", wg, second + QStringList{u"del"_s, u"@"_s, u"Peer"_s}, 0, "", wgHead);
    // Only two [Peer] sections exist: code 3, and the error names "copy 3".
    row("a third [Peer] is not there", wg,
        QStringList{u"--section-occurrence=3"_s, u"set"_s, u"@"_s, u"Peer"_s, u"k"_s, u"v"_s}, 3, "", none,
        u"copy 3"_s);
    // --all reads every copy across every matching section, in file order.
    row("get --all: every copy in file order", wg, {u"--all"_s, u"get"_s, u"@"_s, u"Peer"_s, u"publickey"_s}, 0,
        "p1\np2\n");
    // occurrence counts the key's copies within one section; sectionOccurrence counts the
    // section's copies.
    row("get --all --format=json: the copy numbers", wg,
        {u"--all"_s, u"--format=json"_s, u"get"_s, u"@"_s, u"Peer"_s, u"publickey"_s}, 0,
        "[{\"key\":\"publickey\",\"occurrence\":1,\"section\":\"Peer\",\"sectionOccurrence\":1,\"value\":\"p1\"},"
        "{\"key\":\"publickey\",\"occurrence\":1,\"section\":\"Peer\",\"sectionOccurrence\":2,\"value\":\"p2\"}]\n");
    row("del --all: every copy of the key", wg, {u"--all"_s, u"del"_s, u"@"_s, u"Peer"_s, u"PublicKey"_s}, 0, "",
        "[Interface]\nPrivateKey = a\n\n[Peer]\nAllowedIPs = 10.0.0.2/32\n\n[Peer]\nPersistentKeepalive = 25\n");
    // A deleted section ends at its last entry, so the blank lines that followed each [Peer] stay
    // behind.
    row("del --all: every copy of the section", wg, {u"--all"_s, u"del"_s, u"@"_s, u"Peer"_s}, 0, "",
        "[Interface]\nPrivateKey = a\n\n\n");
    // An empty ExecStart= comes first, then the real command, so the real one is copy 2.
    const QByteArray unit = "[Service]\nExecStart=\nExecStart=/usr/bin/foo --bar\n";
    row("set the real ExecStart, after its reset", unit,
        {u"--occurrence=2"_s, u"set"_s, u"@"_s, u"Service"_s, u"ExecStart"_s, u"/usr/bin/foo --baz"_s}, 0, "",
        "[Service]\nExecStart=\nExecStart=/usr/bin/foo --baz\n");
    row("comment the second copy in the file's mark", "# unit\n" + unit,
        {u"--occurrence=2"_s, u"comment"_s, u"@"_s, u"Service"_s, u"ExecStart"_s}, 0, "",
        "# unit\n[Service]\nExecStart=\n#ExecStart=/usr/bin/foo --bar\n");
    // A missing copy of a key is code 4 and the error names "copy 3".
    row("a third ExecStart is not there", unit, {u"--occurrence=3"_s, u"get"_s, u"@"_s, u"Service"_s, u"ExecStart"_s},
        4, "", none, u"copy 3"_s);
    // --all with a verb that cannot use it is a usage error, code 2.
    row("--all with a verb that has no use for it", unit,
        {u"--all"_s, u"comment"_s, u"@"_s, u"Service"_s, u"ExecStart"_s}, 2, "", none, u"--all"_s);
    // Copies count from 1, so 0 is refused as usage.
    row("--occurrence=0 is refused", unit, {u"--occurrence=0"_s, u"get"_s, u"@"_s, u"Service"_s, u"ExecStart"_s}, 2, "",
        none, u"occurrence"_s);
    // A file without comments gets ";" unless a mark is asked for: wg takes only "#".
    row("comment: ; in a file without comments", wg, {u"comment"_s, u"@"_s, u"Interface"_s, u"PrivateKey"_s}, 0, "",
        "[Interface]\n;PrivateKey = a\n" + wg.mid(wg.indexOf("\n\n[Peer]") + 1));
    row("comment --comment-mark=#: the mark asked for", wg,
        {u"--comment-mark=#"_s, u"comment"_s, u"@"_s, u"Interface"_s, u"PrivateKey"_s}, 0, "",
        "[Interface]\n#PrivateKey = a\n" + wg.mid(wg.indexOf("\n\n[Peer]") + 1));
    row("comment --comment-mark=#: also where the comments use ;", "[s]\n; why\nk=1\n",
        {u"--comment-mark=#"_s, u"comment"_s, u"@"_s, u"s"_s, u"k"_s}, 0, "", "[s]\n; why\n#k=1\n");
    // Any mark other than '#' or ';' is a usage error.
    row("--comment-mark takes # or ; only", wg, {u"--comment-mark=//"_s, u"comment"_s, u"@"_s, u"Peer"_s, u"x"_s}, 2,
        "", none, u"comment-mark"_s);
    // Inline comments, as openssl.cnf and php.ini write them: only with the option.
    const QByteArray cnf = "[ CA ]\ndays\t= 365\t\t# how long\nmd = sha256 ; why\nurl = a#b\nnone = # empty\n";
    // Without the option, everything after "= " is the value, tabs and comment included.
    row("get: no inline comments by default (control)", cnf, {u"get"_s, u"@"_s, u"CA"_s, u"days"_s}, 0,
        "365\t\t# how long\n");
    // With the option, the value ends at the blanks before a '#' or ';'. "a#b" stays whole because
    // no blank comes before its '#', and "none = # empty" reads as empty.
    row("get --inline-comments: the value before the comment's blanks", cnf,
        {u"--inline-comments"_s, u"--format=sh"_s, u"get"_s, u"@"_s, u"CA"_s}, 0,
        "days='365'\nmd='sha256'\nurl='a#b'\nnone=''\n");
    row("get --inline-comments --format=json", cnf,
        {u"--inline-comments"_s, u"--format=json"_s, u"get"_s, u"@"_s, u"CA"_s, u"md"_s}, 0,
        "{\"column\":1,\"key\":\"md\",\"line\":3,\"occurrence\":1,\"section\":\"CA\",\"sectionOccurrence\":1,"
        "\"value\":\"sha256\"}\n");
    // Only the value is replaced; the tabs before the comment and the comment itself stay.
    row("set --inline-comments: the blanks and the comment stay", cnf,
        {u"--inline-comments"_s, u"set"_s, u"@"_s, u"CA"_s, u"days"_s, u"730"_s}, 0, "",
        "[ CA ]\ndays\t= 730\t\t# how long\nmd = sha256 ; why\nurl = a#b\nnone = # empty\n");
    // The blank after '=' belongs to the blanks before the comment, so the new value goes right
    // after '=': "none =x # empty".
    row("set --inline-comments: an empty value before a comment", cnf,
        {u"--inline-comments"_s, u"set"_s, u"@"_s, u"CA"_s, u"none"_s, u"x"_s}, 0, "",
        "[ CA ]\ndays\t= 365\t\t# how long\nmd = sha256 ; why\nurl = a#b\nnone =x # empty\n");
    row("set --inline-comments: the value read is unchanged", cnf,
        {u"--inline-comments"_s, u"--unchanged-code"_s, u"set"_s, u"@"_s, u"CA"_s, u"md"_s, u"sha256"_s}, 1, "");
    // A value beginning with '#' would read back as a comment, so it is written in double quotes.
    row("set --inline-comments: a leading mark is quoted", cnf,
        {u"--inline-comments"_s, u"set"_s, u"@"_s, u"CA"_s, u"url"_s, u"#x"_s}, 0, "",
        "[ CA ]\ndays\t= 365\t\t# how long\nmd = sha256 ; why\nurl = \"#x\"\nnone = # empty\n");
    // A value holding " ;" would be cut at that point when read with the option, so it is refused
    // as usage.
    row("set --inline-comments: a value holding \" ;\" is refused", cnf,
        {u"--inline-comments"_s, u"set"_s, u"@"_s, u"CA"_s, u"md"_s, u"a ;b"_s}, 2, "", none, u"inline-comments"_s);
    // Without the option, the whole rest of the line is the value, so the comment goes with it.
    row("set: without the option the comment is part of the value (control)", cnf,
        {u"set"_s, u"@"_s, u"CA"_s, u"days"_s, u"730"_s}, 0, "",
        "[ CA ]\ndays\t= 730\nmd = sha256 ; why\nurl = a#b\nnone = # empty\n");
    // A section erased up to the next header, as smb.conf's commented lines need.
    const QByteArray smb = "[a]\nk=1\n# about a\n;   list = root\n\n[b]\nj=2\n";
    // By default the deletion stops after the section's last entry, so the comments and the blank
    // line after it stay.
    row("del SECTION: the lines after its last entry stay (control)", smb, {u"del"_s, u"@"_s, u"a"_s}, 0, "",
        "# about a\n;   list = root\n\n[b]\nj=2\n");
    // With --with-trailing-lines, everything up to the next header goes as well.
    row("del --with-trailing-lines SECTION: up to the next header", smb,
        {u"--with-trailing-lines"_s, u"del"_s, u"@"_s, u"a"_s}, 0, "", "[b]\nj=2\n");
    // For the last section, this means everything up to the end of the file, "# end" included.
    row("del --with-trailing-lines SECTION: the last one up to the end", smb + "# end\n",
        {u"--with-trailing-lines"_s, u"del"_s, u"@"_s, u"b"_s}, 0, "", "[a]\nk=1\n# about a\n;   list = root\n\n");
    // What is written reads back.
    row("set: outer blanks are quoted", "[s]\nk=v\n", {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"  lead"_s}, 0, "",
        "[s]\nk=\"  lead\"\n");
    // A value with outer quotes of its own would lose them when read, so it is wrapped in double
    // quotes.
    row("set: outer quotes of its own are quoted", "[s]\nk=v\n", {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"'x'"_s}, 0, "",
        "[s]\nk=\"'x'\"\n");
    // The quote style already on the line is kept for the new value.
    row("set: a quoted value keeps its quotes", "[s]\nk = 'old'\n", {u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"new"_s}, 0, "",
        "[s]\nk = 'new'\n");
    // 'v' reads as v, so setting v changes nothing and --unchanged-code gives 1.
    row("set: the value a quoted line reads as writes nothing", "[s]\nk = 'v'\n",
        {u"--unchanged-code"_s, u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"v"_s}, 1, "");
    // Re-runnable scripts.
    row("del --missing-ok: a key already gone", f, {u"--missing-ok"_s, u"del"_s, u"@"_s, u"main"_s, u"nokey"_s}, 0, "");
    row("del --missing-ok: a section already gone", f, {u"--missing-ok"_s, u"del"_s, u"@"_s, u"nosection"_s}, 0, "");
    row("del --missing-ok: a missing file still is one", kAbsent, {u"--missing-ok"_s, u"del"_s, u"@"_s, u"s"_s, u"k"_s},
        5, "", none, u"no such file"_s);
    // Commenting a key that is already commented changes nothing: 1 with --unchanged-code.
    row("comment: already commented", "[s]\n;k=1\n", {u"--unchanged-code"_s, u"comment"_s, u"@"_s, u"s"_s, u"k"_s}, 1,
        "");
    // JSON records carry the fields that apply: a key named "", a place above the
    // first header.
    row("get --format=json: an empty key's name, above the first header", "=e\n[s]\n",
        {u"--format=json"_s, u"get"_s, u"@"_s, {}, {}}, 0,
        "{\"column\":1,\"key\":\"\",\"line\":1,\"occurrence\":1,\"section\":\"\",\"sectionOccurrence\":1,"
        "\"value\":\"e\"}\n");
    // Options go before the verb; "--" lets an argument look like one.
    row("an option after the verb", f, {u"get"_s, u"@"_s, u"main"_s, u"key1"_s, u"--format=json"_s}, 2, "", none,
        u"options go before the verb"_s);
    // "--" before the verb ends the options, so "--all" after it is taken as the value.
    row("-- before the verb", "[s]\nk=v\n", {u"--"_s, u"set"_s, u"@"_s, u"s"_s, u"k"_s, u"--all"_s}, 0, "",
        "[s]\nk=--all\n");
    // Errors are one line and name the file once.
    row("a line break in a missing key's name", f, {u"del"_s, u"@"_s, u"main"_s, u"multi\nchanged:"_s}, 4, "", none,
        u"multi\\nchanged:"_s);
    // The error names the first file, the one that is missing.
    row("diff: a missing file", kAbsent, {u"diff"_s, u"@"_s, u"@2"_s}, 5, "", none, u"f.ini"_s, "[s]\nk=v\n");
    // @3 stands for none.ini, which no row creates.
    row("apply: a missing snippet", "[s]\nk=v\n", {u"apply"_s, u"@3"_s, u"@"_s}, 5, "", none, u"none.ini"_s);
    // Usage.
    row("unknown verb", f, {u"frob"_s, u"@"_s}, 2, "", none, u"frob"_s);
    row("too few arguments", f, {u"set"_s, u"@"_s, u"s"_s}, 2, "", none, u"usage"_s);
    row("unknown option", f, {u"--frob"_s, u"get"_s, u"@"_s, u"s"_s}, 2, "", none, u"frob"_s);
    row("unknown format", f, {u"--format=xml"_s, u"list"_s, u"@"_s}, 2, "", none, u"xml"_s);
    row("bad lock timeout", f, {u"--lock-timeout=soon"_s, u"list"_s, u"@"_s}, 2, "", none, u"soon"_s);
    row("no verb", f, {}, 2, "", none, u"verb"_s);
}

void TestCli::verbs()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, after);
    QFETCH(QString, error);

    const QString file = path(u"f.ini"_s), file2 = path(u"g.ini"_s);
    // A folder or a FIFO stands in for the file; for these rows only the exit, the output and the
    // count of entries are checked.
    const bool special = before == "<folder>" || before == "<fifo>";
    if (before == "<folder>")
        QVERIFY(QDir().mkdir(file));
    else if (before == "<fifo>")
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0644) == 0);
    else if (before != kAbsent)
        QVERIFY(writeFile(file, before));
    if (!second.isEmpty())
        QVERIFY(writeFile(file2, second));
    // Taken before the run. An absent file gives the all-zero stamp.
    const Stamp stamp = stampOf(file);
    // "@", "@2" and "@3" become paths in the temporary folder; any other argument is passed as it
    // is.
    for (QString &a : arguments)
        a = a == u"@" ? file : a == u"@2" ? file2 : a == u"@3" ? path(u"none.ini"_s) : a;

    const Result r = cli(arguments);
    QCOMPARE(r.code, code);
    QCOMPARE(r.out, output);
    // Codes 0 and 1 must print nothing on standard error. Codes of 2 and up must print exactly one
    // line that contains the row's error text.
    if (code >= 2) {
        QVERIFY2(isOneErrorLine(r.err), r.err.constData());
        QVERIFY2(r.err.contains(error.toUtf8()), r.err.constData());
    } else {
        QCOMPARE(r.err, QByteArray());
    }
    // Only the folder or the FIFO itself may be in the temporary folder; nothing else may be left
    // beside it.
    if (special) {
        QCOMPARE(
            QDir(FDir->path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(),
            1);
        return;
    }
    // An empty "after": the file must still exist only if it did before, and must keep both its
    // bytes and its stamp, so even a rewrite with the same bytes fails.
    if (after.isEmpty()) {
        QCOMPARE(QFileInfo::exists(file), before != kAbsent);
        if (before != kAbsent) {
            QCOMPARE(readFile(file), before);
            QVERIFY2(stampOf(file) == stamp, "the file was written");
        }
    } else {
        QCOMPARE(readFile(file), after);
    }
    // Counts the regular files, hidden ones included: f.ini if it exists, plus g.ini if written. A
    // temporary save file left behind would raise the count.
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden).size(),
             qsizetype(QFileInfo::exists(file)) + qsizetype(!second.isEmpty())); // nothing left beside
}

// Files of the kinds people edit by script: one set changes its one line, a get reads
// what the owning program reads.
void TestCli::realFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("oldLine");
    QTest::addColumn<QByteArray>("newLine");

    // Only the first After= line changes. Both the section and the key are matched in any case.
    QTest::newRow("systemd unit, repeated key")
        << QByteArray("[Unit]\nDescription=Demo\nAfter=network.target\n"
                      "After=local-fs.target\n\n[Service]\n"
                      "Environment=A=1\nEnvironment=B=2\nExecStart=/bin/true\n")
        << u"unit"_s << u"after"_s << QByteArray("After=network.target\n") << QByteArray("After=NEW\n");
    // "peer" picks the first [Peer], so only its AllowedIPs changes.
    QTest::newRow("WireGuard, repeated section")
        << QByteArray("[Interface]\nPrivateKey = abc=\nListenPort = 51820\n\n[Peer]\nPublicKey = p1=\n"
                      "AllowedIPs = 10.0.0.2/32\n\n[Peer]\nPublicKey = p2=\nAllowedIPs = 10.0.0.3/32\n")
        << u"peer"_s << u"allowedips"_s << QByteArray("AllowedIPs = 10.0.0.2/32\n") << QByteArray("AllowedIPs = NEW\n");
    // The tab indentation and the CRLF ends stay on the edited line.
    QTest::newRow("php.ini, comments and indentation")
        << QByteArray("[PHP]\r\n;;;;;;;;;\r\n; About\r\n;;;;;;;;;\r\n\tengine = On\r\n"
                      "short_open_tag = Off\r\n;precision = 14\r\n\r\n[Date]\r\n;date.timezone =\r\n")
        << u"PHP"_s << u"engine"_s << QByteArray("\tengine = On\r\n") << QByteArray("\tengine = NEW\r\n");
    // "name[DE]" matches "Name[de]" only, not Name or Name[pt_BR].
    QTest::newRow("desktop entry, localized keys")
        << QByteArray("[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\nName[pt_BR]=Editor\nExec=ed %F\n")
        << u"desktop entry"_s << u"name[DE]"_s << QByteArray("Name[de]=Bearbeiter\n") << QByteArray("Name[de]=NEW\n");
    // The literal is split after "\xE7" because 'a' is a hex digit and would otherwise become part
    // of the escape.
    QTest::newRow("game settings, Windows-1252 and CRLF")
        << QByteArray("[Display]\r\nfGamma=1.0000\r\n[General]\r\nsLanguage=Fran\xE7"
                      "ais\r\nsIntro=\xAB"
                      "x\xBB\r\n")
        << u"general"_s << u"slanguage"_s
        << QByteArray("sLanguage=Fran\xE7"
                      "ais\r\n")
        << QByteArray("sLanguage=NEW\r\n");
    // The lengths are given because of the NULs: 26 bytes for the file, and 14 and 18 for the old
    // and new line.
    QTest::newRow("Windows profile, UTF-16LE")
        << QByteArray("\xFF\xFE[\0A\0]\0\r\0\n\0k\0 \0=\0 \0v\0\r\0\n\0", 26) << u"a"_s << u"K"_s
        << QByteArray("k\0 \0=\0 \0v\0\r\0\n\0", 14) << QByteArray("k\0 \0=\0 \0N\0E\0W\0\r\0\n\0", 18);
}

void TestCli::realFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QByteArray, oldLine);
    QFETCH(QByteArray, newLine);

    const QString file = path(u"real.ini"_s);
    QVERIFY(writeFile(file, content));
    // Makes sure the row's old line is really in the content before it is used to build the
    // expected bytes.
    QVERIFY(content.contains(oldLine));
    Result r = cli({u"set"_s, file, section, key, u"NEW"_s});
    QCOMPARE(r.code, 0);
    QByteArray expected = content;
    // Only the first match of the old line is swapped, so the expected file differs from the old
    // one in that line alone.
    expected.replace(content.indexOf(oldLine), oldLine.size(), newLine);
    QCOMPARE(readFile(file), expected);
    // Reading the key back shows that what was written is what the program reads.
    r = cli({u"get"_s, file, section, key});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("NEW\n"));
}

void TestCli::batchChecksEveryLineFirst()
{
    const QString a = path(u"a.ini"_s), b = path(u"b.ini"_s), c = path(u"c.ini"_s);
    const QByteArray oldA = "[s]\nk=1\n;off = 0\n", oldB = "[s]\r\nk=1\r\n[gone]\r\nx=1\r\n", oldC = "[x]\n  y=1\n";
    QVERIFY(writeFile(a, oldA));
    QVERIFY(writeFile(b, oldB));
    QVERIFY(writeFile(c, oldC));
    // The script holds a comment, a blank line, a double-quoted value with \t and \" escapes,
    // leading blanks, single-quoted words where '' joins two quoted pieces ('it''s' reads as its),
    // a CRLF line end, and S matching [s].
    const QByteArray good = "# edits\n\nset a.ini s k \"two words\\t\\\"q\\\"\"\nuncomment a.ini s OFF\n"
                            "  set 'b.ini' S new 'it''s'\ndel b.ini gone\r\ndel b.ini s k\ncomment c.ini x y\n";
    // The uncomment of OFF turns ";off = 0" into "off = 0". b.ini loses [gone] and k and gains
    // new.
    const QByteArray newA = "[s]\nk=two words\t\"q\"\noff = 0\n", newB = "[s]\r\nnew=its\r\n", newC = "[x]\n  ;y=1\n";
    const QByteArray badLine = "line " + QByteArray::number(good.count('\n') + 1);
    // A bad last line: nothing is written anywhere.
    const std::pair<QByteArray, int> bad[] = {
        {"set a.ini s k=x v\n", 2},     {"del a.ini nosection\n", 3}, {"comment c.ini x nokey\n", 4},
        {"set a.ini s k \"open\n", 2},  {"frob a.ini\n", 2},          {"set a.ini s k\n", 2},
        {"set sub/none.ini s k v\n", 8}};
    // Each bad line follows lines that are all fine. The codes: 2 for usage (a key with '=', an
    // open quote, an unknown verb, too few arguments), 3 for a missing section, 4 for a missing
    // key, 8 for a file in a missing folder. Because every line is checked first, none of the
    // three files may change.
    for (const auto &[line, code] : bad) {
        // The script comes on standard input, and the run happens in the temporary folder so the
        // relative names resolve there.
        const Result r = cli({u"batch"_s}, good + line, FDir->path());
        QVERIFY2(r.code == code, line.constData());
        QVERIFY2(isOneErrorLine(r.err), r.err.constData());
        QVERIFY2(r.err.contains(badLine), r.err.constData());
        QCOMPARE(readFile(a), oldA);
        QCOMPARE(readFile(b), oldB);
        QCOMPARE(readFile(c), oldC);
    }
    // A dry run's diffs are those of the run that writes.
    const QString script = path(u"edits.txt"_s);
    QVERIFY(writeFile(script, good));
    // A dry run with the script given as a file, not on standard input.
    const Result dry = cli({u"-n"_s, u"--diff"_s, u"batch"_s, script}, {}, FDir->path());
    QCOMPARE(dry.code, 0);
    QCOMPARE(readFile(a), oldA);
    const Result r = cli({u"--diff"_s, u"batch"_s, script}, {}, FDir->path());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, dry.out);
    // The first diff's "---" header opens the output with no newline before it, so two matches
    // here mean three diffs.
    QCOMPARE(r.out.count("\n--- "), 2); // three files, three diffs
    QCOMPARE(readFile(a), newA);
    QCOMPARE(readFile(b), newB);
    QCOMPARE(readFile(c), newC);
    // The sets again: every one is there already.
    const QByteArray sets = "set a.ini s k \"two words\\t\\\"q\\\"\"\nset b.ini s new its\n";
    // Every set already holds, so nothing changes and --unchanged-code gives 1.
    QCOMPARE(cli({u"--unchanged-code"_s, u"batch"_s}, sets, FDir->path()).code, 1);
    QCOMPARE(readFile(b), newB);
    // Edits that undo one another change nothing, and write nothing.
    const Stamp stamp = stampOf(c);
    // Uncommenting and then commenting y brings c.ini back to the same bytes: exit 1, no diff, and
    // the stamp unchanged.
    const Result undone =
        cli({u"--unchanged-code"_s, u"--diff"_s, u"batch"_s}, "uncomment c.ini x y\ncomment c.ini x y\n", FDir->path());
    QCOMPARE(undone.code, 1);
    QCOMPARE(undone.out, QByteArray());
    QVERIFY(stampOf(c) == stamp);
    QCOMPARE(readFile(c), newC);
}

void TestCli::lockTimeout()
{
    const QString file = path(u"l.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    // A child holds an OFD lock on the file until it is killed; it says on a pipe when.
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    // The child locks the whole file: a start and length of 0 run to its end and beyond. An OFD
    // lock belongs to the open file description. _exit leaves without running the parent's exit
    // handlers in the child.
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // Without the lock, the child exits without writing, and the parent's read sees end of
        // file.
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent's write end is closed first, so a child that dies without writing gives end of
    // file here instead of a read that blocks forever.
    const bool locked = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    // Kills and reaps the child on any return, including a failed check below.
    auto release = qScopeGuard([&] {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    });
    QVERIFY2(locked, "the child could not lock the file");
    QElapsedTimer timer;
    timer.start();
    // Asks to wait at most half a second for the lock; 7 means the wait ran out.
    const Result r = cli({u"--lock-timeout=0.5"_s, u"set"_s, file, u"s"_s, u"k"_s, u"w"_s});
    QCOMPARE(r.code, 7);
    QVERIFY2(isOneErrorLine(r.err), r.err.constData());
    // 400 ms leaves a margin below the 500 asked for.
    QVERIFY2(timer.elapsed() >= 400, "gave up before the time asked for");
    QCOMPARE(readFile(file), QByteArray("[s]\nk=v\n"));
    // A read takes no write lock: it does not wait.
    QCOMPARE(cli({u"get"_s, file, u"s"_s, u"k"_s}).out, QByteArray("v\n"));
    // Control: once the lock is gone the same set is written.
    release.dismiss();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Killing the holder closes its descriptor, which drops the lock, so the same set now
    // succeeds.
    QCOMPARE(cli({u"--lock-timeout=0.5"_s, u"set"_s, file, u"s"_s, u"k"_s, u"w"_s}).code, 0);
    QCOMPARE(readFile(file), QByteArray("[s]\nk=w\n"));
}

void TestCli::tooLargeForMemory()
{
#ifdef KESTRANE_SANITIZED_PROGRAM
    // Skipped in sanitizer builds.
    QSKIP("a sanitizer build needs more address space than the limit this test sets");
#endif
    const QString prlimit = QStandardPaths::findExecutable(u"prlimit"_s);
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    // A sparse file of 1 GiB, for a process whose address space leaves no room for it.
    const QString file = path(u"huge.ini"_s), small = path(u"small.ini"_s);
    {
        QFile f(file);
        // 8 bytes are written, then the file is resized to 1 << 30 bytes. The rest is a hole of
        // zeros, so the file takes almost no disk.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("[s]\nk=v\n") == 8 && f.resize(qint64(1) << 30));
    }
    QVERIFY(writeFile(small, "[s]\nk=v\n"));
    const Stamp stamp = stampOf(file);
    auto limited = [&](const QStringList &Args) {
        // prlimit runs the program with its address space capped at 512 << 20 bytes, 512 MiB, too
        // little to hold the 1 GiB file.
        auto p = start(prlimit,
                       QStringList{u"--as=%1"_s.arg(qint64(512) << 20), QString::fromUtf8(KESTRANE_INI_EXE)} + Args);
        return finish(*p);
    };
    for (const QStringList &args :
         {QStringList{u"get"_s, file, u"s"_s, u"k"_s}, QStringList{u"set"_s, file, u"s"_s, u"k"_s, u"w"_s}}) {
        const Result r = limited(args);
        // Code 9 for both the read and the write, the error naming huge.ini, and the file's stamp
        // unchanged.
        QCOMPARE(r.code, 9);
        QVERIFY2(isOneErrorLine(r.err) && r.err.contains("huge.ini"), r.err.constData());
        QVERIFY(stampOf(file) == stamp);
    }
    // Control: the same limit leaves room for a small file.
    const Result r = limited({u"set"_s, small, u"s"_s, u"k"_s, u"w"_s});
    QCOMPARE(r.code, 0);
    QCOMPARE(readFile(small), QByteArray("[s]\nk=w\n"));
}

void TestCli::writeFailuresLeaveTheFile()
{
    // About 8000 bytes, so a new copy of the file cannot be written under a 4096-byte size limit.
    const QByteArray content = "[s]\nk=" + QByteArray(8000, 'v') + "\n";
    const QString file = path(u"big.ini"_s);
    QVERIFY(writeFile(file, content));
    // A file size limit cuts the new file's write short, as a full disk does.
    const QString prlimit = QStandardPaths::findExecutable(u"prlimit"_s);
    // Without prlimit this part is skipped; the permission case below still runs.
    if (!prlimit.isEmpty()) {
        auto p =
            start(prlimit,
                  {u"--fsize=4096"_s, QString::fromUtf8(KESTRANE_INI_EXE), u"set"_s, file, u"s"_s, u"new"_s, u"v"_s});
        const Result r = finish(*p);
        QCOMPARE(r.code, 8);
        // The error line carries the system's reason for the failed write.
        QVERIFY2(isOneErrorLine(r.err) && r.err.contains("File too large"), r.err.constData());
        // The failed save leaves the original bytes as they were.
        QCOMPARE(readFile(file), content);
        // Control: without the limit the same set is written.
        QCOMPARE(cli({u"-n"_s, u"set"_s, file, u"s"_s, u"new"_s, u"v"_s}).code, 0);
    }
    // A file without write permission, in a folder without it (also for root).
    const QString shut = path(u"shut"_s);
    QVERIFY(QDir().mkdir(shut));
    QVERIFY(writeFile(shut + u"/r.ini"_s, "[s]\nk=v\n"));
    // The file becomes read-only and the folder loses its write permission.
    QVERIFY(::chmod(QFile::encodeName(shut + u"/r.ini"_s).constData(), 0444) == 0);
    QVERIFY(::chmod(QFile::encodeName(shut).constData(), 0555) == 0);
    // The folder's write permission is restored right after the run, before any check can return,
    // so the temporary folder can still be removed.
    const Result r = cli({u"set"_s, shut + u"/r.ini"_s, u"s"_s, u"k"_s, u"w"_s});
    ::chmod(QFile::encodeName(shut).constData(), 0755);
    QCOMPARE(r.code, 8);
    QVERIFY2(isOneErrorLine(r.err) && r.err.contains("r.ini"), r.err.constData());
    QCOMPARE(readFile(shut + u"/r.ini"_s), QByteArray("[s]\nk=v\n"));
}

void TestCli::savesKeepLinksAndMode()
{
    // A symbolic link: the file it leads to is edited, the link stays.
    const QString target = path(u"target.ini"_s), link = path(u"link.ini"_s), second = path(u"second.ini"_s);
    QVERIFY(writeFile(target, "[s]\nk=v\n"));
    // A mode other than the usual default, so the check below shows the save kept it.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    // On Unix this makes a symbolic link.
    QVERIFY(QFile::link(target, link));
    QCOMPARE(cli({u"set"_s, link, u"s"_s, u"k"_s, u"w"_s}).code, 0);
    // A save that put a regular file where the link was would fail here.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("[s]\nk=w\n"));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
    // The mode is read from the target after the edit; masking with 07777 drops the file-type
    // bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    // A second name (a hard link): the file is rewritten in place, both names see it.
    QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) == 0);
    // The inode comes from the stat after the first edit. Editing through the hard link must keep
    // that inode, which is why the target's name sees the new value.
    const ino_t inode = st.st_ino;
    QCOMPARE(cli({u"set"_s, second, u"s"_s, u"k"_s, u"x"_s}).code, 0);
    QCOMPARE(readFile(target), QByteArray("[s]\nk=x\n"));
    QCOMPARE(stampOf(second).inode, inode);
}

void TestCli::largeFileKeepsEveryOtherByte()
{
    // 40 MB of 10,000 sections, past the sizes some tools silently stop reading at.
    QByteArray content;
    // Room for about 42 MiB, so the string is not regrown while it is built.
    content.reserve(42 << 20);
    // Each of the 10000 sections is a comment line, a header and 46 keys of more than 80 bytes
    // each, which totals more than 40 << 20 bytes.
    for (int i = 0; i < 10000; ++i) {
        content += "; section " + QByteArray::number(i) + "\n[section_" + QByteArray::number(i) + "]\n";
        // The filler letter is 'a' + k % 26; for key45 that is 45 % 26 = 19, which gives 't'.
        for (int k = 0; k < 46; ++k)
            content += "key" + QByteArray::number(k) + " = value " + QByteArray(80, char('a' + k % 26)) + "\n";
    }
    QVERIFY(content.size() > 40 << 20);
    const QString file = path(u"large.ini"_s);
    QVERIFY(writeFile(file, content));
    // The very last section and key, named in upper case, to be matched in any case.
    const Result got = cli({u"get"_s, file, u"SECTION_9999"_s, u"KEY45"_s});
    QCOMPARE(got.code, 0);
    QCOMPARE(got.out, "value " + QByteArray(80, char('a' + 45 % 26)) + "\n");
    QCOMPARE(cli({u"set"_s, file, u"section_5000"_s, u"key7"_s, u"new"_s}).code, 0);
    const QByteArray header = "[section_5000]\n";
    // The search for "key7 = " starts at [section_5000]'s header, so it finds that section's key7.
    // With only key0 to key45 there is no key70 for it to match.
    const qsizetype at = content.indexOf("key7 = ", content.indexOf(header));
    QByteArray expected = content;
    // Replaces the line up to, but not including, its newline.
    expected.replace(at, content.indexOf('\n', at) - at, "key7 = new");
    QVERIFY(readFile(file) == expected); // not QCOMPARE: 40 MB would be printed
}

void TestCli::diffIsTheBytesWritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("edit"); // set SECTION KEY VALUE, del SECTION, or batch SCRIPT ("@": the file)
    QTest::addColumn<int>("hunks");

    QTest::newRow("BOM and CRLF") << QByteArray("\xEF\xBB\xBF[s]\r\nk = v\r\n[t]\r\nx=1\r\n")
                                  << QStringList{u"set"_s, u"s"_s, u"k"_s, u"\\w"_s} << 1;
    QTest::newRow("mixed line ends, no last one")
        << QByteArray("[s]\nk=v\r\n[t]\rx=1") << QStringList{u"set"_s, u"t"_s, u"y"_s, u"2"_s} << 1;
    QTest::newRow("Windows-1252") << QByteArray("[s]\nk=\xE9\n") << QStringList{u"set"_s, u"s"_s, u"k"_s, u"\u20AC"_s}
                                  << 1;
    QTest::newRow("UTF-16BE") << QByteArray("\xFE\xFF\0[\0s\0]\0\n\0k\0=\0v\0\n", 18)
                              << QStringList{u"set"_s, u"s"_s, u"k"_s, u"\u4E2D"_s} << 1;
    QTest::newRow("a section deleted") << QByteArray("; head\n[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n; tail\n")
                                       << QStringList{u"del"_s, u"b"_s} << 1;
    // A file that does not exist yet: the old bytes are empty.
    QTest::newRow("a new file") << kAbsent << QStringList{u"set"_s, u"s"_s, u"k"_s, u"v"_s} << 1;
    QByteArray many = "[a]\nfirst=1\n";
    for (int i = 0; i < 30; ++i)
        many += "k" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
    many += "[b]\nlast=1\n";
    QTest::newRow("edits far apart: two hunks")
        << many << QStringList{u"batch"_s, u"set @ a first 2\nset @ b last 2\n"_s} << 2;
    QTest::newRow("edits six lines apart: one hunk")
        << many << QStringList{u"batch"_s, u"set @ a k3 x\nset @ a k9 x\n"_s} << 1;
    QTest::newRow("edits eight lines apart: two hunks")
        << many << QStringList{u"batch"_s, u"set @ a k3 x\nset @ a k11 x\n"_s} << 2;
}

void TestCli::diffIsTheBytesWritten()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, edit);
    QFETCH(int, hunks);
    const QString file = path(u"d.ini"_s);
    if (content != kAbsent)
        QVERIFY(writeFile(file, content));
    // An absent file counts as empty old bytes for the comparisons and for applyDiff.
    const QByteArray old = content == kAbsent ? QByteArray() : content;
    QStringList arguments{u"--diff"_s, edit.first()};
    if (edit.first() == u"batch") {
        const QString script = path(u"script.txt"_s);
        // Each "@" becomes the file's path in single quotes, so a path with blanks stays one word.
        // The copy is made because replace changes the string it works on.
        QVERIFY(writeFile(script, QString(edit.at(1)).replace(u"@"_s, u"'%1'"_s.arg(file)).toUtf8()));
        arguments << script;
    } else {
        // The verb is already in the arguments; mid(1) adds the rest of the row's words after the
        // file.
        arguments << file << edit.mid(1);
    }
    // The dry run must write nothing, yet print the very diff the real run prints.
    const Result dry = cli(QStringList{u"--dry-run"_s} + arguments);
    QCOMPARE(dry.code, 0);
    QCOMPARE(QFileInfo::exists(file), content != kAbsent); // the dry run writes nothing
    QCOMPARE(readFile(file), old);
    const Result r = cli(arguments);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, dry.out);
    // Each hunk header follows a header or another line, so it is counted with the newline before
    // it.
    QCOMPARE(r.out.count("\n@@ "), hunks);
    const QByteArray written = readFile(file);
    QVERIFY(written != old);
    // The diff applied to the old bytes must rebuild the written file byte for byte.
    const std::optional<QByteArray> rebuilt = applyDiff(r.out, old);
    QVERIFY2(rebuilt, r.out.constData());
    QCOMPARE(*rebuilt, written);
    if (!old.isEmpty()) {
        // Control: the same diff on the old bytes with one line end changed does not
        // apply: the check sees line ends.
        QByteArray other = old;
        const qsizetype end = other.indexOf('\n');
        // Flips the first line end. For "[s]\nk", the byte before is ']', so "\n" becomes "\r\n"
        // and nothing is removed. For "...\r\n", the "\n" stays and the CR before it is removed.
        other.replace(end, 1, other.at(end - 1) == '\r' ? QByteArray("\n") : QByteArray("\r\n"));
        other.remove(end - 1, other.at(end - 1) == '\r' ? 1 : 0);
        const std::optional<QByteArray> wrong = applyDiff(r.out, other);
        // The altered old bytes must either reject the diff or rebuild something other than the
        // written file.
        QVERIFY(!wrong || *wrong != written);
    }
    // Nothing to do: no diff, nothing written (a section deleted twice is missing).
    const Stamp stamp = stampOf(file);
    const Result again = cli(arguments);
    // A second del finds no section (3); a second set or batch finds its value already there (0).
    // Either way there is no output and the stamp is unchanged.
    QCOMPARE(again.code, edit.first() == u"del" ? 3 : 0);
    QCOMPARE(again.out, QByteArray());
    QVERIFY(stampOf(file) == stamp);
}

void TestCli::concurrentSetsKeepEveryKey_data()
{
    QTest::addColumn<bool>("control");
    QTest::newRow("kestrane-ini and crudini") << false;
    QTest::newRow("control: unlocked read-modify-write loses keys") << true;
}

void TestCli::concurrentSetsKeepEveryKey()
{
    QFETCH(bool, control);
    // One crudini is started with every fifth writer (40 / 8 = 5), at w = 0, 5, ... 35, which
    // makes eight.
    constexpr int kWriters = 40, kCrudinis = 8;
    // Three rounds of the locked writers, each on a fresh file; one of the control.
    for (int round = 0; round < (control ? 1 : 3); ++round) {
        const QString file = path(u"c%1.ini"_s.arg(round));
        // The file's section is "S" while the kestrane-ini writers name "s", so all of them must
        // land in the one section.
        QVERIFY(writeFile(file, "[S]\nseed=1\n"));
        const QString crudini = QStandardPaths::findExecutable(u"crudini"_s);
        // The control: a read, a pause, a whole rewrite, with no lock.
        const QString unlocked = u"d=$(cat \"$1\"); sleep 0.05; printf '%s\\n%s=v\\n' \"$d\" \"$2\" > \"$1\""_s;
        // All processes are started before any is waited on, so their runs overlap.
        std::vector<std::unique_ptr<QProcess>> running;
        QStringList keys{u"seed"_s};
        for (int w = 0; w < kWriters; ++w) {
            const QString key = u"k"_s + QString::number(w);
            keys << key;
            if (control)
                running.push_back(start(u"/bin/sh"_s, {u"-c"_s, unlocked, u"sh"_s, file, key}));
            else
                running.push_back(start(QString::fromUtf8(KESTRANE_INI_EXE), {u"set"_s, file, u"s"_s, key, u"v"_s}));
            if (!control && !crudini.isEmpty() && w % (kWriters / kCrudinis) == 0) {
                const QString other = u"c"_s + QString::number(w);
                keys << other;
                running.push_back(start(crudini, {u"--set"_s, file, u"S"_s, other, u"v"_s}));
            }
        }
        int failed = 0;
        for (auto &p : running) {
            // Each writer gets up to 120 s. Failures are counted and reported, and checked only
            // after all have ended.
            const Result r = finish(*p, 120000);
            if (r.code != 0) {
                ++failed;
                qWarning("%s exited with %d: %s", qPrintable(p->program()), r.code, r.err.constData());
            }
        }
        const Result listed = cli({u"list"_s, file, u"s"_s});
        // Only the control may get 3, meaning no section was left at all; every other case must
        // list with 0.
        QCOMPARE(listed.code, control && listed.code == 3 ? 3 : 0); // the control may leave no section at all
        QStringList found = QString::fromUtf8(listed.out).split(u'\n', Qt::SkipEmptyParts);
        qInfo("%lld of %lld keys kept", qlonglong(found.size()), qlonglong(keys.size()));
        if (control) {
            // A control that loses no key means the test could not see lost updates, so this
            // fails.
            QVERIFY2(found.size() < keys.size(), "the control lost no key: the test cannot see the fault");
            return;
        }
        if (crudini.isEmpty())
            qWarning("crudini is not installed (scripts/install-deps.sh installs it): kestrane-ini writers only");
        QCOMPARE(failed, 0);
        found.sort();
        keys.sort();
        // Every writer must have ended with 0, and the listed names must be exactly seed, k0 to
        // k39 and, when crudini is there, c0 to c35, in any order.
        QCOMPARE(found, keys);
    }
}

void TestCli::batchKilledLeavesEachFileOldOrNew_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("when");
    // Each file's save renames once and syncs twice (the new file, the folder).
    for (int when : {1, 4, 10})
        QTest::addRow("renameat #%d", when) << u"renameat"_s << when;
    // With ten files there are ten renames and twenty syncs by that count: fsync #1 falls in the
    // first file's save, #8 in the fourth's, #19 in the last one's.
    for (int when : {1, 8, 19})
        QTest::addRow("fsync #%d", when) << u"fsync"_s << when;
}

void TestCli::batchKilledLeavesEachFileOldOrNew()
{
    QFETCH(QString, call);
    QFETCH(int, when);
    const QString strace = QStandardPaths::findExecutable(u"strace"_s);
    if (strace.isEmpty())
        QSKIP("strace is not installed (scripts/install-deps.sh installs it)");
    constexpr int kFiles = 10;
    QByteArray script;
    QList<QByteArray> olds, news;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = u"f%1.ini"_s.arg(i);
        // Each file's x value differs, so a file mixed up with another one would show.
        const QByteArray old = "[s]\r\nk=old\r\n[t]\r\nx=" + QByteArray::number(i) + "\r\n";
        QVERIFY(writeFile(path(name), old));
        olds << old;
        // The new file has k changed, plus the new key after it in [s] ("S" in the script
        // matches), with CRLF ends.
        news << "[s]\r\nk=new\r\nadded=" + QByteArray::number(i) + "\r\n[t]\r\nx=" + QByteArray::number(i) + "\r\n";
        script +=
            "set " + name.toUtf8() + " s k new\nset " + name.toUtf8() + " S added " + QByteArray::number(i) + "\n";
    }
    // strace follows child processes (-f), prints nothing (-qq -o /dev/null), and sends SIGKILL at
    // the nth call of the chosen system call. The batch reads its script from standard input in
    // the temporary folder.
    auto p = start(strace,
                   {u"-f"_s, u"-qq"_s, u"-o"_s, u"/dev/null"_s, u"-e"_s,
                    u"inject=%1:signal=SIGKILL:when=%2"_s.arg(call).arg(when), QString::fromUtf8(KESTRANE_INI_EXE),
                    u"batch"_s},
                   script, FDir->path());
    const Result r = finish(*p, 120000);
    int newer = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray now = readFile(path(u"f%1.ini"_s.arg(i)));
        // Each file must be wholly its old bytes or wholly its new bytes, never a part of one or
        // the other.
        QVERIFY2(now == olds[i] || now == news[i], now.constData());
        newer += now == news[i];
    }
    qInfo("exit %d, %d of %d files new", r.code, newer, kFiles);
    // Killed mid-way: some files new, the others old (the kill did happen).
    QVERIFY2(r.code != 0, "the batch was not killed");
    QVERIFY(newer < kFiles);
    if (call == u"renameat")
        QCOMPARE(newer, when - 1); // one save per file, in the script's order
    // A later run finishes the job.
    QCOMPARE(cli({u"batch"_s}, script, FDir->path()).code, 0);
    for (int i = 0; i < kFiles; ++i)
        QCOMPARE(readFile(path(u"f%1.ini"_s.arg(i))), news[i]);
}

void TestCli::standardInputAndOutput()
{
    // A top-level key and CRLF ends, to check that both survive the round trip through standard
    // output.
    const QByteArray in = "top=1\r\n[s]\r\nk = old\r\n";
    // An edit of "-" prints the whole edited file; a read reads it.
    Result r = cli({u"set"_s, u"-"_s, u"s"_s, u"k"_s, u"new"_s}, in);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("top=1\r\n[s]\r\nk = new\r\n"));
    r = cli({u"del"_s, u"-"_s, u"s"_s, u"nokey"_s, u"--missing-ok"_s}, in);
    // --missing-ok after the verb is a usage error, code 2.
    QCOMPARE(r.code, 2); // an option after the verb
    r = cli({u"--missing-ok"_s, u"del"_s, u"-"_s, u"s"_s, u"nokey"_s}, in);
    QCOMPARE(r.code, 0);
    // A deletion that finds nothing still prints the whole input unchanged.
    QCOMPARE(r.out, in); // unchanged, still whole
    // An empty section names the keys above the first header.
    r = cli({u"get"_s, u"-"_s, QString(), u"top"_s}, in);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("1\n"));
    r = cli({u"--diff"_s, u"set"_s, u"-"_s, u"s"_s, u"n"_s, u"2"_s}, in);
    QCOMPARE(r.code, 0);
    // The diff shows the CRLF as escaped text, and the new key takes the file's " = " spacing.
    QVERIFY2(r.out.contains("+n = 2\\r\\n"), r.out.constData());
    r = cli({u"get"_s, u"-"_s, u"s"_s, u"nokey"_s}, in);
    QCOMPARE(r.code, 4);
    // The error names "standard input" where a path would go.
    QVERIFY2(isOneErrorLine(r.err) && r.err.contains("standard input"), r.err.constData());
    // Nothing is left behind, and a batch line cannot name it.
    r = cli({u"batch"_s}, "set - s k v\n", FDir->path());
    QCOMPARE(r.code, 2);
    QCOMPARE(QDir(FDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

void TestCli::batchFailureNamesTheFilesSaved()
{
    const QString prlimit = QStandardPaths::findExecutable(u"prlimit"_s);
    if (prlimit.isEmpty())
        QSKIP("prlimit is needed to make a save fail");
    // The first file saves; the second, larger than the file size limit, cannot.
    QVERIFY(writeFile(path(u"a.ini"_s), "[s]\nk=1\n"));
    // About 8000 bytes, so b.ini cannot be saved under the 4096-byte limit while the small a.ini
    // can.
    const QByteArray big = "[s]\nk=" + QByteArray(8000, 'v') + "\n";
    QVERIFY(writeFile(path(u"b.ini"_s), big));
    auto p = start(prlimit, {u"--fsize=4096"_s, QString::fromUtf8(KESTRANE_INI_EXE), u"batch"_s},
                   "set a.ini s k 2\nset b.ini s n 3\n", FDir->path());
    const Result r = finish(*p);
    // The error names b.ini first and lists a.ini as saved before it. Unlike a bad script line, a
    // failed save comes after a.ini was already written.
    QCOMPARE(r.code, 8);
    QVERIFY2(isOneErrorLine(r.err), r.err.constData());
    QVERIFY2(r.err.startsWith("kestrane-ini: b.ini: ") && r.err.contains("saved before it: a.ini"), r.err.constData());
    QCOMPARE(readFile(path(u"a.ini"_s)), QByteArray("[s]\nk=2\n"));
    QCOMPARE(readFile(path(u"b.ini"_s)), big);
    // Control: the first file failing names none saved.
    auto q = start(prlimit, {u"--fsize=4096"_s, QString::fromUtf8(KESTRANE_INI_EXE), u"batch"_s},
                   "set b.ini s n 3\nset a.ini s k 4\n", FDir->path());
    const Result first = finish(*q);
    QCOMPARE(first.code, 8);
    QVERIFY2(!first.err.contains("saved before"), first.err.constData());
    QCOMPARE(readFile(path(u"a.ini"_s)), QByteArray("[s]\nk=2\n"));
}

void TestCli::reasonsNeedNoLog()
{
    // The reason is the engine's exception's, whatever the logging rules say.
    QVERIFY(QDir().mkdir(path(u"folder.ini"_s)));
    // No rules at all, kestrane.ini warnings off, everything off, and everything on.
    for (const QString &rules : {QString(), u"kestrane.ini.warning=false"_s, u"*=false"_s, u"*=true"_s}) {
        // env sets QT_LOGGING_RULES for the child alone, even when it is empty.
        auto p = start(u"env"_s,
                       {u"QT_LOGGING_RULES="_s + rules, QString::fromUtf8(KESTRANE_INI_EXE), u"set"_s,
                        path(u"folder.ini"_s), u"s"_s, u"k"_s, u"v"_s});
        const Result r = finish(*p);
        QCOMPARE(r.code, 5);
        // With logging on, other lines may come first; the last line must be exactly the reason,
        // naming the path.
        const QByteArray last = r.err.trimmed().split('\n').last();
        QVERIFY2(last == "kestrane-ini: " + QFile::encodeName(path(u"folder.ini"_s)) + ": not a regular file",
                 r.err.constData());
    }
}

void TestCli::runsTwiceInOneProcess()
{
    // The library's entry point keeps no state between runs: a second run, and a
    // message of another category after it, return.
    for (int i = 0; i < 2; ++i) {
        // Empty in-memory streams stand in for standard input, output and error.
        QBuffer in, out, err;
        QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && err.open(QIODevice::WriteOnly));
        kestrane::cli::Streams io{in, out, err};
        // The argument list starts with the program's name, as argv does. Each run must give 5 and
        // the same single error line.
        QCOMPARE(kestrane::cli::run({u"kestrane-ini"_s, u"get"_s, path(u"none.ini"_s), u"s"_s, u"k"_s}, io), 5);
        QCOMPARE(err.data(), "kestrane-ini: " + QFile::encodeName(path(u"none.ini"_s)) + ": no such file\n");
    }
    qDebug("a message of another category");
}

void TestCli::manualBatchExampleRunsTwice()
{
    // The manual's batch example, in a fresh folder: both runs succeed, the second
    // changes nothing.
    const QByteArray script = "# new server\nset app.ini Network Host \"example.org\"\n"
                              "set 'my settings.ini' Display Scale 2\ndel app.ini Legacy\n"
                              "comment app.ini Network Proxy\n";
    // --missing-ok lets the delete of Legacy and the comment of Proxy pass in a fresh folder.
    // --unchanged-code turns the second run into 1.
    const QStringList args{u"--unchanged-code"_s, u"--missing-ok"_s, u"batch"_s};
    QCOMPARE(cli(args, script, FDir->path()).code, 0);
    const QByteArray app = readFile(path(u"app.ini"_s)), mine = readFile(path(u"my settings.ini"_s));
    // app.ini is created holding only Host: the delete and the comment find nothing in it. The
    // quoted name with a blank creates "my settings.ini".
    QCOMPARE(app, QByteArray("[Network]\nHost=example.org\n"));
    const Result again = cli(args, script, FDir->path());
    // The second run must change nothing, print nothing on standard error, and leave both files'
    // bytes as they were.
    QCOMPARE(again.code, 1);
    QCOMPARE(again.err, QByteArray());
    QCOMPARE(readFile(path(u"app.ini"_s)), app);
    QCOMPARE(readFile(path(u"my settings.ini"_s)), mine);
}

void TestCli::argumentsThatAreNoTextAreRefused()
{
    // Bytes that are not UTF-8 as a value, section or key: refused, nothing written
    // and no other file made. Control: the same with UTF-8 bytes is written.
    QVERIFY(writeFile(path(u"f.ini"_s), "[s]\nk=v\n"));
    const QString exe = QString::fromUtf8(KESTRANE_INI_EXE);
    // The shell builds each bad argument with printf's octal escapes and runs the program passed
    // as $0, so the raw bytes reach it unchanged.
    for (const QString &call :
         {u"\"$0\" set f.ini s k \"$(printf 'a\\377b')\""_s, u"\"$0\" set f.ini \"$(printf 's\\351')\" k v"_s,
          u"\"$0\" set f.ini s \"$(printf 'k\\351')\" v"_s}) {
        auto p = start(u"sh"_s, {u"-c"_s, call, exe}, {}, FDir->path());
        const Result r = finish(*p);
        QCOMPARE(r.code, 2);
        QVERIFY2(isOneErrorLine(r.err) && r.err.contains("not UTF-8"), r.err.constData());
        QCOMPARE(readFile(path(u"f.ini"_s)), QByteArray("[s]\nk=v\n"));
        // Only f.ini may exist afterwards; no new file may have been made.
        QCOMPARE(QDir(FDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    }
    auto p = start(u"sh"_s, {u"-c"_s, u"\"$0\" set f.ini s k \"$(printf 'a\\303\\251b')\""_s, exe}, {}, FDir->path());
    QCOMPARE(finish(*p).code, 0);
    // The literal is split after the two escapes because 'b' is a hex digit and would otherwise
    // join the escape.
    QCOMPARE(readFile(path(u"f.ini"_s)),
             QByteArray("[s]\nk=a\xC3\xA9"
                        "b\n"));
}

void TestCli::fileNamesAreTheBytesGiven()
{
    // A name with a Latin-1 byte (not UTF-8) names that very file for every verb that
    // opens one. Control: the file whose name is that byte replaced with U+FFFD (the
    // name a decoding that replaces would open) is never touched.
    const QByteArray dir = QFile::encodeName(FDir->path());
    // replaced is the same name with the byte swapped for the UTF-8 form of U+FFFD.
    const QByteArray name = dir + "/caf\xE9.ini", replaced = dir + "/caf\xEF\xBF\xBD.ini";
    // These helpers open the byte path with open() directly, so the name never goes through
    // decoding. AutoCloseHandle makes the QFile close the descriptor when done.
    auto write = [](const QByteArray &Path, const QByteArray &Bytes) {
        QFile f;
        const int fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd >= 0 && f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
            && f.write(Bytes) == Bytes.size();
    };
    auto read = [](const QByteArray &Path) {
        QFile f;
        const int fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened reads as "(none)", which no case expects.
        return fd >= 0 && f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) ? f.readAll()
                                                                                        : QByteArray("(none)");
    };
    QVERIFY(write(name, "[s]\nk=v\n"));
    QVERIFY(write(replaced, "[s]\nk=other\n"));
    QVERIFY(writeFile(path(u"snippet.ini"_s), "[t]\nn=1\n"));
    const QString exe = QString::fromUtf8(KESTRANE_INI_EXE);
    // A shell snippet that prints the name with its byte, in double quotes so it stays one word.
    const QString file = u"\"$(printf 'caf\\351.ini')\""_s;
    // The cases run in order, each on the file the last one left; bytes is the file's content
    // after that call. For example comment turns k=w into ;k=w, and apply adds [t].
    const struct {
        QString call;
        int code;
        QByteArray out, bytes;
    } cases[] = {
        {u"get %1 s k"_s, 0, "v\n", "[s]\nk=v\n"},        {u"set %1 s k w"_s, 0, "", "[s]\nk=w\n"},
        {u"list %1"_s, 0, "s\n", "[s]\nk=w\n"},           {u"comment %1 s k"_s, 0, "", "[s]\n;k=w\n"},
        {u"uncomment %1 s k"_s, 0, "", "[s]\nk=w\n"},     {u"apply snippet.ini %1"_s, 0, "", "[s]\nk=w\n[t]\nn=1\n"},
        {u"diff %1 %1"_s, 0, "", "[s]\nk=w\n[t]\nn=1\n"}, {u"del %1 t"_s, 0, "", "[s]\nk=w\n"},
        {u"get %1 s nokey"_s, 4, "", "[s]\nk=w\n"},
    };
    for (const auto &c : cases) {
        // arg fills every %1, so "diff %1 %1" compares the file with itself.
        auto p = start(u"sh"_s, {u"-c"_s, u"\"$0\" "_s + c.call.arg(file), exe}, {}, FDir->path());
        const Result r = finish(*p);
        QVERIFY2(r.code == c.code, qPrintable(c.call + u": "_s + QString::fromUtf8(r.err)));
        QCOMPARE(r.out, c.out);
        QCOMPARE(read(name), c.bytes);
        // The file with the replaced name must never change.
        QCOMPARE(read(replaced), QByteArray("[s]\nk=other\n"));
    }
    // A failure, and a diff's header, name the file with its own bytes.
    auto p = start(u"sh"_s, {u"-c"_s, u"\"$0\" get \"$(printf 'caf\\351.ini')\" s nokey"_s, exe}, {}, FDir->path());
    // The error names the file with its own byte, not a replacement.
    QVERIFY(finish(*p).err.contains("caf\xE9.ini: "));
    p = start(u"sh"_s, {u"-c"_s, u"\"$0\" -n --diff set \"$(printf 'caf\\351.ini')\" s k x"_s, exe}, {}, FDir->path());
    QVERIFY(finish(*p).out.contains("--- caf\xE9.ini\t"));
    // A new file with such a name is made with those bytes.
    p = start(u"sh"_s, {u"-c"_s, u"\"$0\" set \"$(printf 'new\\377.ini')\" s k v"_s, exe}, {}, FDir->path());
    QCOMPARE(finish(*p).code, 0);
    QCOMPARE(read(dir + "/new\xFF.ini"), QByteArray("[s]\nk=v\n"));
    // And a batch script so named is read.
    QVERIFY(write(dir + "/script\xE9", "set f2.ini s k v\n"));
    p = start(u"sh"_s, {u"-c"_s, u"\"$0\" batch \"$(printf 'script\\351')\""_s, exe}, {}, FDir->path());
    QCOMPARE(finish(*p).code, 0);
    QCOMPARE(readFile(path(u"f2.ini"_s)), QByteArray("[s]\nk=v\n"));
    // Each file is removed by its raw bytes.
    for (const QByteArray &made : {name, replaced, dir + "/new\xFF.ini", dir + "/script\xE9"})
        QCOMPARE(::unlink(made.constData()), 0); // QTemporaryDir removes by decoded names
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
