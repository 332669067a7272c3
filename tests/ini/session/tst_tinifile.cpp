// TIniFile on real files: encodings, saves, failures, odd paths. Faults from outside
// (full disks, kills, other writers) are in tst_filefaults.
#include "ini/file/profilefile.h"
#include "ini/session/profilesession.h"
#include "ini/session/tinifile.h"
#include "tests/common/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrane::testing::asNobody;
using kestrane::testing::readFile;
using kestrane::testing::writeFile;

namespace {

QByteArray utf16le(const QString &Text, bool Bom = true)
{
    QByteArray out = Bom ? QByteArray("\xFF\xFE") : QByteArray();
    for (QChar c : Text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QString writeFailure(const QString &FileName, const std::function<void(TIniFile &)> &Op)
{
    try {
        TIniFile ini(FileName);
        Op(ini);
        ini.UpdateFile();
    } catch (const EIniFileException &e) {
        return e.Message();
    }
    return QString();
}

// Makes a row's path in the folder given; nothing when it could not.
using PathSetup = std::function<std::optional<QString>(const QString &Folder)>;

} // namespace

Q_DECLARE_METATYPE(PathSetup)

class TestTIniFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void encodingsReadAndKept_data();
    void encodingsReadAndKept();
    void refusesWhatTheEncodingCannotHold();
    void newFileIsUtf8();
    void changesReachDiskOnlyOnUpdate();
    void firstReadOfOneSectionThenOthers();
    void unchangedWriteTouchesNothing();
    void longValuesStayWhole();
    void relativeNamesUseCurrentDirectory();
    void nonRegularPathsReadEmpty_data();
    void nonRegularPathsReadEmpty();
    void unwritableFileOrFolderIsDetectedAtFirstWrite();
    void unwritableAsNormalUser();
    void modeAndLinksKept();
    void refusedNamesRaiseClearErrors_data();
    void refusedNamesRaiseClearErrors();
    void valueQuoteIsTheFilesOwn_data();
    void valueQuoteIsTheFilesOwn();

private:
    std::unique_ptr<QTemporaryDir> FDir;
    int FRereads = 0; // files read whole again before the tests, by the control
    QString path(const QString &Name) const { return FDir->filePath(Name); }
};

void TestTIniFile::initTestCase()
{
    // Run again with every file streamed, as large files are. Nothing here changes a
    // file under a read, so no file may need to be read whole again: that would hide
    // the streamed path behind the other.
    if (qEnvironmentVariableIsSet("KESTRANE_TEST_STREAMED")) {
        kestrane::ini::setStreamingThreshold(0);
        // Saves copy what they leave alone through memory, or with "direct" all of it
        // in the kernel.
        const bool direct = qgetenv("KESTRANE_TEST_STREAMED") == "direct";
        kestrane::ini::setDirectCopyFrom(direct ? 1 : std::numeric_limits<qsizetype>::max());
    }
    // The control: a file changed under a streamed read is read whole again, and seen.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"changed.ini"_s);
    QVERIFY(writeFile(file, "[a]\nk=1111\n[b]\nk=2222\n"));
    const qsizetype threshold = kestrane::ini::streamingThreshold();
    kestrane::ini::setStreamingThreshold(0);
    const int before = kestrane::ini::wholeRereads();
    {
        TIniFile ini(file);
        QStringList names;
        ini.ReadSections(names);
        QVERIFY(writeFile(file, "[a]\nk=1111\n[b]\nk=3333\n"));
        QCOMPARE(ini.ReadString(u"b"_s, u"k"_s, QString()), u"3333"_s);
    }
    kestrane::ini::setStreamingThreshold(threshold);
    QCOMPARE(kestrane::ini::wholeRereads(), before + 1);
    FRereads = kestrane::ini::wholeRereads();
}

void TestTIniFile::cleanupTestCase()
{
    QCOMPARE(kestrane::ini::wholeRereads(), FRereads);
}

void TestTIniFile::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TestTIniFile::encodingsReadAndKept_data()
{
    // The file, what s/k reads, a value written to s/j and the file after the save.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("after");
    const QString han = u"\u4E2D"_s;
    QTest::newRow("UTF-16LE mark") << utf16le(u"[s]\r\nk=\u00C7\U0001F600\r\n"_s) << u"\u00C7\U0001F600"_s << han
                                   << utf16le(u"[s]\r\nk=\u00C7\U0001F600\r\nj=\u4E2D\r\n"_s);
    QTest::newRow("UTF-16LE odd byte kept")
        << utf16le(u"[s]\nk=v\n"_s) + 'X' << u"v"_s << han << utf16le(u"[s]\nk=v\nj=\u4E2D\n"_s) + 'X';
    QTest::newRow("UTF-8 mark kept") << QByteArray("\xEF\xBB\xBF[s]\r\nk=\xC3\x87\r\n") << u"\u00C7"_s << han
                                     << QByteArray("\xEF\xBB\xBF[s]\r\nk=\xC3\x87\r\nj=\xE4\xB8\xAD\r\n");
    QTest::newRow("plain UTF-8") << QByteArray("[s]\nk=\xC3\x87\n") << u"\u00C7"_s << han
                                 << QByteArray("[s]\nk=\xC3\x87\nj=\xE4\xB8\xAD\n");
    // Windows-1252 files take what that encoding holds, written in it.
    QTest::newRow("Windows-1252") << QByteArray("[s]\nk=\xC7\x80\x81\n") << u"\u00C7\u20AC\u0081"_s << u"\u00E9\u20AC"_s
                                  << QByteArray("[s]\nk=\xC7\x80\x81\nj=\xE9\x80\n");
    QTest::newRow("Windows-1252 for a byte further on")
        << QByteArray("[s]\nk=\xC3\xA9\n[t]\nx=\xE9\n") << u"\u00C3\u00A9"_s << u"\u00E9"_s
        << QByteArray("[s]\nk=\xC3\xA9\nj=\xE9\n[t]\nx=\xE9\n");
}

void TestTIniFile::encodingsReadAndKept()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QString, written);
    QFETCH(QByteArray, after);
    const QString file = path(u"enc.ini"_s);
    QVERIFY(writeFile(file, before));
    {
        TIniFile ini(file);
        QCOMPARE(ini.ReadString(u"s"_s, u"k"_s, QString()), value);
        ini.WriteString(u"s"_s, u"j"_s, written);
        ini.UpdateFile();
    }
    QCOMPARE(readFile(file), after);
}

void TestTIniFile::refusesWhatTheEncodingCannotHold()
{
    const QString file = path(u"cp.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=\xE9\n"));
    const QString message = writeFailure(file, [](TIniFile &Ini) {
        Ini.WriteString(u"s"_s, u"k"_s, u"\u00FC\u20AC"_s); // both in Windows-1252
        Ini.WriteString(u"s"_s, u"j"_s, u"\u4E2D"_s);
    });
    QCOMPARE(message, file + u" is a Windows-1252 file, which cannot hold the character \"\u4E2D\" (U+4E2D)"_s);
    QCOMPARE(readFile(file), QByteArray("[s]\nk=\xE9\n")); // nothing written, not even the first
    {
        TIniFile ini(file);
        ini.WriteString(u"s"_s, u"k"_s, u"\u00FC\u20AC"_s);
        ini.UpdateFile();
    }
    QCOMPARE(readFile(file), QByteArray("[s]\nk=\xFC\x80\n"));
}

void TestTIniFile::newFileIsUtf8()
{
    const QString file = path(u"new.ini"_s);
    TIniFile ini(file);
    QStringList sections{u"stale"_s};
    ini.ReadSections(sections);
    QVERIFY(sections.isEmpty());
    ini.WriteString(u"S\u00E9"_s, u"k"_s, u"\u4E2D"_s);
    ini.UpdateFile();
    QCOMPARE(readFile(file), QByteArray("[S\xC3\xA9]\nk=\xE4\xB8\xAD\n"));
}

void TestTIniFile::changesReachDiskOnlyOnUpdate()
{
    const QString file = path(u"a.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    {
        TIniFile ini(file);
        ini.WriteString(u"s"_s, u"k"_s, u"changed"_s);
        ini.EraseSection(u"s"_s);
        // Released without UpdateFile: nothing happens to the file.
    }
    QCOMPARE(readFile(file), QByteArray("[s]\nk=v\n"));
    {
        TIniFile ini(file);
        for (int i = 0; i < 1000; ++i)
            ini.WriteString(u"s"_s, u"k%1"_s.arg(i), QString::number(i));
        QStringList lines;
        ini.ReadSectionValues(u"s"_s, lines);
        QCOMPARE(lines.size(), 1001);
        QCOMPARE(lines.last(), u"k999=999"_s);
        ini.UpdateFile();
        ini.WriteString(u"s"_s, u"k"_s, u"again"_s); // the object goes on from the new file
        ini.UpdateFile();
    }
    TIniFile check(file);
    QCOMPARE(check.ReadString(u"s"_s, u"k500"_s, QString()), u"500"_s);
    QCOMPARE(check.ReadString(u"s"_s, u"k"_s, QString()), u"again"_s);
}

void TestTIniFile::firstReadOfOneSectionThenOthers()
{
    // A first read of one section may read a streamed file only up to that section's
    // end; any other call then needs the rest, edits and saves included.
    const QString file = path(u"one.ini"_s);
    const QByteArray text = "[a]\nk=1\n[B]\nk=2\nk=dup\n[\xE2\x84\xAA]\nk=kelvin\n[c]\nk=3\n[b]\nk=later\n";
    QVERIFY(writeFile(file, text));
    TIniFile ini(file);
    QCOMPARE(ini.ReadString(u" b "_s, u"K"_s, QString()), u"2"_s);
    QStringList lines;
    ini.ReadSectionValues(u" b "_s, lines); // a listing takes the name as given
    QCOMPARE(lines, QStringList{});
    ini.ReadSectionValues(u"b"_s, lines);
    QCOMPARE(lines, (QStringList{u"k=2"_s, u"k=2"_s}));
    QCOMPARE(ini.ReadString(u"c"_s, u"k"_s, QString()), u"3"_s);
    QCOMPARE(ini.ReadString(u"k"_s, u"k"_s, QString()), u"kelvin"_s);
    QStringList names;
    ini.ReadSections(names);
    QCOMPARE(names, (QStringList{u"a"_s, u"B"_s, u"\u212A"_s, u"c"_s, u"b"_s}));

    // Edits of that one section keep to it; edits elsewhere need the whole file, and
    // the edits made so far are made again on it.
    TIniFile writer(file);
    QCOMPARE(writer.ReadString(u"c"_s, u"k"_s, QString()), u"3"_s);
    writer.WriteString(u"c"_s, u"k"_s, u"new"_s);
    writer.WriteString(u"c"_s, u"added"_s, u"x"_s);
    writer.UpdateFile();
    QByteArray expected = QByteArray(text).replace("k=3\n", "k=new\nadded=x\n");
    QCOMPARE(readFile(file), expected);
    TIniFile more(file);
    more.WriteString(u"B"_s, u"k"_s, u"two"_s);
    more.EraseSection(u"B"_s);
    more.WriteString(u"a"_s, u"k"_s, u"one"_s);
    QCOMPARE(more.ReadString(u"b"_s, u"k"_s, QString()), u"later"_s);
    more.UpdateFile();
    expected.replace("[B]\nk=2\nk=dup\n", "").replace("k=1", "k=one");
    QCOMPARE(readFile(file), expected);
}

void TestTIniFile::unchangedWriteTouchesNothing()
{
    const QString file = path(u"same.ini"_s);
    QVERIFY(writeFile(file, "[s]\r\nk = \"v\"  \r\n"));
    ::usleep(20000); // a rewrite would move the mtime past the kernel's clock tick
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
    {
        TIniFile ini(file);
        QStringList lines;
        ini.ReadSectionValues(u"s"_s, lines);
        for (const QString &line : lines)
            ini.WriteString(u"s"_s, line.section(u'=', 0, 0), line.section(u'=', 1));
        ini.EraseSection(u"missing"_s);
        ini.UpdateFile();
    }
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino); // not even replaced by an equal copy
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec); // nor rewritten in place
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(readFile(file), QByteArray("[s]\r\nk = \"v\"  \r\n"));
}

void TestTIniFile::longValuesStayWhole()
{
    const QString file = path(u"long.ini"_s);
    const QString value = QString(3000, u'x') + u"end"_s;
    {
        TIniFile ini(file);
        ini.WriteString(u"s"_s, u"k"_s, value);
        ini.UpdateFile();
    }
    TIniFile ini(file);
    QStringList lines;
    ini.ReadSectionValues(u"s"_s, lines);
    QCOMPARE(lines, QStringList{u"k="_s + value});
}

void TestTIniFile::relativeNamesUseCurrentDirectory()
{
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(FDir->path()));
    {
        TIniFile ini(u"rel.ini"_s);
        ini.WriteString(u"s"_s, u"k"_s, u"v"_s);
        ini.UpdateFile();
    }
    QVERIFY(QDir::setCurrent(old));
    QCOMPARE(readFile(path(u"rel.ini"_s)), QByteArray("[s]\nk=v\n"));
    QCOMPARE(writeFailure(u"no/such/dir/x.ini"_s, [](TIniFile &Ini) { Ini.WriteString(u"s"_s, u"k"_s, u"v"_s); }),
             u"Unable to write to no/such/dir/x.ini"_s);
}

void TestTIniFile::nonRegularPathsReadEmpty_data()
{
    QTest::addColumn<PathSetup>("setup");
    QTest::newRow("folder") << PathSetup([](const QString &Folder) {
        const QString target = Folder + u"/dir.ini"_s;
        return QDir().mkdir(target) ? std::optional(target) : std::nullopt;
    });
    QTest::newRow("fifo") << PathSetup([](const QString &Folder) {
        const QString target = Folder + u"/pipe.ini"_s;
        return ::mkfifo(QFile::encodeName(target).constData(), 0600) == 0 ? std::optional(target) : std::nullopt;
    });
    QTest::newRow("/dev/zero") << PathSetup([](const QString &) { return std::optional(u"/dev/zero"_s); });
    QTest::newRow("empty name") << PathSetup([](const QString &) { return std::optional(QString()); });
}

void TestTIniFile::nonRegularPathsReadEmpty()
{
    QFETCH(PathSetup, setup);
    const std::optional<QString> made = setup(FDir->path());
    QVERIFY2(made, "the path could not be made");
    const QString target = *made;
    TIniFile ini(target);
    QStringList items{u"stale"_s};
    ini.ReadSections(items); // a FIFO without a writer must not block
    QVERIFY(items.isEmpty());
    ini.ReadSectionValues(u"s"_s, items);
    QVERIFY(items.isEmpty());
    QCOMPARE(writeFailure(target, [](TIniFile &Ini) { Ini.WriteString(u"s"_s, u"k"_s, u"v"_s); }),
             u"Unable to write to "_s + target);
}

void TestTIniFile::unwritableFileOrFolderIsDetectedAtFirstWrite()
{
    const QString file = path(u"ro.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup));
    bool wroteSecond = false;
    const QString message = writeFailure(file, [&](TIniFile &Ini) {
        Ini.WriteString(u"s"_s, u"k"_s, u"v"_s); // even an unchanged value
        wroteSecond = true;
    });
    QCOMPARE(message, u"Unable to write to "_s + file);
    QVERIFY(!wroteSecond);
    QCOMPARE(writeFailure(file, [](TIniFile &Ini) { Ini.EraseSection(u"missing"_s); }),
             u"Unable to write to "_s + file);
    QCOMPARE(readFile(file), QByteArray("[s]\nk=v\n"));
    TIniFile reader(file);
    QCOMPARE(reader.ReadString(u"s"_s, u"k"_s, QString()), u"v"_s); // reads still work
}

void TestTIniFile::unwritableAsNormalUser()
{
    if (::geteuid() != 0)
        QSKIP("needs root: runs its checks as the user nobody");
    // Permissions as a normal user sees them; root ignores most of them.
    QVERIFY(QFile::setPermissions(FDir->path(), QFile::Permissions(0x7777)));
    const QString shut = path(u"shut"_s), open = path(u"open"_s);
    QVERIFY(QDir().mkdir(shut) && QDir().mkdir(open));
    QVERIFY(writeFile(shut + u"/in-place.ini"_s, "[s]\nk=v\n; tail\n"));
    QVERIFY(writeFile(open + u"/secret.ini"_s, "[s]\nk=v\n"));
    QVERIFY(QFile::setPermissions(shut + u"/in-place.ini"_s, QFile::Permissions(0x6666)));
    QVERIFY(QFile::setPermissions(shut, QFile::Permissions(0x5555)));
    QVERIFY(QFile::setPermissions(open, QFile::Permissions(0x7777)));
    QVERIFY(QFile::setPermissions(open + u"/secret.ini"_s, QFile::Permissions(0x2222)));

    // The folder becomes writable again whatever happens, so that it can be removed.
    struct Reopen {
        QString folder;
        ~Reopen() { QFile::setPermissions(folder, QFile::Permissions(0x7777)); }
    } reopen{shut};
    QVERIFY(asNobody(FDir->path(), [&] {
        // A new file in a folder we cannot write.
        if (writeFailure(shut + u"/new.ini"_s, [](TIniFile &Ini) { Ini.WriteString(u"s"_s, u"k"_s, u"v"_s); })
            != u"Unable to write to "_s + shut + u"/new.ini"_s)
            return false;
        // A writable file in that folder is rewritten in place.
        if (!writeFailure(shut + u"/in-place.ini"_s, [](TIniFile &Ini) {
                 Ini.WriteString(u"s"_s, u"k"_s, u"changed"_s);
             }).isEmpty())
            return false;
        // A file we may write but not read is never overwritten blind.
        QStringList items;
        try {
            TIniFile ini(open + u"/secret.ini"_s);
            ini.ReadSections(items);
            return false;
        } catch (const EIniFileException &E) {
            if (!E.Message().startsWith(u"Unable to read "_s + open + u"/secret.ini"_s))
                return false;
        }
        return writeFailure(open + u"/secret.ini"_s, [](TIniFile &Ini) { Ini.WriteString(u"t"_s, u"k"_s, u"v"_s); })
            .startsWith(u"Unable to read"_s);
    }));
    QCOMPARE(readFile(shut + u"/in-place.ini"_s), QByteArray("[s]\nk=changed\n; tail\n"));
    QCOMPARE(readFile(open + u"/secret.ini"_s), QByteArray("[s]\nk=v\n"));
}

void TestTIniFile::modeAndLinksKept()
{
    const QString target = path(u"target.ini"_s), link = path(u"link.ini"_s);
    QVERIFY(writeFile(target, "[s]\nk=v\n"));
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(target, mode));
    QVERIFY(QFile::link(target, link));
    {
        TIniFile ini(link);
        ini.WriteString(u"s"_s, u"k"_s, u"w"_s);
        ini.UpdateFile();
    }
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("[s]\nk=w\n"));
    QCOMPARE(QFileInfo(target).permissions() & 0x7077, mode & 0x7077); // the mode bits
}

void TestTIniFile::refusedNamesRaiseClearErrors_data()
{
    // The write refused, and the message around the file's name.
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("key name with =") << u"s"_s << u"a=b"_s << u"v"_s << u"The key name \"a=b\" cannot be written to "_s
                                     << u": a key name cannot begin with \"[\", \";\" or \"#\", nor hold \"=\", a "
                                        "line break or a NUL character"_s;
    QTest::newRow("value with a line break")
        << u"s"_s << u"k"_s << u"a\nb"_s << u"The value of \"k\" cannot be written to "_s
        << u": it holds a line break or a NUL character"_s;
    QTest::newRow("section name with a CR")
        << u"a\rb"_s << u"k"_s << u"v"_s << u"The section name \"a\rb\" cannot be written to "_s
        << u": it holds a line break or a NUL character"_s;
}

void TestTIniFile::refusedNamesRaiseClearErrors()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, before);
    QFETCH(QString, after);
    const QString file = path(u"x.ini"_s);
    QVERIFY(writeFile(file, "[s]\nk=v\n"));
    QCOMPARE(writeFailure(file, [&](TIniFile &Ini) { Ini.WriteString(section, key, value); }), before + file + after);
    QCOMPARE(readFile(file), QByteArray("[s]\nk=v\n"));
}

// The quote a file holds around a value, as read from what the object read: the value
// itself never holds it. Each row is the file's line for k and the quote expected.
void TestTIniFile::valueQuoteIsTheFilesOwn_data()
{
    QTest::addColumn<QByteArray>("Line");
    QTest::addColumn<QChar>("Quote");

    QTest::newRow("double, blanks around") << QByteArray("k = \"  inside  \"  ") << QChar(u'"');
    QTest::newRow("text after the pair") << QByteArray("k=\"x\" ; note") << QChar();
    QTest::newRow("single") << QByteArray("k='x'") << QChar(u'\'');
    QTest::newRow("empty pair") << QByteArray("k=\"\"") << QChar(u'"');
    QTest::newRow("unquoted") << QByteArray("k=plain") << QChar();
    QTest::newRow("one quote alone") << QByteArray("k=\"") << QChar();
    QTest::newRow("quotes that differ") << QByteArray("k=\"x'") << QChar();
    QTest::newRow("a bare line") << QByteArray("k") << QChar();
    QTest::newRow("no such key") << QByteArray("other=\"x\"") << QChar();
}

void TestTIniFile::valueQuoteIsTheFilesOwn()
{
    QFETCH(QByteArray, Line);
    QFETCH(QChar, Quote);
    const QString file = path(u"q.ini"_s);
    QVERIFY(writeFile(file, "[s]\r\n" + Line + "\r\nafter=1\r\n"));
    TIniFile ini(file);
    QCOMPARE(ini.ValueQuote(u"s"_s, u"K"_s), Quote);
    // After a write in this object, the quote is that of the value now held.
    ini.WriteString(u"s"_s, u"k"_s, u"'new'"_s);
    QCOMPARE(ini.ValueQuote(u"s"_s, u"k"_s), QChar(u'\''));
}

QTEST_GUILESS_MAIN(TestTIniFile)
#include "tst_tinifile.moc"
