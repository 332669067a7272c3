// The save journal's two calls, directly. A journal is left the way a crash leaves one:
// a child process rewrites the file and is killed by a seccomp filter at its first
// fremovexattr (the new content is synced, the journal and the mark still stand). The
// file is then set to a crafted state, and the recovery a read runs must put the old
// content back only where that state is one the interrupted rewrite could leave.
#include "ini/file/savejournal.h"
#include "tests/common/files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrane::ini::FileStatus;

using kestrane::testing::readFile;
using kestrane::testing::waitFor;
using kestrane::testing::writeFile;

namespace {

constexpr qsizetype kB = 4096;
constexpr char kMark[] = "user.kestrane.incomplete";

// Size bytes of lines that tell each block apart, Tag first in each line.
QByteArray content(char Tag, qsizetype Size)
{
    QByteArray out;
    for (int i = 0; out.size() < Size; ++i)
        out += Tag + QByteArray::number(i) + "=value of line " + QByteArray::number(i) + '\n';
    return out.left(Size);
}

bool hasMark(const QString &Path)
{
    return ::getxattr(QFile::encodeName(Path).constData(), kMark, nullptr, 0) >= 0;
}

// Kills this process at its first call of syscall Nr.
bool killAt(long Nr)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(Nr), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

class TestSaveJournal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void proof_data();
    void proof();
    void rollbackCutShortIsFinished_data();
    void rollbackCutShortIsFinished();
    void rewriteLeavesNothingBehind();
    void markWithoutJournalIsIncomplete();

private:
    QString path(const QString &Name) const { return FDir->filePath(Name); }
    QStringList journals() const { return QDir(FCache.path() + u"/kestrane"_s).entryList(QDir::Files | QDir::Hidden); }
    // Old in File, rewritten to New by a child killed before the mark comes off.
    bool leaveJournal(const QString &File, const QByteArray &Old, const QByteArray &New);

    QTemporaryDir FCache;
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestSaveJournal::initTestCase()
{
    QVERIFY(FCache.isValid());
    QVERIFY(QFile::setPermissions(FCache.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ::setenv("XDG_CACHE_HOME", QFile::encodeName(FCache.path()).constData(), 1);
}

void TestSaveJournal::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TestSaveJournal::cleanup()
{
    QCOMPARE(journals(), QStringList());
    FDir.reset();
}

bool TestSaveJournal::leaveJournal(const QString &File, const QByteArray &Old, const QByteArray &New)
{
    if (!writeFile(File, Old))
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(QFile::encodeName(File).constData(), O_RDWR);
        if (fd < 0 || !killAt(SYS_fremovexattr))
            ::_exit(2);
        (void)kestrane::ini::rewriteBehindJournal(fd, File, Old, New);
        ::_exit(0);
    }
    const int status = waitFor(pid);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGSYS) {
        qWarning("the rewrite was not killed at fremovexattr (status %d)", status);
        return false;
    }
    return readFile(File) == New && journals().size() == 1 && hasMark(File);
}

void TestSaveJournal::proof_data()
{
    // The old and new contents: growing (3 blocks and a bit to 5 and a bit) or
    // shrinking (5 and a bit to 2 and a bit), so that block ends fall inside lines.
    QTest::addColumn<qsizetype>("oldSize");
    QTest::addColumn<qsizetype>("newSize");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("restored"); // else left exactly as crafted
    QTest::addColumn<QString>("logged");
    const QString rolledBack = u"rolled back"_s, changed = u"changed since an interrupted save"_s;
    const qsizetype small = 2 * kB + 300, mid = 3 * kB + 100, large = 5 * kB + 50;
    QTest::newRow("old") << mid << large << u"old"_s << true << QString();
    QTest::newRow("new") << mid << large << u"new"_s << false << QString();
    for (int k : {0, 1, 2, 3, 4}) // the rewrite in order stopped after k blocks
        QTest::addRow("grown, %d blocks new", k) << mid << large << u"prefix %1"_s.arg(k) << true << rolledBack;
    QTest::newRow("shrunk, 1 block new") << large << small << u"prefix 1"_s << true << rolledBack;
    QTest::newRow("shrunk, written, not truncated") << large << small << u"untruncated"_s << true << rolledBack;
    QTest::newRow("shrunk, truncated, blocks not yet written")
        << large << small << u"truncated old"_s << true << rolledBack;
    // Cut short while an earlier recovery put the old content back.
    QTest::newRow("grown, put back, not yet truncated") << mid << large << u"put back grown"_s << true << rolledBack;
    // A size between the two with old bytes: only a rollback leaves it, and none ran
    // (another program appended what the save had cut off).
    QTest::newRow("shrunk, a size between, no rollback") << large << small << u"put back shrunk"_s << false << changed;
    QTest::newRow("shrunk, then appended to") << large << small << u"appended"_s << false << changed;
    QTest::newRow("blocks 0 and 2 new, 1 and 3 old") << mid << large << u"blockwise"_s << true << rolledBack;
    // A power cut tears a block at its sectors: any mix of old and new sectors.
    QTest::newRow("grown, blocks torn at sectors") << mid << large << u"sectorwise"_s << true << rolledBack;
    QTest::newRow("shrunk, blocks torn at sectors") << large << small << u"sectorwise"_s << true << rolledBack;
    QTest::newRow("grown, sectors torn, one byte changed") << mid << large << u"sectorwise, byte"_s << false << changed;
    // The save takes its mark off only once the new content is synced: a torn file
    // without it was changed by someone else.
    QTest::newRow("blocks 0 and 2 new, mark taken off") << mid << large << u"blockwise unmarked"_s << false << changed;
    QTest::newRow("new, one byte changed") << mid << large << u"new, byte"_s << false << changed;
    QTest::newRow("old, one byte changed") << mid << large << u"old, byte"_s << false << changed;
    QTest::newRow("2 blocks new, one byte changed") << mid << large << u"prefix 2, byte"_s << false << changed;
    QTest::newRow("shrunk, untruncated, one old byte changed")
        << large << small << u"untruncated, byte"_s << false << changed;
    QTest::newRow("grown, not zeros past the old end") << mid << large << u"not zeros"_s << false << changed;
    QTest::newRow("grown, a size no rewrite leaves") << mid << large << u"odd size"_s << false << changed;
    QTest::newRow("longer than both") << mid << large << u"longer"_s << false << changed;
    QTest::newRow("another file (an inode used again)") << mid << large << u"unrelated"_s << false << changed;
    QTest::newRow("journal header damaged")
        << mid << large << u"damaged header"_s << false << u"the save journal is damaged"_s;
    QTest::newRow("journal's old bytes damaged")
        << mid << large << u"damaged old"_s << false << u"the old bytes in the save journal are damaged"_s;
}

void TestSaveJournal::proof()
{
    QFETCH(qsizetype, oldSize);
    QFETCH(qsizetype, newSize);
    QFETCH(QString, state);
    QFETCH(bool, restored);
    QFETCH(QString, logged);
    const QByteArray old = content('o', oldSize), fresh = content('n', newSize);
    const QString file = path(u"f.ini"_s);
    QVERIFY(leaveJournal(file, old, fresh));

    // The rewrite stopped after Blocks blocks: a file that grows has its new size (and
    // zeros past the old end) before the first byte is written.
    auto prefix = [&](int Blocks) {
        QByteArray out = fresh.left(Blocks * kB);
        out += old.mid(out.size());
        if (fresh.size() > old.size())
            out += QByteArray(fresh.size() - out.size(), '\0');
        return out;
    };
    auto flip = [](QByteArray Bytes, qsizetype At) {
        Bytes[At] = char(Bytes[At] ^ 0x20);
        return Bytes;
    };
    const bool byte = state.endsWith(u", byte"_s);
    if (byte)
        state.chop(6);
    QByteArray crafted;
    if (state == u"old")
        crafted = old;
    else if (state == u"new")
        crafted = fresh;
    else if (state.startsWith(u"prefix "))
        crafted = prefix(state.mid(7, 1).toInt());
    else if (state == u"put back grown")
        crafted = old + QByteArray(4 * kB - old.size(), '\0') + fresh.mid(4 * kB);
    else if (state == u"put back shrunk")
        crafted = old.left(fresh.size() + kB + 10);
    else if (state == u"appended")
        crafted = fresh + "[more]\nk=appended\n";
    else if (state == u"not zeros")
        crafted = old + QByteArray(fresh.size() - old.size(), 'x');
    else if (state == u"untruncated")
        crafted = fresh + old.mid(fresh.size());
    else if (state == u"truncated old")
        crafted = old.left(fresh.size());
    else if (state == u"sectorwise") {
        // Sectors 1, 2 and 5 of each block new, the rest old (or zeros past the old end).
        crafted = fresh;
        for (qsizetype at = 0; at < crafted.size(); at += 512)
            if (const qsizetype s = (at / 512) % 8; s != 1 && s != 2 && s != 5)
                for (qsizetype i = at; i < std::min(at + 512, crafted.size()); ++i)
                    crafted[i] = i < old.size() ? old[i] : '\0';
    } else if (state.startsWith(u"blockwise"))
        crafted = fresh.left(kB) + old.mid(kB, kB) + fresh.mid(2 * kB, kB) + old.mid(3 * kB);
    else if (state == u"odd size")
        crafted = fresh.left(old.size() + 100);
    else if (state == u"longer")
        crafted = fresh + "x";
    else if (state == u"unrelated")
        crafted = "[app]\nname=unrelated\n";
    else if (state.startsWith(u"damaged"))
        crafted = prefix(2);
    if (byte)
        crafted = flip(crafted, crafted.size() - 10);
    QVERIFY(writeFile(file, crafted));
    if (state.endsWith(u" unmarked"_s))
        QCOMPARE(::removexattr(QFile::encodeName(file).constData(), kMark), 0);
    if (state.startsWith(u"damaged")) {
        // The path lies in the header; the old bytes are the journal's last bytes.
        const QString journal = FCache.path() + u"/kestrane/"_s + journals().first();
        QByteArray bytes = readFile(journal);
        const qsizetype at = state == u"damaged header" ? bytes.indexOf(QFile::encodeName(file)) + 3 : bytes.size() - 5;
        QVERIFY(writeFile(journal, flip(bytes, at)));
    }

    if (!logged.isEmpty()) // the reason, so that each row fails for its own
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(logged)));
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    const kestrane::ini::Recovery r = kestrane::ini::recoverInterruptedSave(fd, file);
    ::close(fd);
    QVERIFY2(r.result.ok(), qPrintable(r.result.detail));
    QVERIFY(r.reopen);
    QCOMPARE(readFile(file), restored ? old : crafted);
    QVERIFY(!hasMark(file));
    QCOMPARE(journals(), QStringList()); // settled either way
}

void TestSaveJournal::rollbackCutShortIsFinished_data()
{
    // A torn file rolled back by a reader that is cut short: grown, its last blocks new
    // (pages of a power cut reach the disk in any order), the reader killed before it
    // sets the old size; shrunk, the reader stopped by a size limit while the old
    // content grows it back, at a size between the two. What it left must still prove
    // as its own, so that the next read finishes the rollback.
    QTest::addColumn<qsizetype>("oldSize");
    QTest::addColumn<qsizetype>("newSize");
    QTest::addColumn<qsizetype>("limit"); // a size limit for the reader, else it is killed at ftruncate
    QTest::newRow("grown, killed before the old size") << 3 * kB + 100 << 5 * kB + 50 << qsizetype(0);
    QTest::newRow("shrunk, stopped at a size between") << 5 * kB + 50 << 2 * kB + 300 << 4 * kB + 7;
}

void TestSaveJournal::rollbackCutShortIsFinished()
{
    QFETCH(qsizetype, oldSize);
    QFETCH(qsizetype, newSize);
    QFETCH(qsizetype, limit);
    const QByteArray old = content('o', oldSize), fresh = content('n', newSize);
    const QString file = path(u"f.ini"_s);
    QVERIFY(leaveJournal(file, old, fresh));
    QVERIFY(writeFile(file, fresh.left(kB) + old.mid(kB, kB) + fresh.mid(2 * kB)));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
        const rlimit size{rlim_t(limit), rlim_t(limit)};
        if (fd < 0 || (limit > 0 && (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &size) != 0))
            || (limit == 0 && !killAt(SYS_ftruncate)))
            ::_exit(2);
        (void)kestrane::ini::recoverInterruptedSave(fd, file);
        ::_exit(3);
    }
    const int status = waitFor(pid);
    if (limit == 0) {
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS, "the rollback was not killed at ftruncate");
        QCOMPARE(readFile(file).size(), newSize);
    } else {
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 3, "the limited reader did not run");
        QCOMPARE(readFile(file), old.left(limit)); // the rollback stopped at the limit
    }

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"rolled back"_s));
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    const kestrane::ini::Recovery r = kestrane::ini::recoverInterruptedSave(fd, file);
    ::close(fd);
    QVERIFY2(r.result.ok(), qPrintable(r.result.detail));
    QCOMPARE(readFile(file), old);
    QVERIFY(!hasMark(file));
}

void TestSaveJournal::rewriteLeavesNothingBehind()
{
    // A whole rewrite, growing, shrinking and to nothing: the new bytes, no mark, no
    // journal, and no room reserved past the new end.
    const QString file = path(u"f.ini"_s), fresh = path(u"fresh.ini"_s);
    for (const auto &[from, to] :
         {std::pair{qsizetype(10), qsizetype(3 * 1024 * 1024)}, {3 * 1024 * 1024, 10}, {3 * kB, 0}}) {
        const QByteArray old = content('o', from), next = content('n', to);
        QVERIFY(writeFile(file, old) && writeFile(fresh, next));
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        const kestrane::ini::FileResult r = kestrane::ini::rewriteBehindJournal(fd, file, old, next);
        struct stat st {
        }, freshSt{};
        ::fstat(fd, &st);
        ::close(fd);
        QVERIFY2(r.ok(), qPrintable(r.detail));
        QCOMPARE(readFile(file), next);
        QVERIFY(!hasMark(file));
        QCOMPARE(journals(), QStringList());
        ::stat(QFile::encodeName(fresh).constData(), &freshSt);
        QCOMPARE(st.st_blocks, freshSt.st_blocks);
    }
}

void TestSaveJournal::markWithoutJournalIsIncomplete()
{
    // A mark whose journal this reader cannot see (another user's, another cache
    // folder): the read fails as incomplete, and a rewrite is refused, the file as it
    // was. The control: while a save holds the lock the reader waits for it, and finds
    // the file whole once that save took its mark off.
    const QString file = path(u"f.ini"_s);
    const QByteArray torn = "[s]\nk=torn";
    const QByteArray elsewhere = "/elsewhere/kestrane/x.journal";
    QVERIFY(writeFile(file, torn));
    const QByteArray name = QFile::encodeName(file);
    QCOMPARE(::setxattr(name.constData(), kMark, elsewhere.constData(), size_t(elsewhere.size()), 0), 0);

    const int fd = ::open(name.constData(), O_RDWR);
    QVERIFY(fd >= 0);
    const kestrane::ini::Recovery r = kestrane::ini::recoverInterruptedSave(fd, file);
    QCOMPARE(r.result.status, FileStatus::Incomplete);
    QVERIFY2(r.result.detail.contains(u"left incomplete by an interrupted save"_s)
                 && r.result.detail.contains(QFile::decodeName(elsewhere)),
             qPrintable(r.result.detail));
    const kestrane::ini::FileResult w = kestrane::ini::rewriteBehindJournal(fd, file, torn, "[s]\nk=mine\n");
    QCOMPARE(w.status, FileStatus::Incomplete);
    QCOMPARE(readFile(file), torn);
    QVERIFY(hasMark(file));

    // A save running: its lock held on another description of the file.
    const int saver = ::open(name.constData(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    QCOMPARE(::fcntl(saver, F_OFD_SETLK, &lock), 0);
    std::thread finish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::fremovexattr(saver, kMark);
        ::close(saver);
    });
    const kestrane::ini::Recovery waited = kestrane::ini::recoverInterruptedSave(fd, file);
    finish.join();
    ::close(fd);
    QVERIFY2(waited.result.ok(), qPrintable(waited.result.detail));
    QVERIFY(waited.reopen);
}

QTEST_GUILESS_MAIN(TestSaveJournal)
#include "tst_savejournal.moc"
