// The one resolver of links for reads and saves: where it leads and what it refuses,
// then the races it exists for: another user swapping the file for a link while root
// saves, in a shared sticky folder and in a folder that user owns, with the kernel's
// fs.protected_symlinks as found and set to 1; and a file that comes to be reached
// through another link between a read and its save.
#include "ini/file/filename.h"
#include "ini/file/pathresolver.h"
#include "ini/session/tinifile.h"
#include "tests/common/files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrane::ini::ResolvedPath;
using kestrane::ini::resolvePath;

using kestrane::testing::readFile;
using kestrane::testing::writeFile;

namespace {

QByteArray native(const QString &Path)
{
    return QFile::encodeName(Path);
}

// The user nobody's ids, when this process may act as them (root only).
struct Nobody {
    uid_t uid = 0;
    gid_t gid = 0;
    bool usable = false;
};

Nobody nobody()
{
    Nobody n;
    const passwd *pw = ::getpwnam("nobody");
    n.usable = ::geteuid() == 0 && pw && pw->pw_uid != 0;
    if (pw) {
        n.uid = pw->pw_uid;
        n.gid = pw->pw_gid;
    }
    return n;
}

// Runs Script with sh as nobody; the process, started.
std::unique_ptr<QProcess> asNobody(const QString &Script)
{
    auto p = std::make_unique<QProcess>();
    p->start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s, u"sh"_s, u"-c"_s, Script});
    return p;
}

// A folder under /tmp that nobody may enter, removed with this object.
struct SharedFolder {
    SharedFolder()
        : dir(u"/tmp/kestrane-resolver-XXXXXX"_s)
    {
        ::chmod(native(dir.path()).constData(), 0755);
    }
    QString path() const { return dir.path(); }
    QTemporaryDir dir;
};

const QByteArray kSecret = "[canary]\nsecret=root only\n";

// Root's canary in a folder only root can enter, and a folder "f" that nobody can plant
// links in: a shared sticky one ("sticky"), one of nobody's own ("theirs"), one of
// root's that all may write ("open", not sticky), or one of root's that its group may
// write: nobody's own group ("group") or root's ("root group", which holds no other
// user).
struct Scene {
    Scene(const QString &Kind, const Nobody &Who)
        : canary(rootOnly.path() + u"/canary.ini"_s)
        , folder(shared.path() + u"/f"_s)
    {
        const QByteArray f = native(folder);
        ready = writeFile(canary, kSecret) && QDir().mkdir(folder);
        if (Kind == u"sticky"_s)
            ready = ready && ::chmod(f.constData(), 01777) == 0;
        else if (Kind == u"theirs"_s)
            ready = ready && ::chown(f.constData(), Who.uid, Who.gid) == 0;
        else if (Kind == u"open"_s)
            ready = ready && ::chmod(f.constData(), 0777) == 0;
        else
            ready = ready && ::chown(f.constData(), 0, Kind == u"group"_s ? Who.gid : 0) == 0
                && ::chmod(f.constData(), 0775) == 0;
    }
    SharedFolder shared;
    QTemporaryDir rootOnly; // 0700, root's
    QString canary, folder;
    bool ready = false;
};

QString setValue(const QString &FileName, const QString &Value)
{
    try {
        TIniFile ini(FileName);
        ini.WriteString(u"S"_s, u"k"_s, Value);
        ini.UpdateFile();
    } catch (const EIniFileException &e) {
        return e.Message();
    }
    return {};
}

// fs.protected_symlinks for as long as it lives, then as it was.
class ProtectedSymlinks {
public:
    explicit ProtectedSymlinks(const QByteArray &Value)
        : FWas(readFile(FPath).trimmed())
    {
        FSet = !FWas.isEmpty() && writeFile(FPath, Value + '\n');
    }
    ~ProtectedSymlinks()
    {
        if (FSet)
            writeFile(FPath, FWas + '\n');
    }
    ProtectedSymlinks(const ProtectedSymlinks &) = delete;
    ProtectedSymlinks &operator=(const ProtectedSymlinks &) = delete;
    [[nodiscard]] bool set() const { return FSet; }

private:
    const QString FPath = u"/proc/sys/fs/protected_symlinks"_s;
    QByteArray FWas;
    bool FSet = false;
};

} // namespace

class TestPathResolver : public QObject {
    Q_OBJECT

private slots:
    void resolves_data();
    void resolves();
    void refusesLinksAnotherUserSteers_data();
    void refusesLinksAnotherUserSteers();
    void swappedLinkNeverWritesRootsFile_data();
    void swappedLinkNeverWritesRootsFile();
    void fileReachedThroughAnotherLinkIsNotSaved();
    void fileNamesKeepTheirBytes_data();
    void fileNamesKeepTheirBytes();
};

// Each row builds its own folder; Expect is the outcome and, when found, the name the
// resolver gives and whether a file stands there.
void TestPathResolver::resolves_data()
{
    QTest::addColumn<std::function<QString(const QString &)>>("Setup"); // returns the path to resolve
    QTest::addColumn<int>("Outcome");
    QTest::addColumn<QByteArray>("Name");
    QTest::addColumn<bool>("Exists");
    QTest::addColumn<bool>("ThroughLink");

    using Setup = std::function<QString(const QString &)>;
    QTest::newRow("plain file") << Setup([](const QString &D) {
        writeFile(D + u"/a.ini"_s, "x");
        return D + u"/a.ini"_s;
    }) << int(ResolvedPath::Found)
                                << QByteArray("a.ini") << true << false;
    QTest::newRow("new file") << Setup([](const QString &D) { return D + u"/new.ini"_s; }) << int(ResolvedPath::Found)
                              << QByteArray("new.ini") << false << false;
    QTest::newRow("relative link chain and ..") << Setup([](const QString &D) {
        QDir(D).mkpath(u"sub/deeper"_s);
        writeFile(D + u"/sub/deeper/real.ini"_s, "x");
        ::symlink("sub/deeper/../deeper/real.ini", native(D + u"/one"_s).constData());
        ::symlink("one", native(D + u"/two"_s).constData());
        return D + u"/./two"_s;
    }) << int(ResolvedPath::Found) << QByteArray("real.ini")
                                                << true << true;
    QTest::newRow("absolute link to a folder on the way") << Setup([](const QString &D) {
        QDir(D).mkpath(u"real"_s);
        writeFile(D + u"/real/f.ini"_s, "x");
        ::symlink(native(D + u"/real"_s).constData(), native(D + u"/via"_s).constData());
        return D + u"/via/f.ini"_s;
    }) << int(ResolvedPath::Found) << QByteArray("f.ini") << true
                                                          << true;
    QTest::newRow("dangling link names the file to make") << Setup([](const QString &D) {
        ::symlink("made.ini", native(D + u"/dangling"_s).constData());
        return D + u"/dangling"_s;
    }) << int(ResolvedPath::Found) << QByteArray("made.ini")
                                                          << false << true;
    QTest::newRow("loop") << Setup([](const QString &D) {
        ::symlink("b", native(D + u"/a"_s).constData());
        ::symlink("a", native(D + u"/b"_s).constData());
        return D + u"/a"_s;
    }) << int(ResolvedPath::Loop)
                          << QByteArray() << false << false;
    QTest::newRow("missing folder") << Setup([](const QString &D) { return D + u"/nope/f.ini"_s; })
                                    << int(ResolvedPath::NoFolder) << QByteArray() << false << false;
    QTest::newRow("a file as a folder") << Setup([](const QString &D) {
        writeFile(D + u"/file"_s, "x");
        return D + u"/file/f.ini"_s;
    }) << int(ResolvedPath::NoFolder) << QByteArray()
                                        << false << false;
    // The kernel's own links: to the open file, never by their text.
    QTest::newRow("/proc/self/fd of an open file") << Setup([](const QString &D) {
        writeFile(D + u"/open.ini"_s, "x");
        const int fd = ::open(native(D + u"/open.ini"_s).constData(), O_RDONLY); // open until the test ends
        return u"/proc/self/fd/%1"_s.arg(fd);
    }) << int(ResolvedPath::Found) << QByteArray("open.ini")
                                                   << true << true;
    QTest::newRow("/proc/self/fd of a deleted file") << Setup([](const QString &D) {
        writeFile(D + u"/gone.ini"_s, "x");
        const int fd = ::open(native(D + u"/gone.ini"_s).constData(), O_RDONLY);
        QFile::remove(D + u"/gone.ini"_s);
        writeFile(D + u"/gone.ini (deleted)"_s, "y"); // what its text names
        return u"/proc/self/fd/%1"_s.arg(fd);
    }) << int(ResolvedPath::Unsafe) << QByteArray() << false
                                                     << false;
    QTest::newRow("a link to a folder as the file") << Setup([](const QString &D) {
        QDir(D).mkdir(u"folder"_s);
        ::symlink("folder/", native(D + u"/tofolder"_s).constData());
        return D + u"/tofolder"_s;
    }) << int(ResolvedPath::NoFolder) << QByteArray()
                                                    << false << false;
}

void TestPathResolver::resolves()
{
    QFETCH(std::function<QString(const QString &)>, Setup);
    QFETCH(int, Outcome);
    QFETCH(QByteArray, Name);
    QFETCH(bool, Exists);
    QFETCH(bool, ThroughLink);
    QTemporaryDir dir;
    const ResolvedPath r = resolvePath(native(Setup(dir.path())));
    QCOMPARE(int(r.outcome), Outcome);
    if (r.outcome != ResolvedPath::Found)
        return;
    QCOMPARE(r.name, Name);
    QCOMPARE(r.exists, Exists);
    QCOMPARE(r.throughLink, ThroughLink);
    QVERIFY(r.folder.valid());
}

// Links planted by nobody, followed by root (this process): each row says what the
// link leads to and whether root may follow it.
void TestPathResolver::refusesLinksAnotherUserSteers_data()
{
    QTest::addColumn<QString>("Folder"); // "sticky": a shared 1777 folder; "theirs": nobody's 0755
    QTest::addColumn<QString>("LinkOwner"); // who makes the link: nobody or root
    QTest::addColumn<QString>("Target"); // "root file", "their file", "root folder new file"
    QTest::addColumn<int>("Outcome");

    QTest::newRow("sticky, their link to root's file")
        << u"sticky"_s << u"nobody"_s << u"root file"_s << int(ResolvedPath::Unsafe);
    QTest::newRow("sticky, their link to their file")
        << u"sticky"_s << u"nobody"_s << u"their file"_s << int(ResolvedPath::Unsafe);
    // In a sticky folder only the link's and the folder's owners may replace a link.
    QTest::newRow("sticky, root's link to root's file (control)")
        << u"sticky"_s << u"root"_s << u"root file"_s << int(ResolvedPath::Found);
    // Without the sticky bit, others may rename or replace any link, whoever owns it.
    QTest::newRow("open folder, root's link to root's file")
        << u"open"_s << u"root"_s << u"root file"_s << int(ResolvedPath::Unsafe);
    QTest::newRow("group folder, root's link to root's file")
        << u"group"_s << u"root"_s << u"root file"_s << int(ResolvedPath::Unsafe);
    QTest::newRow("root's group folder, root's link to root's file (control)")
        << u"root group"_s << u"root"_s << u"root file"_s << int(ResolvedPath::Found);
    QTest::newRow("their folder, their link to root's file")
        << u"theirs"_s << u"nobody"_s << u"root file"_s << int(ResolvedPath::Unsafe);
    QTest::newRow("their folder, their link to a new file in root's folder")
        << u"theirs"_s << u"nobody"_s << u"root folder new file"_s << int(ResolvedPath::Unsafe);
    QTest::newRow("their folder, their link to their file (control)")
        << u"theirs"_s << u"nobody"_s << u"their file"_s << int(ResolvedPath::Found);
    QTest::newRow("their folder, root's link to root's file")
        << u"theirs"_s << u"root"_s << u"root file"_s << int(ResolvedPath::Unsafe);
}

void TestPathResolver::refusesLinksAnotherUserSteers()
{
    QFETCH(QString, Folder);
    QFETCH(QString, LinkOwner);
    QFETCH(QString, Target);
    QFETCH(int, Outcome);
    const Nobody who = nobody();
    if (!who.usable)
        QSKIP("needs root, to act as the user nobody");
    Scene scene(Folder, who);
    QVERIFY(scene.ready);
    const QString &rootFile = scene.canary, &folder = scene.folder;
    const QString theirFile = folder + u"/theirs.ini"_s;
    QVERIFY(writeFile(theirFile, "[S]\nk=v\n"));
    QCOMPARE(::chown(native(theirFile).constData(), who.uid, who.gid), 0);
    const QString target = Target == u"root file"_s ? rootFile
        : Target == u"their file"_s                 ? theirFile
                                                    : scene.rootOnly.path() + u"/new.ini"_s;
    const QString link = folder + u"/victim.ini"_s;
    QCOMPARE(::symlink(native(target).constData(), native(link).constData()), 0);
    if (LinkOwner == u"nobody"_s)
        QCOMPARE(::lchown(native(link).constData(), who.uid, who.gid), 0);
    const ResolvedPath r = resolvePath(native(link));
    QCOMPARE(int(r.outcome), Outcome);
    // A refused link is refused by reads and saves alike, and the file stays as it was.
    if (Outcome == int(ResolvedPath::Unsafe)) {
        QVERIFY(!setValue(link, u"root"_s).isEmpty());
        QCOMPARE(readFile(rootFile), kSecret);
        QCOMPARE(readFile(theirFile), QByteArray("[S]\nk=v\n"));
    }
}

// Nobody swaps their file for a link to root's canary and back, as fast as a shell can,
// while root saves the file again and again: the canary is never written. The control:
// the swaps happened during the saves (both states were seen), and the link alone is a
// link the kernel would follow for root where the folder is not sticky.
void TestPathResolver::swappedLinkNeverWritesRootsFile_data()
{
    QTest::addColumn<QString>("Folder"); // "sticky" or "theirs"
    QTest::addColumn<QByteArray>("Sysctl"); // fs.protected_symlinks for the run; empty: as found
    QTest::addColumn<bool>("InPlace"); // the file has a second name, so saves go in place

    QTest::newRow("sticky, as found") << u"sticky"_s << QByteArray() << false;
    QTest::newRow("sticky, protected_symlinks=1") << u"sticky"_s << QByteArray("1") << false;
    QTest::newRow("sticky, protected_symlinks=0") << u"sticky"_s << QByteArray("0") << false;
    QTest::newRow("their folder, in place") << u"theirs"_s << QByteArray() << true;
    QTest::newRow("their folder, atomic") << u"theirs"_s << QByteArray() << false;
}

void TestPathResolver::swappedLinkNeverWritesRootsFile()
{
    QFETCH(QString, Folder);
    QFETCH(QByteArray, Sysctl);
    QFETCH(bool, InPlace);
    const Nobody who = nobody();
    if (!who.usable)
        QSKIP("needs root, to act as the user nobody");
    std::optional<ProtectedSymlinks> sysctl;
    if (!Sysctl.isEmpty()) {
        sysctl.emplace(Sysctl);
        if (!sysctl->set())
            QSKIP("fs.protected_symlinks cannot be set here");
    }
    Scene scene(Folder, who);
    QVERIFY(scene.ready);
    const QString &canary = scene.canary, &folder = scene.folder;
    const QString victim = folder + u"/victim.ini"_s;
    QVERIFY(writeFile(victim, "[S]\nk=v\n"));
    if (Folder == u"sticky"_s)
        QCOMPARE(::chown(native(victim).constData(), who.uid, who.gid), 0);
    else if (InPlace) // root's own file with a second name, in nobody's folder
        QCOMPARE(::link(native(victim).constData(), native(scene.rootOnly.path() + u"/second.ini"_s).constData()), 0);

    const QString swap = InPlace ? u"while :; do mv -fT %1 %1.aside; ln -sfn %2 %1.b; mv -fT %1.b %1; "
                                   "mv -fT %1.aside %1; done"_s
                                 : u"while :; do printf '[S]\\nk=v\\n' > %1.a; mv -fT %1.a %1; "
                                   "ln -sfn %2 %1.b; mv -fT %1.b %1; done"_s;
    const auto swapper = asNobody(swap.arg(victim, canary));
    auto stop = qScopeGuard([&] {
        swapper->kill();
        swapper->waitForFinished(10000);
    });
    QVERIFY2(swapper->waitForStarted(10000), "waited for the swapping shell to start");
    int saved = 0, refused = 0;
    for (int i = 0; i < 200; ++i) {
        if (setValue(victim, u"root"_s + QString::number(i)).isEmpty())
            ++saved;
        else
            ++refused;
        QVERIFY2(readFile(canary) == kSecret, qPrintable(u"the canary was written in save %1"_s.arg(i)));
    }
    // The swaps really met the saves: some found the link (refused), some the file.
    QVERIFY2(refused > 0 && saved > 0,
             qPrintable(u"the swapping never met a save: %1 saved, %2 refused"_s.arg(saved).arg(refused)));
}

// Read, then the path comes to lead elsewhere through a link: the save fails and
// neither file changes. The control: a file replaced by rename (no link) is saved, with
// the edit made again on what the file holds now.
void TestPathResolver::fileReachedThroughAnotherLinkIsNotSaved()
{
    QTemporaryDir dir;
    const QString first = dir.path() + u"/first.ini"_s, other = dir.path() + u"/other.ini"_s;
    const QString viaLink = dir.path() + u"/config.ini"_s;
    QVERIFY(writeFile(first, "[S]\nk=first\n"));
    QVERIFY(writeFile(other, "[S]\nk=other\n"));
    QCOMPARE(::symlink("first.ini", native(viaLink).constData()), 0);
    {
        TIniFile ini(viaLink);
        QCOMPARE(ini.ReadString(u"S"_s, u"k"_s, {}), u"first"_s);
        QCOMPARE(::unlink(native(viaLink).constData()), 0);
        QCOMPARE(::symlink("other.ini", native(viaLink).constData()), 0);
        bool failed = false;
        try {
            ini.WriteString(u"S"_s, u"k"_s, u"edited"_s);
            ini.UpdateFile();
        } catch (const EIniFileException &e) {
            failed = true;
            QCOMPARE(e.Message(), u"Unable to write to %1"_s.arg(viaLink));
        }
        QVERIFY(failed);
    }
    QCOMPARE(readFile(first), QByteArray("[S]\nk=first\n"));
    QCOMPARE(readFile(other), QByteArray("[S]\nk=other\n"));

    // Control: the link's target replaced by rename is the same place, so it is saved.
    TIniFile ini(viaLink);
    QCOMPARE(ini.ReadString(u"S"_s, u"k"_s, {}), u"other"_s);
    QVERIFY(writeFile(dir.path() + u"/fresh"_s, "[S]\nk=renamed\nextra=1\n"));
    QCOMPARE(::rename(native(dir.path() + u"/fresh"_s).constData(), native(other).constData()), 0);
    ini.WriteString(u"S"_s, u"k"_s, u"edited"_s);
    ini.UpdateFile();
    QCOMPARE(readFile(other), QByteArray("[S]\nk=edited\nextra=1\n"));
}

void TestPathResolver::fileNamesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("Name");
    QTest::addColumn<bool>("Text"); // well-formed UTF-8
    QTest::newRow("ASCII") << QByteArray("a.ini") << true;
    QTest::newRow("UTF-8, 2 to 4 bytes") << QByteArray("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80") << true;
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xE9.ini") << false;
    QTest::newRow("every high byte alone") << [] {
        QByteArray b;
        for (int c = 0x80; c <= 0xFF; ++c)
            b += char(c);
        return b;
    }() << false;
    QTest::newRow("cut character at the end") << QByteArray("a\xE4\xB8") << false;
    QTest::newRow("overlong, surrogate, past U+10FFFF") << QByteArray("\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80") << false;
    QTest::newRow("a bad byte after a 4-byte character") << QByteArray("\xF0\x9F\x98\x80\xB2") << false;
}

void TestPathResolver::fileNamesKeepTheirBytes()
{
    QFETCH(QByteArray, Name);
    QFETCH(bool, Text);
    const QString text = kestrane::ini::fileNameText(Name);
    QCOMPARE(kestrane::ini::fileNameBytes(text), Name);
    QCOMPARE(kestrane::ini::holdsRawBytes(text), !Text);
    QVERIFY(!text.contains(QChar::ReplacementCharacter));
    if (Text)
        QCOMPARE(text, QString::fromUtf8(Name));
    else // control: the decoding that replaces gives another name
        QVERIFY(QFile::encodeName(QFile::decodeName(Name)) != Name);
    // The file layer writes the file of that very name.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + Name;
    QCOMPARE(setValue(kestrane::ini::fileNameText(path), u"v"_s), QString());
    struct stat st {};
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(::unlink(path.constData()), 0); // QTemporaryDir removes by decoded names
    QVERIFY(QDir(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestPathResolver)
#include "tst_pathresolver.moc"
