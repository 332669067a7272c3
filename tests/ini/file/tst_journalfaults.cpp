// The save journal under real faults, each checked by the bytes on disk: in-place saves
// of ini-probe killed at chosen system calls (strace fault injection), then another
// program's change (a shell, python, crudini), reads by another user and with another
// cache folder, an inode used again on a file system without birth times, full disks
// and size limits, and journals whose file was replaced or deleted. In-place saves are
// forced by a second hard link. Tests that need root (mounts, another user) say so and
// skip without it.
#include "ini/file/profilefile.h"
#include "tests/common/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using kestrane::testing::iniOf;
using kestrane::testing::isRoot;
using kestrane::testing::readFile;
using kestrane::testing::withValue;
using kestrane::testing::writeFile;

namespace {

constexpr char kMark[] = "user.kestrane.incomplete";
// Generous: these run under strace, on a loaded machine, in a sanitizer build.
constexpr int kProcessTimeoutMs = 120000;

bool hasMark(const QString &Path)
{
    return ::getxattr(QFile::encodeName(Path).constData(), kMark, nullptr, 0) >= 0;
}

struct Ran {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
};

// Runs Program with Args (Env added to ours, names in Unset removed), waiting for it to
// end.
Ran run(const QString &Program, const QStringList &Args, const QStringList &Env = {}, const QStringList &Unset = {},
        std::function<void()> InChild = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : Unset)
        env.remove(name);
    for (const QString &pair : Env)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    p.setProcessEnvironment(env);
    if (InChild)
        p.setChildProcessModifier(InChild);
    p.start(Program, Args);
    Ran r;
    r.finished = p.waitForFinished(kProcessTimeoutMs);
    if (!r.finished)
        p.kill();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput() + p.readAllStandardError();
    return r;
}

QString probe()
{
    return QString::fromUtf8(KESTRANE_INI_PROBE);
}

struct FileState {
    off_t size = 0;
    blkcnt_t blocks = 0;
    timespec mtime{};
};

FileState stateOf(const QString &Path)
{
    struct stat st {};
    ::stat(QFile::encodeName(Path).constData(), &st);
    return {st.st_size, st.st_blocks, st.st_mtim};
}

} // namespace

class TestJournalFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void killedSaveThenOtherProgram_data();
    void killedSaveThenOtherProgram();
    void killedRollbackIsFinished_data();
    void killedRollbackIsFinished();
    void appendAfterShrinkIsKept_data();
    void appendAfterShrinkIsKept();
    void inodeUsedAgainWithoutBirthTimes();
    void tornFileReadByOthers();
    void failedSaveLeavesFileAsItWas();
    void journalOfReplacedOrDeletedFile();

private:
    QString path(const QString &Name) const { return FDir->filePath(Name); }
    QString journalFolder() const { return FCache.path() + u"/kestrane"_s; }
    QStringList journals() const { return QDir(journalFolder()).entryList(QDir::Files | QDir::Hidden); }
    QString script(const QByteArray &Text)
    {
        const QString file = FScripts.filePath(QString::number(++FScriptCount) + u".txt"_s);
        writeFile(file, Text);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
        return file;
    }
    // Old in File, with a second name so that saves go in place.
    void makeLinked(const QString &File, const QByteArray &Old)
    {
        QVERIFY(writeFile(File, Old));
        const QString other = File + u".other"_s;
        QFile::remove(other);
        QCOMPARE(::link(QFile::encodeName(File).constData(), QFile::encodeName(other).constData()), 0);
    }
    // ini-probe Script on File under strace (run through As, e.g. setpriv), killed at
    // call When of Syscall.
    Ran killedProbe(const QString &Syscall, int When, const QString &Script, const QString &File,
                    const QStringList &Env = {}, const QStringList &As = {})
    {
        return run(u"strace"_s,
                   QStringList{u"-f"_s, u"-qq"_s, u"-o"_s, u"/dev/null"_s, u"-e"_s,
                               u"inject=%1:signal=KILL:when=%2"_s.arg(Syscall).arg(When)}
                       + As + QStringList{probe(), Script, File},
                   Env);
    }

    QTemporaryDir FCache, FScripts;
    std::unique_ptr<QTemporaryDir> FDir;
    int FScriptCount = 0;
    bool FHaveStrace = false; // the kills are injected with it
};

void TestJournalFaults::initTestCase()
{
    QVERIFY(FCache.isValid() && FScripts.isValid());
    QVERIFY(QFile::setPermissions(FCache.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Scripts are read by another user in one test.
    QVERIFY(QFile::setPermissions(
        FScripts.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    ::setenv("XDG_CACHE_HOME", QFile::encodeName(FCache.path()).constData(), 1);
    FHaveStrace = !QStandardPaths::findExecutable(u"strace"_s).isEmpty();
    // Run again with every file streamed, as large files are: an in-place save then takes
    // the old bytes from the file and the new ones from a file beside the journal.
    if (qEnvironmentVariableIsSet("KESTRANE_TEST_STREAMED")) {
        kestrane::ini::setStreamingThreshold(0);
        ::setenv("INI_PROBE_STREAM_FROM", "0", 1);
    }
}

void TestJournalFaults::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TestJournalFaults::cleanup()
{
    // Every test ends with its journals settled; none is left for the next test.
    const QStringList left = journals();
    QDir(journalFolder()).removeRecursively();
    FDir.reset();
    QCOMPARE(left, QStringList());
}

void TestJournalFaults::killedSaveThenOtherProgram_data()
{
    // Where the kill falls, counted on a real in-place save: the journal's pwrite64s
    // (its header, then the old bytes in pieces of 1 MiB) come first, then its progress
    // record, then the file's; fsync 1 is the cache folder (the journal folder is made
    // by the test's first save), 2 and 3 the journal and its folder, 4 the file once
    // marked, 5 its new content; the only ftruncate sets the size, first when it grows,
    // last when it shrinks. After each, another program changes the file in place, or
    // (the control) nobody does, and a read settles the journal. Killed before its
    // progress is recorded, the save has written nothing: another program's bytes are
    // kept even where they equal the save's own ("ours": the first block of the new
    // content).
    QTest::addColumn<QString>("syscall");
    QTest::addColumn<int>("when");
    QTest::addColumn<QByteArray>("value"); // what the save sets k to
    QTest::addColumn<QString>("left"); // the file after the kill: old, torn or new
    QTest::addColumn<QString>("other"); // the other program, or none
    const QByteArray old = iniOf(40000, "old"); // 1.3 MB: the journal takes 3 pwrite64s
    const int journalWrites = 1 + int((old.size() + (1 << 20) - 1) >> 20);
    struct Kill {
        const char *name;
        QString syscall;
        int when;
        QByteArray value;
        QString left;
    };
    const Kill kills[] = {
        {"before the size grows", u"ftruncate"_s, 1, "newer", u"old"_s},
        {"before the progress", u"pwrite64"_s, journalWrites + 1, "newer", u"old"_s},
        {"before the first byte", u"pwrite64"_s, journalWrites + 2, "newer", u"torn"_s},
        {"after 1 MiB", u"pwrite64"_s, journalWrites + 3, "newer", u"torn"_s},
        {"before the truncate", u"ftruncate"_s, 1, "n", u"torn"_s},
        {"before the sync", u"fsync"_s, 5, "newer", u"new"_s},
        {"before the mark comes off", u"fremovexattr"_s, 1, "newer", u"new"_s},
        {"before the journal goes", u"unlinkat"_s, 1, "newer", u"new"_s},
    };
    for (const Kill &k : kills)
        for (const QString &other : {u"none"_s, u"shell"_s, u"python"_s, u"crudini"_s})
            QTest::addRow("%s, %s", k.name, qPrintable(other)) << k.syscall << k.when << k.value << k.left << other;
    QTest::newRow("before the progress, ours")
        << kills[1].syscall << kills[1].when << kills[1].value << kills[1].left << u"ours"_s;
}

void TestJournalFaults::killedSaveThenOtherProgram()
{
    if (!FHaveStrace)
        QSKIP("strace is not installed");
    QFETCH(QString, syscall);
    QFETCH(int, when);
    QFETCH(QByteArray, value);
    QFETCH(QString, left);
    QFETCH(QString, other);
    const QString file = path(u"f.ini"_s);
    const QByteArray old = iniOf(40000, "old"), fresh = withValue(old, value);
    makeLinked(file, old);

    const Ran killed = killedProbe(syscall, when, script("quiet 1\nset s k " + value + "\n"), file);
    QVERIFY2(killed.finished, "the killed save did not end within the time limit");
    // The kill fell where it was meant to: a journal, and the file in the state expected.
    QCOMPARE(journals().filter(u".journal"_s).size(), 1);
    const QByteArray now = readFile(file);
    if (left == u"old")
        QCOMPARE(now, old);
    else if (left == u"new")
        QCOMPARE(now, fresh);
    else
        QVERIFY2(now != old && now != fresh, "the kill left the old or the new content, not a torn one");

    if (other == u"shell") {
        QCOMPARE(
            run(u"sh"_s, {u"-c"_s, u"printf '[s]\\nk=theirs\\n[other]\\nkey=theirs\\n' > \"$0\""_s, file}).exitCode, 0);
    } else if (other == u"python") {
        QCOMPARE(run(u"python3"_s,
                     {u"-c"_s,
                      u"import sys\nf = open(sys.argv[1], 'r+')\nf.write('[s]\\nk=python\\n')\nf.truncate()\n"_s, file})
                     .exitCode,
                 0);
    } else if (other == u"crudini") {
        if (QStandardPaths::findExecutable(u"crudini"_s).isEmpty())
            QSKIP("crudini is not installed");
        QCOMPARE(run(u"crudini"_s, {u"--inplace"_s, u"--set"_s, file, u"s"_s, u"k"_s, u"crudini"_s}).exitCode, 0);
    } else if (other == u"ours") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.write(fresh.left(4096)) == 4096);
    }
    const QByteArray theirs = readFile(file);
    if (other != u"none")
        QVERIFY(theirs != old && theirs != fresh);

    const Ran read = run(probe(), {script("get s k\n"), file});
    QVERIFY2(read.finished, "the read did not end within the time limit");
    QVERIFY2(read.exitCode == 0, read.out.constData());
    if (other != u"none")
        QCOMPARE(readFile(file), theirs); // the other program's change stays
    else
        QCOMPARE(readFile(file), left == u"new" ? fresh : old); // proof accepted
    QVERIFY(!hasMark(file));
    QCOMPARE(journals(), QStringList());
}

void TestJournalFaults::killedRollbackIsFinished_data()
{
    // A read that rolls back a torn file is killed in turn: before its record says so
    // in the journal, in its first or second pwrite64 of the old bytes (1 MiB each),
    // before the truncate back to the old size,
    // before its sync, before the mark comes off, before the journal goes.
    QTest::addColumn<QString>("syscall");
    QTest::addColumn<int>("when");
    for (const auto &[name, when] : {std::pair{"pwrite64", 1},
                                     {"pwrite64", 2},
                                     {"pwrite64", 3},
                                     {"ftruncate", 1},
                                     {"fsync", 1},
                                     {"fremovexattr", 1},
                                     {"unlinkat", 1}})
        QTest::addRow("%s %d", name, when) << QString::fromLatin1(name) << when;
}

void TestJournalFaults::killedRollbackIsFinished()
{
    if (!FHaveStrace)
        QSKIP("strace is not installed");
    QFETCH(QString, syscall);
    QFETCH(int, when);
    const QString file = path(u"f.ini"_s);
    const QByteArray old = iniOf(40000, "old"); // grows by 2 bytes: "newer"
    makeLinked(file, old);
    QVERIFY(killedProbe(u"pwrite64"_s, 6, script("quiet 1\nset s k newer\n"), file).finished);
    QVERIFY2(readFile(file) != old && journals().filter(u".journal"_s).size() == 1,
             "the save's kill left no torn file");
    const QString read = script("get s k\n");
    QVERIFY(killedProbe(syscall, when, read, file).finished);
    const Ran again = run(probe(), {read, file});
    QVERIFY2(again.exitCode == 0 && again.out.contains("value=\"old\""), again.out.constData());
    QCOMPARE(readFile(file), old);
    QVERIFY(!hasMark(file));
    QCOMPARE(journals(), QStringList());
}

void TestJournalFaults::appendAfterShrinkIsKept_data()
{
    // A shrinking save killed before its journal goes (its file new and whole), then
    // another program appends: the same bytes the save cut off, or (the control) others.
    // A size between the new and the old one is a rollback's only, and none ran.
    QTest::addColumn<QByteArray>("appended");
    QTest::newRow("the bytes cut off") << QByteArray("[b]\nj=2\n");
    QTest::newRow("other bytes") << QByteArray("[b]\nj=9\n");
}

void TestJournalFaults::appendAfterShrinkIsKept()
{
    if (!FHaveStrace)
        QSKIP("strace is not installed");
    QFETCH(QByteArray, appended);
    const QString file = path(u"f.ini"_s);
    const QByteArray old = "[a]\nx=1\n[b]\nj=2\nk=3\n";
    makeLinked(file, old);
    QVERIFY(killedProbe(u"unlinkat"_s, 1, script("quiet 1\nerase b\n"), file).finished);
    const QByteArray fresh = readFile(file);
    QVERIFY2(fresh.size() < old.size() && journals().filter(u".journal"_s).size() == 1,
             "the kill left no journal of a shrinking save");
    QFile f(file);
    QVERIFY(f.open(QIODevice::Append) && f.write(appended) == appended.size());
    f.close();
    const QByteArray theirs = fresh + appended;
    QVERIFY(theirs.size() < old.size());
    const Ran read = run(probe(), {script("get b j\n"), file});
    QVERIFY2(read.exitCode == 0, read.out.constData());
    QCOMPARE(readFile(file), theirs);
    QCOMPARE(journals(), QStringList());
}

void TestJournalFaults::inodeUsedAgainWithoutBirthTimes()
{
    // ext4 with 128-byte inodes keeps no birth times: a journal left for a deleted file
    // names the same device and inode as the unrelated file that gets its inode next,
    // whose bytes must stay as they are.
    if (!FHaveStrace)
        QSKIP("strace is not installed");
    if (!isRoot())
        QSKIP("needs root: mounts a loop device");
    if (QStandardPaths::findExecutable(u"mkfs.ext4"_s).isEmpty())
        QSKIP("mkfs.ext4 is not installed");
    const QString image = path(u"img"_s), mnt = path(u"mnt"_s);
    QVERIFY(QDir().mkdir(mnt));
    QFile img(image);
    QVERIFY(img.open(QIODevice::WriteOnly) && img.resize(64 << 20));
    img.close();
    QCOMPARE(run(u"mkfs.ext4"_s, {u"-q"_s, u"-F"_s, u"-I"_s, u"128"_s, image}).exitCode, 0);
    if (run(u"mount"_s, {u"-o"_s, u"loop"_s, image, mnt}).exitCode != 0)
        QSKIP("cannot mount a loop device here");
    const auto unmount = qScopeGuard([&] { run(u"umount"_s, {mnt}); });

    // Ours, and (as the user nobody, whose journal folder is on the mount) nobody's file
    // whose inode then goes to one of root's: nobody may not write that file, and its
    // journal is of no use all the same.
    const passwd *nobody = ::getpwnam("nobody");
    for (const bool asNobody : {false, true}) {
        const QString dir = mnt + (asNobody ? u"/nobody"_s : u"/ours"_s), cache = mnt + u"/nobody-cache"_s;
        QVERIFY(QDir().mkdir(dir));
        QStringList as, env;
        QString journalFolder = this->journalFolder();
        if (asNobody) {
            if (!nobody) {
                qInfo("no user nobody: the other user's journal is not tried");
                break;
            }
            QVERIFY(QDir().mkdir(cache));
            QVERIFY(::chmod(QFile::encodeName(FDir->path()).constData(), 0755) == 0);
            QVERIFY(::chown(QFile::encodeName(dir).constData(), nobody->pw_uid, nobody->pw_gid) == 0
                    && ::chown(QFile::encodeName(cache).constData(), nobody->pw_uid, nobody->pw_gid) == 0
                    && ::chmod(QFile::encodeName(cache).constData(), 0700) == 0);
            as = QStringList{u"setpriv"_s, u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s};
            env = QStringList{u"XDG_CACHE_HOME="_s + cache};
            journalFolder = cache + u"/kestrane"_s;
        }
        auto journalsThere = [&] { return QDir(journalFolder).entryList(QDir::Files | QDir::Hidden); };
        const QString secret = dir + u"/a.ini"_s;
        makeLinked(secret, "[secret]\npassword=hunter2\n");
        if (asNobody)
            QCOMPARE(::chown(QFile::encodeName(secret).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        const Ran killed =
            killedProbe(u"pwrite64"_s, 3, script("quiet 1\nset secret password changed\n"), secret, env, as);
        QVERIFY(killed.finished);
        QCOMPARE(journalsThere().filter(u".journal"_s).size(), 1);
        struct stat gone {};
        QCOMPARE(::stat(QFile::encodeName(secret).constData(), &gone), 0);
        QVERIFY(QFile::remove(secret) && QFile::remove(secret + u".other"_s));

        // Files until one gets the freed inode (the first, as a rule).
        const QByteArray unrelated = "[app]\nname=unrelated\n";
        QString reused;
        for (int i = 0; i < 20 && reused.isEmpty(); ++i) {
            const QString candidate = dir + u"/unrelated%1.ini"_s.arg(i);
            QVERIFY(writeFile(candidate, unrelated));
            struct stat st {};
            ::stat(QFile::encodeName(candidate).constData(), &st);
            if (st.st_ino == gone.st_ino)
                reused = candidate;
        }
        QVERIFY2(!reused.isEmpty(), "no new file got the deleted file's inode");

        const Ran read = as.isEmpty()
            ? run(probe(), {script("sections\n"), reused}, env)
            : run(as.first(), as.mid(1) + QStringList{probe(), script("sections\n"), reused}, env);
        QVERIFY2(read.exitCode == 0 && read.out.contains("items=[\"app\"]"), read.out.constData());
        QCOMPARE(readFile(reused), unrelated);
        QCOMPARE(journalsThere(), QStringList());
    }
}

void TestJournalFaults::tornFileReadByOthers()
{
    // A file torn by a killed in-place save, read by readers that cannot see its
    // journal: the same user with another cache folder and, as root, the user nobody.
    // They fail as incomplete instead of reading the torn bytes as valid, so a save of
    // theirs never happens; the journal owner's next read rolls the file back.
    if (!FHaveStrace)
        QSKIP("strace is not installed");
    QVERIFY(QFile::setPermissions(
        FDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    const QString file = path(u"f.ini"_s);
    const QByteArray old = iniOf(40000, "old");
    makeLinked(file, old);
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const Ran killed = killedProbe(u"pwrite64"_s, 6, script("quiet 1\nwriteall s \\{40,v}\n"), file);
    QVERIFY(killed.finished);
    const QByteArray torn = readFile(file);
    QVERIFY2(torn != old && journals().filter(u".journal"_s).size() == 1, "the kill did not leave a torn file");

    QTemporaryDir otherCache;
    QVERIFY(otherCache.isValid());
    const QString read = script("sections\n");
    const QByteArray incomplete = "left incomplete by an interrupted save";
    const Ran other = run(probe(), {read, file}, {u"XDG_CACHE_HOME="_s + otherCache.path()});
    QVERIFY2(other.exitCode == 1 && other.out.contains(incomplete), other.out.constData());
    const Ran otherSave = run(probe(), {script("set s k theirs\n"), file}, {u"XDG_CACHE_HOME="_s + otherCache.path()});
    QVERIFY2(otherSave.exitCode == 1 && otherSave.out.contains(incomplete), otherSave.out.constData());
    QCOMPARE(readFile(file), torn);

    if (isRoot()) {
        const Ran nobody =
            run(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s, probe(), read, file},
                {u"HOME=/nonexistent"_s}, {u"XDG_CACHE_HOME"_s});
        QVERIFY2(nobody.exitCode == 1 && nobody.out.contains(incomplete), nobody.out.constData());
        QCOMPARE(readFile(file), torn);
    } else {
        qInfo("the read as another user needs root: not run");
    }

    const Ran owner = run(probe(), {read, file});
    QVERIFY2(owner.exitCode == 0, owner.out.constData());
    QCOMPARE(readFile(file), old);
    QVERIFY(!hasMark(file));
    const Ran after = run(probe(), {read, file}, {u"XDG_CACHE_HOME="_s + otherCache.path()});
    QVERIFY2(after.exitCode == 0, after.out.constData());
}

void TestJournalFaults::failedSaveLeavesFileAsItWas()
{
    // A failed in-place save leaves the file's bytes, size, blocks and mtime as they
    // were: when its journal does not fit in a full cache (root: a tiny tmpfs), and
    // when the rewrite fails after the room was reserved (a file size limit). The file
    // grows from 10 bytes to 8 MiB or 1 MiB.
    const QString file = path(u"f.ini"_s);
    const QByteArray old = "[s]\nk=old\n";
    auto check = [&](const FileState &Before, const Ran &Saved) {
        QVERIFY2(Saved.finished && Saved.exitCode == 1 && Saved.out.contains("error:"), Saved.out.constData());
        const FileState after = stateOf(file);
        QCOMPARE(readFile(file), old);
        QCOMPARE(after.size, Before.size);
        QCOMPARE(after.blocks, Before.blocks);
        QCOMPARE(after.mtime.tv_sec, Before.mtime.tv_sec);
        QCOMPARE(after.mtime.tv_nsec, Before.mtime.tv_nsec);
        QVERIFY(!hasMark(file));
    };

    makeLinked(file, old);
    ::usleep(20000); // an mtime that moves is seen
    FileState before = stateOf(file);
    // The size limit cuts the file's writes, not the journal's (a few KiB); SIGXFSZ
    // ignored, the write fails with EFBIG instead of killing the save.
    const Ran limited = run(probe(), {script("quiet 1\nset s k \\{1048576,v}\n"), file}, {}, {}, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    check(before, limited);
    QCOMPARE(journals(), QStringList());

    if (!isRoot())
        QSKIP("the full cache needs root, to mount a tmpfs");
    const QString cache = path(u"cache"_s);
    QVERIFY(QDir().mkdir(cache));
    if (run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=256k"_s, u"tmpfs"_s, cache}).exitCode != 0)
        QSKIP("cannot mount a tmpfs here");
    const auto unmount = qScopeGuard([&] { run(u"umount"_s, {cache}); });
    QVERIFY(QDir().mkdir(cache + u"/kestrane"_s));
    QVERIFY(QFile::setPermissions(cache + u"/kestrane"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    run(u"sh"_s, {u"-c"_s, u"cat /dev/zero > \"$0\"/filler"_s, cache}); // fills the cache
    before = stateOf(file);
    const Ran full = run(probe(), {script("quiet 1\nset s k \\{8388608,v}\n"), file}, {u"XDG_CACHE_HOME="_s + cache});
    check(before, full);
    QCOMPARE(QDir(cache + u"/kestrane"_s).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestJournalFaults::journalOfReplacedOrDeletedFile()
{
    // A journal left by a save killed just before removing it; then the file is
    // replaced by rename (crudini without --inplace) or deleted. The next read of the
    // path removes the journal, a full copy of the old file.
    if (!FHaveStrace)
        QSKIP("strace is not installed");
    for (const QString &how : {u"replaced"_s, u"deleted"_s}) {
        const QString file = path(u"f.ini"_s);
        makeLinked(file, "[s]\nk=old\n");
        QVERIFY(killedProbe(u"unlinkat"_s, 1, script("quiet 1\nset s k new\n"), file).finished);
        QCOMPARE(journals().filter(u".journal"_s).size(), 1);
        QByteArray expected; // deleted: no file is left
        if (how == u"replaced") {
            if (QStandardPaths::findExecutable(u"crudini"_s).isEmpty())
                QSKIP("crudini is not installed");
            QCOMPARE(run(u"crudini"_s, {u"--set"_s, file, u"s"_s, u"k"_s, u"theirs"_s}).exitCode, 0);
            expected = readFile(file);
        } else {
            QVERIFY(QFile::remove(file) && QFile::remove(file + u".other"_s));
        }
        const Ran read = run(probe(), {script("sections\n"), file});
        QVERIFY2(read.exitCode == 0, read.out.constData());
        QVERIFY2(journals().isEmpty(), qPrintable(how + u": "_s + journals().join(u' ')));
        QCOMPARE(QFileInfo::exists(file), how == u"replaced");
        QCOMPARE(readFile(file), expected);
        QFile::remove(file);
        QFile::remove(file + u".other"_s);
    }
}

QTEST_GUILESS_MAIN(TestJournalFaults)
#include "tst_journalfaults.moc"
