// The session as a command line uses it: the kind of each failure, a save's bytes
// shown without writing, and paths where no regular file stands.
#include "ini/session/profilefailure.h"
#include "ini/file/profilefile.h"
#include "ini/session/profilesession.h"
#include "ini/format/headerscan.h"
#include "ini/session/tinifile.h"
#include "tests/common/files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace kestrane::ini;

// Registers FailureKind so that it can serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(kestrane::ini::FailureKind)

using kestrane::testing::readFile;
using kestrane::testing::waitFor;
using kestrane::testing::writeFile;

namespace {

// The kind Call raised, or nothing when it raised none.
std::optional<FailureKind> kindOf(const std::function<void()> &Call)
{
    // Any exception other than EProfileFailure passes through and fails the test.
    try {
        Call();
    } catch (const EProfileFailure &e) {
        return e.kind();
    }
    return std::nullopt;
}

} // namespace

class TestProfileSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void failuresHaveKinds_data();
    void failuresHaveKinds();
    void writeCheckSeesTheNameNow_data();
    void writeCheckSeesTheNameNow();
    void fileTooLargeForMemory();
    void otherFilesReadEmptyOrFail();
    void previewWritesNothing_data();
    void previewWritesNothing();
    void lineEditsAreSaved();
    void namesWithBlanksReachNoOtherSection();
    void longHeaderLinesReadWhole_data();
    void longHeaderLinesReadWhole();
    void namesPastTheOffsetLimitReadWhole();

private:
    // There is one temporary folder for the whole class, made in initTestCase, so each test and
    // row must use its own file name in it.
    std::unique_ptr<QTemporaryDir> FDir;
    QString path(const QString &Name) const { return FDir->filePath(Name); }
};

void TestProfileSession::initTestCase()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    // With the variable set, the threshold is 0, so every read in this class takes the streamed
    // path.
    if (qEnvironmentVariableIsSet("KESTRANE_TEST_STREAMED"))
        setStreamingThreshold(0);
}

void TestProfileSession::failuresHaveKinds_data()
{
    // The file's bytes (nothing: no file), how to prepare it, the call, the kind.
    QTest::addColumn<QByteArray>("bytes");
    // prepare is empty, "incomplete", "readonly", "folder" or "fifo".
    QTest::addColumn<QString>("prepare");
    // The call is split on '|': a verb (set, del, get or list) followed by its section, key and
    // value.
    QTest::addColumn<QString>("call");
    QTest::addColumn<FailureKind>("kind");
    QTest::newRow("a line break in a value")
        << QByteArray("[s]\n") << QString() << u"set|s|k|a\nb"_s << FailureKind::BadText;
    QTest::newRow("a new key with =") << QByteArray("[s]\n") << QString() << u"set|s|a=b|v"_s << FailureKind::BadText;
    // A null QByteArray means no file is written before the call.
    QTest::newRow("a NUL in a section name")
        << QByteArray() << QString() << u"set|a\u0000b|k|v"_s << FailureKind::BadText;
    QTest::newRow("Windows-1252 cannot hold it")
        << QByteArray("[s]\nk=caf\xE9\n") << QString() << u"set|s|k|\u65E5"_s << FailureKind::Unencodable;
    // The explicit length of 8 keeps the NUL bytes of this UTF-16LE text, which has no byte order
    // mark. A C string would stop at the first NUL.
    QTest::newRow("UTF-16 without a mark, for a write")
        << QByteArray("[\0s\0]\0\n\0", 8) << QString() << u"set|s|k|v"_s << FailureKind::Unreadable;
    QTest::newRow("left incomplete by an interrupted save")
        << QByteArray("[s]\nk=v\n") << u"incomplete"_s << u"get|s|k"_s << FailureKind::Unreadable;
    QTest::newRow("no write permission bit")
        << QByteArray("[s]\nk=v\n") << u"readonly"_s << u"set|s|k|w"_s << FailureKind::WriteFailed;
    QTest::newRow("a folder, refused") << QByteArray() << u"folder"_s << u"list"_s << FailureKind::Unreadable;
    QTest::newRow("a FIFO, refused") << QByteArray() << u"fifo"_s << u"get|s|k"_s << FailureKind::Unreadable;
    QTest::newRow("a FIFO, for a write") << QByteArray() << u"fifo"_s << u"set|s|k|v"_s << FailureKind::Unreadable;
    QTest::newRow("a delete on a folder's place")
        << QByteArray() << u"folder"_s << u"del|s|k"_s << FailureKind::Unreadable;
}

void TestProfileSession::failuresHaveKinds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, prepare);
    QFETCH(QString, call);
    QFETCH(FailureKind, kind);
    // The file name comes from the data tag with blanks turned into underscores, for example "a
    // FIFO, refused" becomes "a_FIFO,_refused". This keeps rows apart in the shared folder.
    const QString file = path(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    if (prepare == u"folder") {
        QVERIFY(QDir().mkpath(file));
    } else if (prepare == u"fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    } else if (!bytes.isNull()) {
        QVERIFY(writeFile(file, bytes));
    }
    // Only the read bits for owner and group are left, so the write bits are gone.
    if (prepare == u"readonly")
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup));
    // The row is skipped, not failed, where the file system refuses user extended attributes.
    if (prepare == u"incomplete"
        && ::setxattr(QFile::encodeName(file).constData(), "user.kestrane.incomplete", "1", 1, 0) != 0)
        QSKIP("this file system takes no user xattrs");
    const QStringList f = call.split(u'|');
    ProfileSession session(file);
    // Refusing other files turns a folder or FIFO into a failure. Without it they read as empty,
    // as otherFilesReadEmptyOrFail shows.
    session.setRefusesOtherFiles(true);
    // The save runs after every verb, reads included. A failure thrown by the call itself stops
    // the lambda before the save.
    const auto got = kindOf([&] {
        if (f[0] == u"set")
            session.writeString(f[1], f[2], f[3]);
        else if (f[0] == u"del")
            (void)session.editKeyLine(KeyLineEdit::Delete, f[1], f[2]);
        else if (f[0] == u"get")
            (void)session.run(CallNeeds{.section = &f[1]}, [&](ProfileDocument &D) { return D.value(f[1], f[2]); });
        else
            (void)session.run(CallNeeds{}, [](ProfileDocument &D) { return D.sectionNames(); });
        session.save();
    });
    QVERIFY2(got.has_value(), "no failure raised");
    QCOMPARE(int(*got), int(kind));
    // After the failure the file must hold exactly the bytes written before the call, so nothing
    // was partly saved.
    if (!bytes.isNull())
        QCOMPARE(readFile(file), bytes);
}

// What stands at the file's name changes between the read and the first write: the
// write check and the save judge it as it is then, never as the read found it.
void TestProfileSession::writeCheckSeesTheNameNow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("after"); // the bytes then at a.ini, a link followed
    // Each row's expected bytes are read through the name, so for the link rows they are
    // other.ini's bytes.
    QTest::newRow("left alone (control)") << u""_s << false << QByteArray("[S]\nk=new\n");
    QTest::newRow("made read-only") << u"readonly"_s << true << QByteArray("[S]\nk=old\n");
    QTest::newRow("removed") << u"remove"_s << false << QByteArray("[S]\nk=new\n");
    QTest::newRow("replaced by a link") << u"link"_s << true << QByteArray("[S]\nk=other\n");
    QTest::newRow("replaced by a link to a read-only file")
        << u"link readonly"_s << true << QByteArray("[S]\nk=other\n");
}

void TestProfileSession::writeCheckSeesTheNameNow()
{
    QFETCH(QString, change);
    QFETCH(bool, refused);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString file = dir.path() + u"/a.ini"_s, other = dir.path() + u"/other.ini"_s;
    QVERIFY(writeFile(file, "[S]\nk=old\n"));
    QVERIFY(writeFile(other, "[S]\nk=other\n"));
    ProfileSession session(file);
    // The read comes first, so the session has already seen the original file when the name
    // changes under it.
    QCOMPARE(session.run(CallNeeds{}, [](ProfileDocument &D) { return D.value(u"S"_s, u"k"_s); }), u"old"_s);
    // The link's target is relative, so it resolves against a.ini's folder and points at other.ini
    // there.
    if (change.contains(u"link"_s)) {
        QCOMPARE(::unlink(QFile::encodeName(file).constData()), 0);
        QCOMPARE(::symlink("other.ini", QFile::encodeName(file).constData()), 0);
    }
    if (change == u"remove")
        QCOMPARE(::unlink(QFile::encodeName(file).constData()), 0);
    if (change.contains(u"readonly"_s))
        QCOMPARE(::chmod(QFile::encodeName(change == u"readonly" ? file : other).constData(), 0444), 0);
    const auto got = kindOf([&] {
        session.writeString(u"S"_s, u"k"_s, u"new"_s);
        session.save();
    });
    QCOMPARE(got.has_value(), refused);
    if (refused)
        QCOMPARE(int(*got), int(FailureKind::WriteFailed));
    // In the "removed" row the save makes a new a.ini holding the written value.
    QCOMPARE(readFile(file), after);
    QCOMPARE(readFile(other), QByteArray("[S]\nk=other\n"));
}

void TestProfileSession::fileTooLargeForMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("a sanitizer needs more address space than the limit this test sets");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("a sanitizer needs more address space than the limit this test sets");
#endif
#endif
    // A sparse file of 1 GiB, read by a child whose address space leaves no room for it.
    const QString file = path(u"huge.ini"_s);
    {
        QFile f(file);
        // Eight bytes are written, then the file is extended to 1 << 30 = 1,073,741,824 bytes
        // without writing the rest.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("[s]\nk=v\n") == 8 && f.resize(qint64(1) << 30));
    }
    // The read runs in a forked child so that the address space limit reaches only the child. The
    // child exits with 0 when nothing was raised, or 10 plus the kind. The parent returns that
    // code, or -1 when the child did not exit normally. _exit leaves the child without running the
    // copied test process's exit handlers.
    auto readIn = [&](rlim_t Limit) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Both the soft and the hard limit are set to Limit, so the child cannot raise them
            // again.
            if (Limit != RLIM_INFINITY) {
                const rlimit limit{Limit, Limit};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            ProfileSession session(file);
            const auto kind =
                kindOf([&] { (void)session.run(CallNeeds{}, [](ProfileDocument &D) { return D.sectionNames(); }); });
            ::_exit(kind ? 10 + int(*kind) : 0);
        }
        const int status = waitFor(pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The room the process takes now, and 256 MiB more.
    QFile statm(u"/proc/self/statm"_s);
    QVERIFY(statm.open(QIODevice::ReadOnly));
    // The first field of statm is the total program size in pages. For example, 50,000 pages of
    // 4,096 bytes is about 205 MB, and adding 256 MiB still leaves far less than the 1 GiB file
    // needs.
    const rlim_t now = rlim_t(statm.readAll().split(' ').value(0).toULongLong()) * rlim_t(::sysconf(_SC_PAGESIZE));
    QCOMPARE(readIn(now + (rlim_t(256) << 20)), 10 + int(FailureKind::TooLarge));
    // The control: without the limit the same read works.
    QCOMPARE(readIn(RLIM_INFINITY), 0);
}

void TestProfileSession::otherFilesReadEmptyOrFail()
{
    // A FIFO nobody writes to: a read that opened it for reading would wait forever.
    const QString fifo = path(u"pipe.ini"_s);
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    {
        // The stale "x" is cleared, and the read returns rather than waiting on the FIFO, which
        // has no writer.
        TIniFile ini(fifo); // the window's reads: empty, as before
        QStringList names{u"x"_s};
        ini.ReadSections(names);
        QVERIFY(names.isEmpty());
        QCOMPARE(ini.ReadString(u"s"_s, u"k"_s, u"def"_s), u"def"_s);
    }
    ProfileSession lenient(fifo);
    // The lenient default reports that a FIFO does not exist, without raising.
    QVERIFY(!lenient.fileExists());
    ProfileSession strict(fifo);
    strict.setRefusesOtherFiles(true);
    QCOMPARE(kindOf([&] { (void)strict.fileExists(); }), std::optional(FailureKind::Unreadable));
    // A missing file is no failure: it does not exist.
    ProfileSession missing(path(u"missing.ini"_s));
    missing.setRefusesOtherFiles(true);
    QVERIFY(!missing.fileExists());
    ProfileSession present(path(u"present.ini"_s));
    // The session is made before the file is written, so the existence check is made when
    // fileExists is called.
    QVERIFY(writeFile(path(u"present.ini"_s), "[s]\n"));
    QVERIFY(present.fileExists());
}

void TestProfileSession::previewWritesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("after");
    // Each row's expected bytes keep the file's line breaks, mark and encoding after deleting k
    // and writing n=é. The UTF-16LE rows are 26 bytes: a 2-byte mark plus 12 characters of 2 bytes
    // each.
    QTest::newRow("CRLF, a key deleted") << QByteArray("[s]\r\nk=1\r\nj=2\r\n")
                                         << QByteArray("[s]\r\nj=2\r\nn=\xC3\xA9\r\n");
    QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBF[s]\nk=1\nj=2\n")
                                       << QByteArray("\xEF\xBB\xBF[s]\nj=2\nn=\xC3\xA9\n");
    QTest::newRow("UTF-16 LE with a mark") << QByteArray("\xFF\xFE[\0s\0]\0\n\0k\0=\0\x31\0\n\0j\0=\0\x32\0\n\0", 26)
                                           << QByteArray("\xFF\xFE[\0s\0]\0\n\0j\0=\0\x32\0\n\0n\0=\0\xE9\0\n\0", 26);
    // A file that does not exist yet gets plain UTF-8 with LF line breaks and no mark.
    QTest::newRow("no file: the save would create it") << QByteArray() << QByteArray("[s]\nn=\xC3\xA9\n");
}

void TestProfileSession::previewWritesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, after);
    const QString file = path(u"preview.ini"_s);
    // Every row uses the same name, so any file left by an earlier row is removed first.
    QFile::remove(file);
    if (!bytes.isEmpty())
        QVERIFY(writeFile(file, bytes));
    ProfileSession session(file);
    QVERIFY(!session.isModified());
    // Before any edit, the before and after bytes both equal the file's bytes, and both are empty
    // when there is no file.
    const ProfileSession::SavePreview unchanged = session.preview();
    QCOMPARE(unchanged.before, bytes);
    QCOMPARE(unchanged.after, bytes);
    (void)session.editKeyLine(KeyLineEdit::Delete, u"s"_s, u"k"_s);
    session.writeString(u"s"_s, u"n"_s, u"\u00E9"_s);
    QVERIFY(session.isModified());
    const ProfileSession::SavePreview preview = session.preview();
    QCOMPARE(preview.before, bytes);
    QCOMPARE(preview.after, after);
    // Showing the preview must neither create the file nor change it.
    QCOMPARE(QFile::exists(file), !bytes.isEmpty());
    if (!bytes.isEmpty())
        QCOMPARE(readFile(file), bytes);
    // The control: the save writes what the preview showed.
    session.save();
    QCOMPARE(readFile(file), after);
}

void TestProfileSession::lineEditsAreSaved()
{
    const QString file = path(u"edits.ini"_s);
    QVERIFY(writeFile(file, "[s]\n  port=1\n; host = a\n[t]\nx=1\n"));
    ProfileSession session(file);
    // A comment mark goes after the indent, so "  port=1" becomes "  ;port=1".
    QCOMPARE(session.editKeyLine(KeyLineEdit::Comment, u"s"_s, u"port"_s), KeyLineResult::Done);
    // The section and key are matched regardless of case. Uncommenting removes only the ';', so
    // the blank after it stays: " host = a".
    QCOMPARE(session.editKeyLine(KeyLineEdit::Uncomment, u"S"_s, u"HOST"_s), KeyLineResult::Done);
    // The line was uncommented by the call before, so there is nothing left to do.
    QCOMPARE(session.editKeyLine(KeyLineEdit::Uncomment, u"s"_s, u"host"_s), KeyLineResult::Unchanged);
    QCOMPARE(session.editKeyLine(KeyLineEdit::Delete, u"t"_s, u"y"_s), KeyLineResult::NoKey);
    QCOMPARE(session.editKeyLine(KeyLineEdit::Delete, u"u"_s, u"x"_s), KeyLineResult::NoSection);
    // Deleting x leaves the [t] header standing with no keys under it.
    QCOMPARE(session.editKeyLine(KeyLineEdit::Delete, u"t"_s, u"x"_s), KeyLineResult::Done);
    session.save();
    QCOMPARE(readFile(file), QByteArray("[s]\n  ;port=1\n host = a\n[t]\n"));
    // Nothing to do changes nothing: no save is needed.
    ProfileSession again(file);
    QCOMPARE(again.editKeyLine(KeyLineEdit::Uncomment, u"s"_s, u"host"_s), KeyLineResult::Unchanged);
    QVERIFY(!again.isModified());
}

// As the window does it: a new section typed " s", listed, then deleted before it was
// saved; the file's own [s] must stay, read whole or streamed.
void TestProfileSession::namesWithBlanksReachNoOtherSection()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"a.ini"_s);
    const QByteArray body = "[s]\r\nk=v\r\n[t]\r\nx=1\r\n";
    const qsizetype threshold = streamingThreshold();
    // The guard puts the threshold back even when a QCOMPARE returns early from the test.
    auto restore = qScopeGuard([&] { setStreamingThreshold(threshold); });
    // The first pass never streams (threshold at the maximum), and the second always streams
    // (threshold 0).
    for (const qsizetype from : {std::numeric_limits<qsizetype>::max(), qsizetype(0)}) {
        setStreamingThreshold(from);
        // The body is written again on each pass, because the control at the end of a pass erases
        // [s].
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(body), body.size());
        file.close();
        TIniFile ini(path);
        QStringList keys{u"stale"_s}, lines{u"stale"_s};
        // The names carry a blank before or after, so they must not match [s]. The stale entries
        // must be cleared all the same.
        ini.ReadSection(u" s"_s, keys);
        ini.ReadSectionValues(u"s "_s, lines);
        QCOMPARE(keys, QStringList{});
        QCOMPARE(lines, QStringList{});
        ini.EraseSection(u" s"_s);
        ini.UpdateFile();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body); // the control below shows the erase would reach it
        file.close();
        TIniFile named(path);
        named.EraseSection(u"s"_s);
        named.UpdateFile();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[t]\r\nx=1\r\n"));
        file.close();
    }
}

// A header line the scan in pieces cannot index (tst_profiledocument's
// longHeaderLines) makes a streamed read read the file whole, with every name.
void TestProfileSession::longHeaderLinesReadWhole_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("names");
    const qsizetype held = OpenHeader::kHeld;
    // A ] far after the first one makes the name run to the last ], so it is "a]" followed by 2 ×
    // kHeld x's.
    QTest::newRow("a ] far after the first") << "[a]" + QByteArray(2 * held, 'x') + "]\n"
                                             << QStringList{u"a]"_s + QString(2 * held, u'x')};
    QTest::newRow("a name longer than is held")
        << "[" + QByteArray(2 * held, 'n') + "]" << QStringList{QString(2 * held, u'n')};
}

void TestProfileSession::longHeaderLinesReadWhole()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"long.ini"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(body), body.size());
    file.close();
    const qsizetype threshold = streamingThreshold();
    auto restore = qScopeGuard([&] { setStreamingThreshold(threshold); });
    // Threshold 0 makes this read streamed, and the guard above restores the old value.
    setStreamingThreshold(0);
    TIniFile ini(path);
    QStringList read;
    ini.ReadSections(read);
    QCOMPARE(read, names);
}

// Names past the offset limit (tst_enginestructures' namesPastTheOffsetLimit) make the
// scan in pieces give up: a file streamed is then read whole, with the same answers.
void TestProfileSession::namesPastTheOffsetLimitReadWhole()
{
    // Blanks around a header and inside its brackets are dropped, "[x]y] ;c" followed by NUL and
    // "]" gives the name "x]y", and the last header has no line break after it.
    const QByteArray body = QByteArray("[a]\nk=1\n          [ far ]\nk=2\n[a name longer than the limit]\nk=3\n"
                                       "[x]y] ;c")
        + QByteArray(1, '\0') + QByteArray("]\nk=4\n[b]\nk=5\n\t   [last one]");
    // The guard sets the limit back to the maximum when the test ends.
    const auto restore = qScopeGuard([] { setNameOffsetLimit(std::numeric_limits<qsizetype>::max()); });
    setNameOffsetLimit(8);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"names.ini"_s);
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(body) == body.size());
    }
    const qsizetype threshold = streamingThreshold();
    const auto unstream = qScopeGuard([threshold] { setStreamingThreshold(threshold); });
    setStreamingThreshold(0);
    TIniFile ini(file);
    QStringList names;
    ini.ReadSections(names);
    QCOMPARE(names.join(u'|'), u"a|far|a name longer than the limit|x]y|b|last one"_s);
    // [last one] holds no keys, so the default comes back.
    QCOMPARE(ini.ReadString(u"last one"_s, u"k"_s, u"-"_s), u"-"_s);
    QCOMPARE(ini.ReadString(u"a name longer than the limit"_s, u"k"_s, u"-"_s), u"3"_s);
}

QTEST_GUILESS_MAIN(TestProfileSession)
#include "tst_profilesession.moc"
