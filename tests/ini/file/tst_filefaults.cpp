// The file layer under real faults, each checked by the bytes on disk: a full file
// system (a tiny tmpfs, as root) and a file size limit, SIGKILL during saves, another
// program truncating or replacing the file during reads and saves, concurrent writers
// (ini-probe and crudini processes, with an unlocked control that must lose keys), a
// held lock, edits made again on a file changed meanwhile, and what a save keeps:
// ACLs, xattrs, setuid/setgid, hard links, owners, links.
#include "ini/session/profilefailure.h"
#include "ini/file/profilefile.h"
#include "ini/session/profilesession.h"
#include "ini/session/tinifile.h"
#include "tests/common/files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <optional>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using kestrane::testing::asNobody;
using kestrane::testing::entries;
using kestrane::testing::iniOf;
using kestrane::testing::isRoot;
using kestrane::testing::readFile;
using kestrane::testing::waitFor;
using kestrane::testing::withValue;
using kestrane::testing::writeFile;

namespace {

// Runs Op on a TIniFile of FileName and saves; the message of a failure, else empty.
QString save(const QString &FileName, const std::function<void(TIniFile &)> &Op)
{
    try {
        TIniFile ini(FileName);
        Op(ini);
        ini.UpdateFile();
    } catch (const EIniFileException &e) {
        return e.Message();
    }
    return {};
}

QString setValue(const QString &FileName, const QString &Value)
{
    return save(FileName, [&](TIniFile &Ini) { Ini.WriteString(u"s"_s, u"k"_s, Value); });
}

struct stat statOf(const QString &Path)
{
    struct stat st {};
    ::stat(QFile::encodeName(Path).constData(), &st);
    return st;
}

// A process of ini-probe on Script, started; its pid.
pid_t startProbe(const QString &Script, const QString &Ini)
{
    const QByteArray probe = QByteArray(KESTRANE_INI_PROBE);
    const QByteArray scriptName = QFile::encodeName(Script), iniName = QFile::encodeName(Ini);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(probe.constData(), probe.constData(), scriptName.constData(), iniName.constData(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// A child holds the lock on File for Millis; it returns once the child says so on a pipe.
pid_t holdLock(const QString &File, int Millis)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return pid_t(-1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(QFile::encodeName(File).constData(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::usleep(useconds_t(Millis) * 1000);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    return pid;
}

// A tmpfs of Size mounted at Folder (as root) for as long as it lives; fill() takes all
// the room it has left.
class TinyDisk {
public:
    TinyDisk(const QString &Folder, const char *Size)
        : FAt(QFile::encodeName(Folder))
    {
        FMounted =
            QDir().mkdir(Folder) && ::mount("tmpfs", FAt.constData(), "tmpfs", 0, QByteArray("size=") + Size) == 0;
    }
    ~TinyDisk()
    {
        if (FMounted)
            ::umount2(FAt.constData(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk &) = delete;
    TinyDisk &operator=(const TinyDisk &) = delete;
    [[nodiscard]] bool mounted() const { return FMounted; }
    [[nodiscard]] QString filler() const { return QFile::decodeName(FAt) + u"/filler"_s; }
    void fill() const
    {
        QFile filler(this->filler());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {}
        while (filler.write(block.constData(), 1) == 1) {}
    }

private:
    QByteArray FAt;
    bool FMounted = false;
};

// The edits of a save, as a row gives them.
using Edit = std::function<void(TIniFile &)>;

// Gives the file m.ini in Folder what a row of kept() checks; sets Skip when this
// machine cannot. QVERIFY and QCOMPARE in it fail the row.
using KeepSetup = std::function<void(const QString &Folder, QString &Skip)>;
// What a row of kept() checks beyond the bytes, mode, owner and extended attribute.
using KeepCheck = std::function<void(const QString &Folder, const struct stat &Before, const struct stat &After)>;

} // namespace

Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(KeepSetup)
Q_DECLARE_METATYPE(KeepCheck)

class TestFileFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fullDisk_data();
    void fullDisk();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void sectionsLeftAloneAreCopiedWhole();
    void largeFileSavedInLittleMemory();
    void killedSaves_data();
    void killedSaves();
    void fileChangedUnderReadsAndSaves();
    void concurrentWriters_data();
    void concurrentWriters();
    void crudiniAsConcurrentWriter();
    void heldLockWaitsThenFails();
    void editsMadeAgainOnChangedFile();
    void lineEditsMadeAgainOnChangedFile();
    void sessionLockTimeoutIsItsOwn();
    void settledFileChangedInPlaceIsSeen();
    void changeInPlaceDuringSaveIsKept();
    void streamedFileChangedUnderCalls();
    void settledSavesKeepEveryOtherByte();
    void utf16WithoutMarkIsNotWritten();
    void kept_data();
    void kept();
    void linkLoopsAndLongPaths();
    void leftoverTempFilesRemoved();

private:
    QString path(const QString &Name) const { return FDir->filePath(Name); }
    QString script(const QByteArray &Text)
    {
        const QString file = FScripts.filePath(QString::number(++FScriptCount) + u".txt"_s);
        writeFile(file, Text);
        return file;
    }

    QTemporaryDir FCache, FScripts;
    std::unique_ptr<QTemporaryDir> FDir;
    int FScriptCount = 0;
};

void TestFileFaults::initTestCase()
{
    QVERIFY(FCache.isValid() && FScripts.isValid());
    // Journals of in-place saves go to a cache folder of this test, checked after each.
    QVERIFY(QFile::setPermissions(FCache.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ::setenv("XDG_CACHE_HOME", QFile::encodeName(FCache.path()).constData(), 1);
    ::signal(SIGXFSZ, SIG_IGN);
    // Run again with every file streamed, as large files are, here and in the probes;
    // saves copy what they leave alone through memory, or with "direct" all of it in
    // the kernel.
    if (qEnvironmentVariableIsSet("KESTRANE_TEST_STREAMED")) {
        kestrane::ini::setStreamingThreshold(0);
        ::setenv("INI_PROBE_STREAM_FROM", "0", 1);
        const bool direct = qgetenv("KESTRANE_TEST_STREAMED") == "direct";
        kestrane::ini::setDirectCopyFrom(direct ? 1 : std::numeric_limits<qsizetype>::max());
    }
}

void TestFileFaults::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TestFileFaults::cleanup()
{
    // A journal lives only while a save runs.
    QCOMPARE(entries(FCache.path() + u"/kestrane"_s), QStringList());
    FDir.reset();
}

void TestFileFaults::fullDisk_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("mode");
    for (const QString &mode : {u"atomic"_s, u"in place"_s, u"new file"_s})
        for (int size : {100, 4096, 16384, 1 << 20})
            QTest::addRow("%s, %d bytes", qPrintable(mode), size) << size << mode;
}

void TestFileFaults::fullDisk()
{
    QFETCH(int, size);
    QFETCH(QString, mode);
    if (!isRoot())
        QSKIP("needs root: mounts a tiny tmpfs to fill");
    const QString mnt = path(u"mnt"_s);
    const TinyDisk disk(mnt, "2m");
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here");

    const QString file = mnt + u"/f.ini"_s;
    const QByteArray old = "[s]\nk=old\n";
    if (mode != u"new file")
        QVERIFY(writeFile(file, old));
    if (mode == u"in place") // a second name makes the save rewrite the file in place
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(mnt + u"/other.ini"_s).constData()), 0);
    disk.fill();
    const QStringList before = entries(mnt);
    const QString value(size - 7, u'x'); // the new content is size bytes
    const QString message = setValue(file, value);
    QCOMPARE(entries(mnt), before); // no temporary file left
    if (mode == u"in place" && size <= 4096) {
        // Rewritten in the block the file already has: no room is needed.
        QCOMPARE(message, QString());
        QCOMPARE(readFile(file).size(), qsizetype(size));
        return;
    }
    QCOMPARE(message, u"Unable to write to "_s + file);
    if (mode == u"new file")
        QVERIFY(!QFileInfo::exists(file));
    else
        QCOMPARE(readFile(file), old);

    // The control: with room again the same save goes through.
    QVERIFY(QFile::remove(disk.filler()));
    QCOMPARE(setValue(file, value), QString());
    QCOMPARE(readFile(file).size(), qsizetype(size));
    if (mode == u"in place")
        QCOMPARE(readFile(mnt + u"/other.ini"_s).size(), qsizetype(size));
}

void TestFileFaults::fileSizeLimit_data()
{
    // The file before, the edits of the save, and the size limit that cuts its write.
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("inPlace");
    for (bool inPlace : {false, true}) {
        const char *how = inPlace ? "in place" : "atomic";
        for (int size : {100, 4096, 16384, 1 << 20}) {
            const QString value(size - 7, u'x'); // the new content is size bytes
            QTest::addRow("%s, %d bytes", how, size) << QByteArray("[s]\nk=old\n") << Edit([value](TIniFile &Ini) {
                Ini.WriteString(u"s"_s, u"k"_s, value);
            }) << qint64(size / 2) << inPlace;
        }
        // A large file with edits all through it, cut at half its size.
        const QByteArray large = iniOf(20000, "old");
        QTest::addRow("%s, edits all through %d bytes", how, int(large.size())) << large << Edit([](TIniFile &Ini) {
            for (int i = 0; i < 20000; i += 7)
                Ini.WriteString(u"s"_s, u"key%1"_s.arg(i), u"changed"_s);
        }) << qint64(large.size() / 2) << inPlace;
    }
}

void TestFileFaults::fileSizeLimit()
{
    // RLIMIT_FSIZE cuts every write past the limit, as a full disk does, for any user:
    // with SIGXFSZ ignored the write fails (EFBIG); without, the signal kills the
    // process in the middle of the save.
    QFETCH(QByteArray, old);
    QFETCH(Edit, edit);
    QFETCH(qint64, limit);
    QFETCH(bool, inPlace);
    const QString file = path(u"f.ini"_s);
    QVERIFY(writeFile(file, old));
    if (inPlace)
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(path(u"other.ini"_s)).constData()), 0);
    const QStringList before = entries(FDir->path());
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = rlim_t(limit);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    const QString message = save(file, edit);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    QCOMPARE(message, u"Unable to write to "_s + file);
    QCOMPARE(readFile(file), old);
    QCOMPARE(entries(FDir->path()), before);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)save(file, edit);
        ::_exit(0);
    }
    const int status = waitFor(pid);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, "the save was not killed by the size limit");
    TIniFile reader(file); // rolls back what the killed in-place save left
    QCOMPARE(reader.ReadString(u"s"_s, u"k"_s, QString()), u"old"_s);
    QCOMPARE(readFile(file), old);
    QCOMPARE(entries(FDir->path()), before);

    // The control: without the limit the same save goes through.
    QCOMPARE(save(file, edit), QString());
    QVERIFY(readFile(file) != old);
}

// The peak memory of ini-probe running Script on Ini, as the kernel counted it (KiB);
// -1 when it did not exit with 0.
long probePeakKib(const QString &Script, const QString &Ini)
{
    const pid_t pid = startProbe(Script, Ini);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void TestFileFaults::largeFileSavedInLittleMemory()
{
    // A save of one key of a file far larger than its edit holds little more than the
    // edited lines in memory, also when it cannot tell that the file stayed as read (a
    // file just written is read again at the lock, and the edit made again), and also
    // in place behind the journal (a second name of the file). The file's middle is a
    // hole, read as NULs: cheap to make on any file system. The control reads that
    // middle as a value and must be seen to hold it.
    // In place, the journal's header (a digest of each 512-byte sector: 1/64 of the
    // file) is written and read in pieces as well: the in-place save, and the read that
    // settles the journal of a save killed as it marked the file, each peak no more
    // than a few buffers above the atomic save.
    constexpr qint64 kSize = qint64(384) << 20;
    // Beyond what the process takes to start (more in a sanitizer build).
    const long started = probePeakKib(script("quiet 1\n"), path(u"none.ini"_s));
    QVERIFY(started > 0);
    const long boundKib = started + (48 << 10);
    const QByteArray head = "[First]\nk=v\nPad=", tail = "\n[Last]\nWanted=";
    const QString file = path(u"large.ini"_s);
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(head) == head.size() && f.resize(kSize - tail.size() - 4)
                && f.seek(kSize - tail.size() - 4) && f.write(tail + "old\n") == tail.size() + 4);
    }
    long atomicPeak = 0;
    const long headerKib = kSize / 64 / 1024, slackKib = headerKib / 2;
    for (const char *value : {"new", "in-place"}) {
        if (std::strcmp(value, "in-place") == 0)
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(path(u"second.ini"_s)).constData())
                    == 0);
        const long peak = probePeakKib(script("quiet 1\nset Last Wanted " + QByteArray(value) + "\n"), file);
        QVERIFY2(peak > 0 && peak < boundKib && (atomicPeak == 0 || peak < atomicPeak + slackKib),
                 qPrintable(u"%1: the save's peak: %2 KiB (atomic: %3 KiB)"_s.arg(QLatin1StringView(value))
                                .arg(peak)
                                .arg(atomicPeak)));
        atomicPeak = atomicPeak == 0 ? peak : atomicPeak;
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 size = kSize - 4 + qint64(std::strlen(value)) + 1;
        QCOMPARE(f.size(), size);
        QCOMPARE(f.read(head.size()), head);
        QVERIFY(f.seek(kSize / 2));
        QCOMPARE(f.read(4096), QByteArray(4096, '\0'));
        QVERIFY(f.seek(size - tail.size() - qint64(std::strlen(value)) - 1));
        QCOMPARE(f.readAll(), tail + value + '\n');
    }
    QCOMPARE(statOf(file).st_nlink, nlink_t(2)); // saved in place: still one file
    QVERIFY(QDir(FCache.filePath(u"kestrane"_s)).entryList(QDir::Files | QDir::Hidden).isEmpty());

    const long control = probePeakKib(script("quiet 1\nget First Pad\n"), file);
    QVERIFY2(control > kSize / 1024, qPrintable(u"the control's peak: %1 KiB"_s.arg(control)));

    if (QStandardPaths::findExecutable(u"strace"_s).isEmpty())
        QSKIP("the killed save needs strace");
    const QDir journals(FCache.filePath(u"kestrane"_s));
    QProcess killed;
    killed.start(u"strace"_s,
                 {u"-f"_s, u"-qq"_s, u"-o"_s, u"/dev/null"_s, u"-e"_s, u"inject=fsetxattr:signal=KILL:when=1"_s,
                  QString::fromUtf8(KESTRANE_INI_PROBE), script("quiet 1\nset Last Wanted killed\n"), file});
    const int waitMs = 600'000;
    QVERIFY2(killed.waitForFinished(waitMs), "the save killed as it marks the file did not end");
    QCOMPARE(journals.entryList(QDir::Files | QDir::Hidden).size(), 1); // it was killed with its journal whole
    const long settled = probePeakKib(script("quiet 1\nget Last Wanted\n"), file);
    QVERIFY2(
        settled > 0 && settled < atomicPeak + slackKib,
        qPrintable(u"the read that settles the journal: %1 KiB (atomic save: %2 KiB)"_s.arg(settled).arg(atomicPeak)));
    QVERIFY(journals.entryList(QDir::Files | QDir::Hidden).isEmpty());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly) && f.seek(f.size() - tail.size() - 9));
    QCOMPARE(f.readAll(), tail + "in-place\n"); // the old content: the save had not begun the rewrite
}

void TestFileFaults::sectionsLeftAloneAreCopiedWhole()
{
    // A save of a file left alone since it was read copies the sections it does not
    // touch from the old file; the streamed runs copy them through memory or in the
    // kernel. A size limit or a full disk met in that copy fails the save and keeps the
    // old file, and what the save adds after the copy joins it right.
    QByteArray rest;
    for (int i = 0; i < 20000; ++i)
        rest += "[o" + QByteArray::number(i) + "]\nkey=value of some length " + QByteArray::number(i) + "\n";
    const QByteArray old = "[s]\nk=old\n" + rest, saved = "[s]\nk=new\n" + rest;
    const QByteArray lasts[] = {"[t]\nz=1\n", "[t]\nz=1"};
    for (int i = 0; i < 2; ++i)
        QVERIFY(writeFile(path(u"join%1.ini"_s.arg(i)), old + lasts[i]));
    const QString file = path(u"f.ini"_s);
    QVERIFY(writeFile(file, old));
    const QString mnt = path(u"mnt"_s), full = mnt + u"/f.ini"_s;
    std::optional<TinyDisk> disk;
    if (isRoot()) {
        disk.emplace(mnt, "2m");
        QVERIFY(!disk->mounted() || writeFile(full, old));
    }
    ::sleep(3); // settled: saved from what was read

    for (int i = 0; i < 2; ++i) {
        const QString join = path(u"join%1.ini"_s.arg(i));
        QCOMPARE(save(join,
                      [](TIniFile &Ini) {
                          Ini.WriteString(u"s"_s, u"k"_s, u"new"_s);
                          Ini.WriteString(u"n"_s, u"a"_s, u"b"_s);
                      }),
                 QString());
        QCOMPARE(readFile(join), saved + "[t]\nz=1\n[n]\na=b\n");
    }

    const QStringList before = entries(FDir->path());
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit unlimited = limit;
    limit.rlim_cur = rlim_t(old.size() / 2);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    const QString message = setValue(file, u"new"_s);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    QCOMPARE(message, u"Unable to write to "_s + file);
    QCOMPARE(readFile(file), old);
    QCOMPARE(entries(FDir->path()), before);

    if (!disk || !disk->mounted())
        QSKIP("the full disk needs root, to mount a tmpfs");
    disk->fill();
    QCOMPARE(setValue(full, u"new"_s), u"Unable to write to "_s + full);
    QCOMPARE(readFile(full), old);
    QCOMPARE(entries(mnt), (QStringList{u"f.ini"_s, u"filler"_s}));
    // The control: with room the same save goes through.
    QVERIFY(QFile::remove(disk->filler()));
    QCOMPARE(setValue(full, u"new"_s), QString());
    QCOMPARE(readFile(full), saved);
}

void TestFileFaults::killedSaves_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("atomic") << false;
    QTest::newRow("in place") << true;
}

void TestFileFaults::killedSaves()
{
    // Kills at random moments of a stream of saves; tools/ini-stress runs hundreds. The
    // rounds go on until kills have landed both before a save ended (the old file is
    // left) and after one (a new one is), and, in place, while a save's journal stood:
    // a kill that only ever lands between saves, or after the last, proves nothing.
    QFETCH(bool, inPlace);
    const QString file = path(u"big.ini"_s);
    const QByteArray old = iniOf(40000, "O"); // about 1.3 MB
    const QByteArray a = withValue(old, "A"), b = withValue(old, "B");
    QByteArray lines = "quiet 1\n";
    for (int i = 0; i < 200; ++i)
        lines += i % 2 ? "set s k B\n" : "set s k A\n";
    const QString probeScript = script(lines);
    const QString journals = FCache.path() + u"/kestrane"_s;
    constexpr int kMinRounds = 12, kMaxRounds = 150;
    int seenOld = 0, seenNew = 0, seenJournal = 0, round = 0;
    // A slow machine may not end a first save within the longest wait: it grows then.
    // A fast one may end it before the shortest: that falls to nothing then.
    int shortestWait = 20000, longestWait = 300000;
    auto landed = [&] { return seenOld > 0 && seenNew > 0 && (!inPlace || seenJournal > 0); };
    for (; round < kMaxRounds && (round < kMinRounds || !landed()); ++round) {
        QVERIFY(writeFile(file, old));
        if (inPlace) {
            QFile::remove(path(u"other.ini"_s));
            QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(path(u"other.ini"_s)).constData()),
                     0);
        }
        const pid_t pid = startProbe(probeScript, file);
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(shortestWait, longestWait)));
        ::kill(pid, SIGKILL);
        const int status = waitFor(pid);
        QVERIFY(WIFSIGNALED(status) || WIFEXITED(status));
        if (!entries(journals).isEmpty())
            ++seenJournal; // killed inside an in-place save
        {
            TIniFile reader(file); // the next read rolls back a half-done in-place save
            QStringList sections;
            reader.ReadSections(sections);
        }
        const QByteArray now = readFile(file);
        QVERIFY2(now == old || now == a || now == b,
                 qPrintable(u"round %1: %2 bytes, neither old nor new"_s.arg(round).arg(now.size())));
        if (now == old) {
            ++seenOld;
            if (seenNew == 0 && round % 6 == 5)
                longestWait = qMin(longestWait * 2, 10000000);
        } else {
            ++seenNew;
            if (seenOld == 0 && round % 6 == 5)
                shortestWait = 0;
        }
        // A kill between linking the new file in and renaming it over the old one can
        // leave a temporary file of ours: the next save removes it.
        {
            TIniFile next(file);
            next.WriteString(u"s"_s, u"after"_s, QString::number(round));
            next.UpdateFile();
        }
        QStringList expected{u"big.ini"_s};
        if (inPlace)
            expected.append(u"other.ini"_s);
        QCOMPARE(entries(FDir->path()), expected);
        QCOMPARE(entries(journals), QStringList());
    }
    qInfo("%d rounds: old %d, new %d, journal standing %d", round, seenOld, seenNew, seenJournal);
    QVERIFY2(
        landed(),
        qPrintable(u"gave up after %1 rounds waiting for kills that leave the old file (%2 seen), "
                   "a new one (%3 seen)%4"_s.arg(round)
                       .arg(seenOld)
                       .arg(seenNew)
                       .arg(inPlace ? u" and a save's journal standing (%1 seen)"_s.arg(seenJournal) : QString())));
}

void TestFileFaults::fileChangedUnderReadsAndSaves()
{
    // Another program truncates the file (to nothing, to half) and writes it back, or
    // replaces it, while this process reads and saves it: no signal may kill us, and
    // each operation sees a whole version or fails clearly.
    const QString file = path(u"c.ini"_s);
    QByteArray full = "[first]\n";
    for (int i = 0; i < 3000; ++i)
        full += "[sec" + QByteArray::number(i) + "]\n" + QByteArray(1000, 'x') + "=1\n";
    full += "[last]\n";
    QVERIFY(writeFile(file, full));
    const QByteArray name = QFile::encodeName(file), repl = QFile::encodeName(path(u"r.tmp"_s));
    const pid_t changer = ::fork();
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            ::kill(pid, SIGKILL);
            waitFor(pid);
        }
    } stop{changer};
    if (changer == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
        for (unsigned i = 0;; ++i) {
            const int fd = ::open(name.constData(), O_WRONLY);
            if (fd >= 0) {
                (void)!::ftruncate(fd, i % 3 == 0 ? 0 : off_t(full.size() / 2));
                ::usleep(300);
                (void)!::pwrite(fd, full.constData(), size_t(full.size()), 0);
                ::close(fd);
            }
            if (i % 4 == 0) {
                const int r = ::open(repl.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                (void)!::write(r, full.constData(), size_t(full.size()));
                ::close(r);
                ::rename(repl.constData(), name.constData());
            }
            ::usleep(2000);
        }
    }
    int whole = 0, partial = 0, failed = 0, saved = 0, saveFailed = 0;
    for (int i = 0; i < 100; ++i) {
        try {
            TIniFile ini(file);
            QStringList sections;
            ini.ReadSections(sections);
            if (sections.size() == 3002)
                ++whole;
            else
                ++partial; // the file as the other program left it for a moment: a prefix
            // A prefix of the file, or what a save of ours made of it while it was empty.
            QVERIFY2(sections.isEmpty() || sections.first() == u"first"_s || sections == QStringList{u"last"_s},
                     qPrintable(sections.value(0) + u" first of "_s + QString::number(sections.size())));
            if (i % 5 == 0) {
                ini.WriteString(u"last"_s, u"n"_s, QString::number(i));
                ini.UpdateFile();
                ++saved;
            }
        } catch (const EIniFileException &e) {
            QVERIFY2(e.Message().startsWith(u"Unable to"_s), qPrintable(e.Message()));
            (i % 5 == 0 ? saveFailed : failed)++;
        }
    }
    qInfo("reads: %d whole, %d of a changed file, %d failed; saves: %d done, %d failed", whole, partial, failed, saved,
          saveFailed);
    QVERIFY(partial + failed > 0); // the other program did change the file under us
}

void TestFileFaults::concurrentWriters_data()
{
    QTest::addColumn<bool>("locked");
    QTest::newRow("TIniFile") << true;
    QTest::newRow("control: unlocked read-modify-write") << false;
}

void TestFileFaults::concurrentWriters()
{
    QFETCH(bool, locked);
    constexpr int kWriters = 8, kKeys = 40;
    const QString file = path(u"w.ini"_s);
    QVERIFY(writeFile(file, "[S]\n"));
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        QByteArray lines = "quiet 1\n";
        for (int n = 0; n < kKeys; ++n)
            lines += (locked ? "set S p" : "rawset S p") + QByteArray::number(w) + '_' + QByteArray::number(n) + " v\n";
        pids.push_back(startProbe(script(lines), file));
    }
    int failedRuns = 0;
    for (pid_t pid : pids) {
        const int status = waitFor(pid);
        failedRuns += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TIniFile ini(file);
    QStringList keys;
    ini.ReadSection(u"S"_s, keys);
    const int kept = int(QSet<QString>(keys.begin(), keys.end()).size());
    qInfo("%d of %d keys kept", kept, kWriters * kKeys);
    QCOMPARE(int(keys.size()), kept); // no key twice
    if (locked) {
        QCOMPARE(failedRuns, 0);
        QCOMPARE(kept, kWriters * kKeys);
    } else {
        QVERIFY2(kept < kWriters * kKeys, "the control lost no key: the test cannot see the fault");
    }
}

void TestFileFaults::crudiniAsConcurrentWriter()
{
    const QString crudini = QStandardPaths::findExecutable(u"crudini"_s);
    if (crudini.isEmpty())
        QSKIP("crudini is not installed (scripts/install-deps.sh installs it)");
    constexpr int kKeys = 15;
    const QString file = path(u"cw.ini"_s);
    QVERIFY(writeFile(file, "[S]\n"));
    std::vector<pid_t> pids;
    for (int w = 0; w < 3; ++w) {
        QByteArray lines = "quiet 1\n";
        for (int n = 0; n < kKeys * 2; ++n)
            lines += "set S p" + QByteArray::number(w) + '_' + QByteArray::number(n) + " v\n";
        pids.push_back(startProbe(script(lines), file));
    }
    const QByteArray exe = QFile::encodeName(crudini), target = QFile::encodeName(file);
    for (int w = 0; w < 2; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int n = 0; n < kKeys; ++n) {
                const QByteArray key = "c" + QByteArray::number(w) + '_' + QByteArray::number(n);
                const pid_t one = ::fork();
                if (one == 0) {
                    ::execl(exe.constData(), exe.constData(), "--set", target.constData(), "S", key.constData(), "v",
                            static_cast<char *>(nullptr));
                    ::_exit(127);
                }
                const int status = waitFor(one);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    ::_exit(1);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        const int status = waitFor(pid);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TIniFile ini(file);
    QStringList keys;
    ini.ReadSection(u"S"_s, keys);
    const QSet<QString> unique(keys.begin(), keys.end());
    QCOMPARE(int(unique.size()), 3 * kKeys * 2 + 2 * kKeys);
}

void TestFileFaults::heldLockWaitsThenFails()
{
    const QString file = path(u"l.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    pid_t holder = holdLock(file, 400);
    QVERIFY(holder > 0);
    QCOMPARE(setValue(file, u"after wait"_s), QString()); // waited, then saved
    waitFor(holder);
    QCOMPARE(readFile(file), QByteArray("[s]\nk=after wait\n"));

    holder = holdLock(file, 20000);
    QVERIFY(holder > 0);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(setValue(file, u"never"_s), u"Unable to write to "_s + file);
    QVERIFY(timer.elapsed() < 15000); // gave up, never hung
    ::kill(holder, SIGKILL);
    waitFor(holder);
    QCOMPARE(readFile(file), QByteArray("[s]\nk=after wait\n"));
}

void TestFileFaults::sessionLockTimeoutIsItsOwn()
{
    const QString file = path(u"lt.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    const pid_t holder = holdLock(file, 20000);
    QVERIFY(holder > 0);
    auto saveWithin = [&](std::chrono::milliseconds Timeout) {
        kestrane::ini::ProfileSession session(file);
        session.setLockTimeout(Timeout);
        session.writeString(u"s"_s, u"k"_s, u"w"_s);
        try {
            session.save();
        } catch (const kestrane::ini::EProfileFailure &e) {
            return std::optional(e.kind());
        }
        return std::optional<kestrane::ini::FailureKind>();
    };
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(saveWithin(std::chrono::milliseconds(300)), std::optional(kestrane::ini::FailureKind::LockTimeout));
    QVERIFY2(timer.elapsed() >= 300 && timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(readFile(file), QByteArray("[s]\nk=v\n"));
    ::kill(holder, SIGKILL);
    waitFor(holder);
    // The control: with the lock free the same save goes through.
    QCOMPARE(saveWithin(std::chrono::milliseconds(300)), std::nullopt);
    QCOMPARE(readFile(file), QByteArray("[s]\nk=w\n"));
}

void TestFileFaults::lineEditsMadeAgainOnChangedFile()
{
    const QString file = path(u"le.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=1\nport=80\n;host=a\n[t]\nx=1\n"));
    kestrane::ini::ProfileSession mine(file);
    using kestrane::ini::KeyLineEdit;
    QCOMPARE(mine.editKeyLine(KeyLineEdit::Delete, u"s"_s, u"k"_s), kestrane::ini::KeyLineResult::Done);
    QCOMPARE(mine.editKeyLine(KeyLineEdit::Comment, u"s"_s, u"port"_s), kestrane::ini::KeyLineResult::Done);
    QCOMPARE(mine.editKeyLine(KeyLineEdit::Uncomment, u"s"_s, u"host"_s), kestrane::ini::KeyLineResult::Done);
    mine.writeString(u"s"_s, u"host"_s, u"c"_s);
    QCOMPARE(mine.editKeyLine(KeyLineEdit::Delete, u"t"_s, u"x"_s), kestrane::ini::KeyLineResult::Done);
    // Another program rewrites the file between this session's read and its save.
    QCOMPARE(QProcess::execute(u"/bin/sh"_s,
                               {u"-c"_s, u"printf '%s' \"$1\" > \"$2\""_s, u"sh"_s,
                                u"; theirs\n[s]\nnew=2\nk=1\nport=81\n#host = b\n[t]\nx=1\ny=2\n"_s, file}),
             0);
    mine.save();
    // Made again on their content: their values stay, and each edit finds its line anew.
    QCOMPARE(readFile(file), QByteArray("; theirs\n[s]\nnew=2\n;port=81\nhost = c\n[t]\ny=2\n"));
}

void TestFileFaults::editsMadeAgainOnChangedFile()
{
    const QString file = path(u"e.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=v\n[gone]\nx=1\n"));
    {
        TIniFile mine(file);
        mine.WriteString(u"s"_s, u"mine"_s, u"1"_s);
        mine.EraseSection(u"gone"_s);
        // Another program changes the file between this object's read and its save.
        QVERIFY(writeFile(file, "; theirs\n[s]\nk=theirs\n[gone]\nx=2\n[t]\ny=2\n"));
        mine.UpdateFile();
    }
    QCOMPARE(readFile(file), QByteArray("; theirs\n[s]\nk=theirs\nmine=1\n[t]\ny=2\n"));

    // A longer run, made again in its order: sections change between edits, one is
    // erased between writes and then named again.
    QVERIFY(writeFile(file, "[s]\nk=v\n[t]\nold=1\n"));
    {
        TIniFile mine(file);
        mine.WriteString(u"s"_s, u"a"_s, u"1"_s);
        mine.WriteString(u"S"_s, u"b"_s, u"2"_s);
        mine.WriteString(u"t"_s, u"c"_s, u"3"_s);
        mine.EraseSection(u"t"_s);
        mine.WriteString(u"s"_s, u"d"_s, u"4"_s);
        mine.WriteString(u"t"_s, u"e"_s, u"5"_s);
        QVERIFY(writeFile(file, "[s]\nk=theirs\n[t]\nold=2\n"));
        mine.UpdateFile();
    }
    QCOMPARE(readFile(file), QByteArray("[s]\nk=theirs\na=1\nb=2\nd=4\n[t]\ne=5\n"));

    // A hundred thousand edits in three sections and values longer than any block of the
    // log, all made again in their order: ASCII, other Latin-1 and wider texts (the log
    // keeps them in two forms), empty values, names of each kind.
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    {
        TIniFile mine(file);
        const QString sections[] = {u"s"_s, u"t"_s, u"\u00DCber"_s};
        const QString prefixes[] = {u""_s, u"\u00E9"_s, u"\u4E2D"_s, u"\U0001F600"_s};
        QString in[] = {u"[s]\nk=theirs\n"_s, u"[t]\n"_s, u"[\u00DCber]\n"_s};
        for (int i = 0; i < 100000; ++i) {
            const QString key = (i % 7 == 0 ? u"\u043A"_s : u"k"_s) + QString::number(i);
            const QString value = i % 11 == 0 ? QString() : prefixes[i % 4] + QString::number(i * 7);
            mine.WriteString(sections[i % 3], key, value);
            in[i % 3] += key + u'=' + value + u'\n';
        }
        mine.WriteString(u"s"_s, u"long"_s, QString(3000000, u'v'));
        in[0] += u"long="_s + QString(3000000, u'v') + u'\n';
        mine.WriteString(u"t"_s, u"wide"_s, QString(1500000, u'\u4E2D'));
        in[1] += u"wide="_s + QString(1500000, u'\u4E2D') + u'\n';
        QVERIFY(writeFile(file, "[s]\nk=theirs\n"));
        mine.UpdateFile();
        QVERIFY(readFile(file) == (in[0] + in[1] + in[2]).toUtf8());
    }

    // An edit that the changed file can no longer hold fails the save, and nothing is
    // written: here the file became Windows-1252 meanwhile.
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    TIniFile late(file);
    late.WriteString(u"s"_s, u"k"_s, u"\u4E2D"_s);
    QVERIFY(writeFile(file, "[s]\nk=\xE9\n"));
    try {
        late.UpdateFile();
        QFAIL("saved a character the file cannot hold");
    } catch (const EIniFileException &e) {
        QCOMPARE(e.Message(), file + u" is a Windows-1252 file, which cannot hold the character \"\u4E2D\" (U+4E2D)"_s);
    }
    QCOMPARE(readFile(file), QByteArray("[s]\nk=\xE9\n"));
}

void TestFileFaults::settledFileChangedInPlaceIsSeen()
{
    // A save skips reading the file again when its identity and time stamps are those
    // it read and the version is older than the read. Another program's change in
    // place, same size and inode, must still be seen.
    const QString file = path(u"settled.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=aaaa\n"));
    ::sleep(3); // let the version's change time fall well behind the read
    TIniFile mine(file);
    mine.WriteString(u"s"_s, u"mine"_s, u"1"_s);
    {
        QFile theirs(file);
        QVERIFY(theirs.open(QIODevice::ReadWrite)); // no truncation: the inode and size stay
        QVERIFY(theirs.seek(6));
        QCOMPARE(theirs.write("bbbb"), qint64(4));
    }
    mine.UpdateFile();
    QCOMPARE(readFile(file), QByteArray("[s]\nk=bbbb\nmine=1\n"));

    // The control: left alone, the settled file is saved from what was read.
    TIniFile again(file);
    again.WriteString(u"s"_s, u"k"_s, u"cccc"_s);
    ::sleep(3);
    TIniFile settled(file);
    settled.WriteString(u"s"_s, u"more"_s, u"2"_s);
    again.UpdateFile();
    QCOMPARE(readFile(file), QByteArray("[s]\nk=cccc\nmine=1\n"));
    settled.UpdateFile();
    QCOMPARE(readFile(file), QByteArray("[s]\nk=cccc\nmine=1\nmore=2\n"));
}

void TestFileFaults::changeInPlaceDuringSaveIsKept()
{
    // A program that takes no lock changes the file in place while our save writes and
    // syncs its new content (a large file's save takes long): the rename must not undo
    // that change. The save is made again on the changed file.
    const QString file = path(u"during.ini"_s);
    QByteArray before = "[first]\nk=old\n";
    for (int i = 0; i < 40000; ++i)
        before += "[s" + QByteArray::number(i) + "]\n" + QByteArray(1000, 'x') + "=1\n";
    before += "[last]\n";
    QByteArray theirs = before;
    theirs.replace(10, 3, "new");
    // Read whole here; the streamed run of this suite streams it.
    const qsizetype threshold = kestrane::ini::streamingThreshold();
    if (threshold > 0)
        kestrane::ini::setStreamingThreshold(qsizetype(1) << 40);
    auto restore = qScopeGuard([&] { kestrane::ini::setStreamingThreshold(threshold); });
    const QByteArray folder = QFile::encodeName(QFileInfo(FDir->path()).canonicalFilePath()) + '/';
    const QByteArray name = QFile::encodeName(file), self = "/proc/" + QByteArray::number(::getpid()) + "/fd";

    // The other program may not be given a processor while the save lasts on a busy
    // machine: a round where it saw the save only after it ended proves nothing, and
    // another is made.
    bool landed = false;
    for (int round = 0; round < 20 && !landed; ++round) {
        QVERIFY(writeFile(file, before));
        TIniFile mine(file);
        mine.WriteString(u"last"_s, u"mine"_s, u"1"_s);
        struct stat original {};
        QCOMPARE(::stat(name.constData(), &original), 0);
        const QByteArray own = QFile::encodeName(QFileInfo(file).canonicalFilePath());
        const pid_t changer = ::fork();
        if (changer == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // As soon as our save has a new file open beside the old one, change the old
            // one in place; 2: the save ended before that was seen. No allocation here.
            for (;;) {
                DIR *fds = ::opendir(self.constData());
                while (const dirent *fd = fds ? ::readdir(fds) : nullptr) {
                    char at[320], link[4096];
                    std::snprintf(at, sizeof at, "%s/%s", self.constData(), fd->d_name);
                    const ssize_t n = ::readlink(at, link, sizeof link);
                    const auto size = n > 0 ? size_t(n) : 0;
                    const bool beside = size > size_t(folder.size())
                        && std::memcmp(link, folder.constData(), size_t(folder.size())) == 0
                        && !(size == size_t(own.size()) && std::memcmp(link, own.constData(), size) == 0);
                    if (beside) {
                        const int out = ::open(name.constData(), O_WRONLY);
                        const bool done = out >= 0 && ::pwrite(out, "new", 3, 10) == 3;
                        ::close(out);
                        ::_exit(done ? 0 : 1);
                    }
                }
                if (fds)
                    ::closedir(fds);
                struct stat now {};
                if (::stat(name.constData(), &now) == 0 && now.st_ino != original.st_ino)
                    ::_exit(2);
            }
        }
        QVERIFY(changer > 0);
        mine.UpdateFile();
        const int status = waitFor(changer);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
            continue;
        QCOMPARE(status, 0);
        landed = true;
        qInfo("the other program changed the file during the save in round %d", round + 1);
        const QByteArray saved = readFile(file);
        QVERIFY2(saved.mid(10, 3) == "new", "the save undid the other program's change");
        QVERIFY(saved == theirs + "mine=1\n");
    }
    QVERIFY2(landed, "the other program never changed the file while a save lasted");
}

void TestFileFaults::streamedFileChangedUnderCalls()
{
    // A large file is streamed at the first call and only the sections a later call
    // touches are read again. When another program changed the file meanwhile, those
    // calls must answer from the file as it is now (read whole) and never from bytes
    // of one version placed where another version's sections were.
    const qsizetype threshold = kestrane::ini::streamingThreshold();
    kestrane::ini::setStreamingThreshold(0);
    auto restore = qScopeGuard([&] { kestrane::ini::setStreamingThreshold(threshold); });
    const QByteArray first = "[a]\nk=1111\n[b]\nk=2222\n";
    struct Case {
        const char *name;
        QByteArray now; // what the other program leaves
        bool replace; // by a rename, else in place
        QString read; // what b/k then reads
        QByteArray saved; // the file after this object sets b/mine=1
    };
    const QList<Case> cases = {
        {"same size, in place", "[a]\nk=1111\n[b]\nk=3333\n", false, u"3333"_s, "[a]\nk=1111\n[b]\nk=3333\nmine=1\n"},
        {"truncated", "[a]\nk=1\n", false, u"none"_s, "[a]\nk=1\n[b]\nmine=1\n"},
        {"sections moved", "[a]\nk=11111\n[b]\nk=222\n", false, u"222"_s, "[a]\nk=11111\n[b]\nk=222\nmine=1\n"},
        // Another inode: the one streamed lost its name, which counts as a change.
        {"replaced", "[b]\nk=9\n", true, u"9"_s, "[b]\nk=9\nmine=1\n"},
    };
    for (const Case &c : cases) {
        const QString file = path(u"streamed.ini"_s);
        for (const bool write : {false, true}) {
            QVERIFY(writeFile(file, first));
            TIniFile ini(file);
            QStringList names;
            ini.ReadSections(names);
            QCOMPARE(names, (QStringList{u"a"_s, u"b"_s}));
            if (c.replace) {
                const QString other = path(u"other.ini"_s);
                QVERIFY(writeFile(other, c.now));
                QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
            } else {
                QVERIFY(writeFile(file, c.now));
            }
            if (!write) {
                QVERIFY2(ini.ReadString(u"b"_s, u"k"_s, u"none"_s) == c.read, c.name);
                continue;
            }
            ini.WriteString(u"b"_s, u"mine"_s, u"1"_s);
            ini.UpdateFile();
            QVERIFY2(readFile(file) == c.saved, c.name);
        }
    }
}

void TestFileFaults::settledSavesKeepEveryOtherByte()
{
    // A save of a file left alone since it was read is made from what was read, not
    // read again. Edits at the start, in the middle and at the end, an erased section
    // and new lines, in files of megabytes with and without a mark and in either line
    // break, must leave exactly the bytes around them.
    struct Variant {
        QString name;
        QByteArray mark, eol, accent;
    };
    const QList<Variant> variants = {
        {u"lf.ini"_s, {}, "\n", "caf\xC3\xA9"},
        {u"bom-crlf.ini"_s, "\xEF\xBB\xBF", "\r\n", "caf\xC3\xA9"},
        {u"cp1252.ini"_s, {}, "\r\n", "caf\xE9"},
    };
    // Stretches of 100 KB and 700 KB: both sides of the sizes at which the pieces of
    // a save are gathered or written as they are.
    auto filler = [](const Variant &V, char Tag) {
        QByteArray text;
        for (int i = 0; text.size() < (Tag == 'b' ? 100 : 700) * 1024; ++i)
            text += Tag + QByteArray::number(i) + "=" + V.accent + " " + QByteArray::number(i * 7) + V.eol;
        return text;
    };
    auto build = [&](const Variant &V, bool Edited) {
        const QByteArray e = V.eol;
        // Sections no edit touches too: a streamed file's save copies them from the file.
        QByteArray text = V.mark + "; " + V.accent + e + filler(V, 'h');
        text += "[a]" + e + "k=" + (Edited ? "one" : "1") + e + filler(V, 'a');
        text += "[b]" + e + "first=" + (Edited ? "zero" : "0") + e + filler(V, 'b') + "k=" + (Edited ? "two" : "2") + e
            + filler(V, 'c');
        text += "[untouched]" + e + filler(V, 'u');
        if (!Edited)
            text += "[gone]" + e + filler(V, 'g');
        text += "[c]" + e + filler(V, 'd') + "last=3" + e + (Edited ? "new=4" + e : QByteArray());
        text += "; the end" + e;
        if (Edited)
            text += "[d]" + e + "x=5" + e;
        return text;
    };
    for (const Variant &v : variants)
        QVERIFY(writeFile(path(v.name), build(v, false)));
    ::sleep(3); // settled: the saves do not read the files again
    for (const Variant &v : variants) {
        const QString error = save(path(v.name), [](TIniFile &Ini) {
            Ini.WriteString(u"a"_s, u"k"_s, u"one"_s);
            Ini.WriteString(u"b"_s, u"first"_s, u"zero"_s);
            Ini.WriteString(u"b"_s, u"k"_s, u"two"_s);
            Ini.EraseSection(u"gone"_s);
            Ini.WriteString(u"c"_s, u"new"_s, u"4"_s);
            Ini.WriteString(u"d"_s, u"x"_s, u"5"_s);
        });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QByteArray expected = build(v, true);
        const QByteArray actual = readFile(path(v.name));
        QVERIFY2(actual == expected,
                 qPrintable(v.name + u": %1 bytes, expected %2"_s.arg(actual.size()).arg(expected.size())));
    }
}

void TestFileFaults::utf16WithoutMarkIsNotWritten()
{
    const QString file = path(u"u.ini"_s);
    QByteArray text;
    for (char c : QByteArray("[s]\r\nk=v\r\n"))
        text += QByteArray(1, c) + '\0';
    QVERIFY(writeFile(file, text));
    const QString message = setValue(file, u"w"_s);
    QCOMPARE(message,
             file
                 + u" holds UTF-16 text without a byte-order mark, which cannot be "
                   "written to without mixing encodings"_s);
    QCOMPARE(readFile(file), text);
    QVERIFY(writeFile(file, "\xFF\xFE" + text)); // with its mark it is written as UTF-16
    QCOMPARE(setValue(file, u"w"_s), QString());
    QCOMPARE(readFile(file).toHex(), QByteArray("\xFF\xFE" + text).replace("v", "w").toHex());
}

void TestFileFaults::kept_data()
{
    // Each row gives the file m.ini in the folder what the save must keep, names an
    // extended attribute that must stay, the name it is saved through, whether the user
    // nobody saves it, and what else must hold after the save.
    QTest::addColumn<KeepSetup>("setup");
    QTest::addColumn<QByteArray>("xattr");
    QTest::addColumn<QString>("saveAs");
    QTest::addColumn<bool>("byNobody");
    QTest::addColumn<KeepCheck>("check");
    const KeepCheck nothingMore = [](const QString &, const struct stat &, const struct stat &) {};
    auto needsRoot = [](QString &Skip) {
        if (!isRoot())
            Skip = u"needs root: gives files to other users"_s;
        return isRoot();
    };

    QTest::newRow("acl") << KeepSetup([](const QString &Folder, QString &Skip) {
        const QString setfacl = QStandardPaths::findExecutable(u"setfacl"_s);
        if (setfacl.isEmpty()) {
            Skip = u"setfacl is not installed (scripts/install-deps.sh installs acl)"_s;
            return;
        }
        QCOMPARE(QProcess::execute(setfacl, {u"-m"_s, u"u:nobody:rw"_s, Folder + u"/m.ini"_s}), 0);
    }) << QByteArray("system.posix_acl_access")
                         << QString() << false << nothingMore;
    QTest::newRow("xattr") << KeepSetup([](const QString &Folder, QString &Skip) {
        if (::setxattr(QFile::encodeName(Folder + u"/m.ini"_s).constData(), "user.kestrane", "tag", 3, 0) != 0)
            Skip = u"this file system has no user xattrs"_s;
    }) << QByteArray("user.kestrane")
                           << QString() << false << nothingMore;
    QTest::newRow("setgid") << KeepSetup([](const QString &Folder, QString &) {
        QCOMPARE(::chmod(QFile::encodeName(Folder + u"/m.ini"_s).constData(), 02664), 0);
    }) << QByteArray() << QString()
                            << false << nothingMore;
    QTest::newRow("hard link") << KeepSetup([](const QString &Folder, QString &) {
        QCOMPARE(::link(QFile::encodeName(Folder + u"/m.ini"_s).constData(),
                        QFile::encodeName(Folder + u"/other.ini"_s).constData()),
                 0);
    }) << QByteArray() << QString()
                               << false
                               << KeepCheck(
                                      [](const QString &Folder, const struct stat &Before, const struct stat &After) {
                                          QCOMPARE(After.st_ino, Before.st_ino);
                                          QCOMPARE(readFile(Folder + u"/other.ini"_s), QByteArray("[s]\nk=w\n"));
                                      });
    QTest::newRow("owner (root saves)") << KeepSetup([needsRoot](const QString &Folder, QString &Skip) {
        if (!needsRoot(Skip))
            return;
        const QByteArray name = QFile::encodeName(Folder + u"/m.ini"_s);
        QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(name.constData(), 0640), 0);
    }) << QByteArray() << QString() << false
                                        << nothingMore;
    QTest::newRow("owner (nobody saves)")
        << KeepSetup([needsRoot](const QString &Folder, QString &Skip) {
               if (!needsRoot(Skip))
                   return;
               QCOMPARE(::chmod(QFile::encodeName(Folder + u"/m.ini"_s).constData(), 0666), 0);
               QCOMPARE(::chmod(QFile::encodeName(Folder).constData(), 0777), 0);
           })
        << QByteArray() << QString() << true
        << KeepCheck([](const QString &Folder, const struct stat &, const struct stat &) {
               // nobody's journal lived only while the save ran
               QCOMPARE(entries(Folder + u"/nobody-cache/kestrane"_s), QStringList());
           });
    QTest::newRow("symlink") << KeepSetup([](const QString &Folder, QString &) {
        QVERIFY(QFile::link(u"m.ini"_s, Folder + u"/link.ini"_s));
    }) << QByteArray() << u"link.ini"_s
                             << false << KeepCheck([](const QString &Folder, const struct stat &, const struct stat &) {
                                    QVERIFY(QFileInfo(Folder + u"/link.ini"_s).isSymLink());
                                });
}

void TestFileFaults::kept()
{
    QFETCH(KeepSetup, setup);
    QFETCH(QByteArray, xattr);
    QFETCH(QString, saveAs);
    QFETCH(bool, byNobody);
    QFETCH(KeepCheck, check);
    const QString file = path(u"m.ini"_s);
    const QByteArray name = QFile::encodeName(file);
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    QString skip;
    setup(FDir->path(), skip);
    if (QTest::currentTestFailed())
        return;
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    auto xattrOf = [&] {
        char buf[256];
        const ssize_t n = ::getxattr(name.constData(), xattr.constData(), buf, sizeof buf);
        return QByteArray(buf, n > 0 ? n : 0);
    };
    const QByteArray xattrValue = xattr.isEmpty() ? QByteArray() : xattrOf();
    QVERIFY(xattr.isEmpty() || !xattrValue.isEmpty());
    const struct stat before = statOf(file);

    const QString target = saveAs.isEmpty() ? file : path(saveAs);
    if (byNobody)
        QVERIFY(asNobody(FDir->path(), [&] { return setValue(target, u"w"_s).isEmpty(); }));
    else
        QCOMPARE(setValue(target, u"w"_s), QString());
    QCOMPARE(readFile(file), QByteArray("[s]\nk=w\n"));
    const struct stat after = statOf(file);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    if (!xattr.isEmpty())
        QCOMPARE(xattrOf(), xattrValue);
    check(FDir->path(), before, after);
}

void TestFileFaults::linkLoopsAndLongPaths()
{
    const QString a = path(u"a.ini"_s), b = path(u"b.ini"_s);
    QVERIFY(QFile::link(b, a) && QFile::link(a, b));
    QCOMPARE(setValue(a, u"v"_s), u"Unable to write to "_s + a);
    QVERIFY(QFileInfo(a).isSymLink() && QFileInfo(b).isSymLink()); // never replaced
    try {
        TIniFile ini(a);
        QStringList sections;
        ini.ReadSections(sections);
        QFAIL("a loop of links read as an empty file");
    } catch (const EIniFileException &e) {
        QVERIFY(e.Message().startsWith(u"Unable to read "_s + a));
    }

    // A real file behind a path longer than PATH_MAX reads and saves as any other.
    QString deep = FDir->path();
    int folder = ::open(QFile::encodeName(deep).constData(), O_RDONLY | O_DIRECTORY);
    while (deep.size() < 5000) {
        const QByteArray part(200, 'd');
        deep += u'/' + QString::fromLatin1(part);
        QCOMPARE(::mkdirat(folder, part.constData(), 0700), 0);
        const int next = ::openat(folder, part.constData(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = next;
        QVERIFY(folder >= 0);
    }
    ::close(folder);
    const QString file = deep + u"/f.ini"_s;
    QCOMPARE(setValue(file, u"deep"_s), QString());
    TIniFile ini(file);
    QCOMPARE(ini.ReadString(u"s"_s, u"k"_s, QString()), u"deep"_s);
    QCOMPARE(setValue(file, u"deeper"_s), QString());
    TIniFile again(file);
    QCOMPARE(again.ReadString(u"s"_s, u"k"_s, QString()), u"deeper"_s);
}

void TestFileFaults::leftoverTempFilesRemoved()
{
    // What a save killed between linking its file in and renaming it leaves behind is
    // removed by the next save of that file; other files' names are left alone.
    const QString file = path(u"t.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    QVERIFY(writeFile(path(u".t.ini.kst-dead0001"_s), "old copy"));
    QVERIFY(writeFile(path(u".u.ini.kst-other001"_s), "another file's"));
    QCOMPARE(setValue(file, u"w"_s), QString());
    QCOMPARE(entries(FDir->path()), (QStringList{u".u.ini.kst-other001"_s, u"t.ini"_s}));
}

QTEST_GUILESS_MAIN(TestFileFaults)
#include "tst_filefaults.moc"
