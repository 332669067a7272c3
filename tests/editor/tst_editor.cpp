// The editor window driven headless: start state, browsing states, typing, the open
// dialog, the section list by mouse, keys and type-ahead, the error box and layout.
#include "editor/UEditor.h"
#include "tests/common/editortests.h"
#include "platform/base/exceptions.h"
#include "ini/session/tinifile.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/listbox.h"
#include "platform/widgets/valuelisteditor.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using kestrane::widgets::OpenDialogRequest;

namespace {

const QByteArray kSample = "; settings\n"
                           "[General]\n"
                           "Name=Kestrane\n"
                           "Path = \"/usr/share/kestrane\"\n"
                           "[Window]\n"
                           "Width=640\n"
                           "Height=480\n"
                           "[Empty]\n"
                           "[Recent]\n"
                           "File1=a.ini\n"
                           "[Twice]\n"
                           "k=first\n"
                           "K=second\n"
                           "\xC3\x87\xC3\xA3o=a\n"
                           "\xC3\xA7\xC3\xA3o=b\n";

const QStringList kSampleSections{u"General"_s, u"Window"_s, u"Empty"_s, u"Recent"_s, u"Twice"_s};

// A regular file that cannot be opened for reading, also by root: a write-only kernel
// attribute stands in when permissions do not apply.
QString unreadableFile(const QString &Folder)
{
    // The file is written readable first and then limited to owner-write, so an open that still
    // succeeds (for instance when run as root, where permissions are not enforced) falls through
    // to the kernel attributes below.
    const QString path = Folder + u"/locked.ini"_s;
    writeFile(path, kSample);
    QFile::setPermissions(path, QFile::WriteOwner);
    if (!QFile(path).open(QIODevice::ReadOnly))
        return path;
    // Each candidate must be a regular file that exists and refuses a read-only open; the first
    // such one is returned as it is, outside Folder.
    for (const QString &candidate : {u"/sys/bus/cpu/uevent"_s, u"/sys/bus/platform/uevent"_s, u"/sys/bus/pci/rescan"_s,
                                     u"/sys/class/zram-control/hot_remove"_s}) {
        if (QFileInfo(candidate).isFile() && !QFile(candidate).open(QIODevice::ReadOnly))
            return candidate;
    }
    // An empty name tells the caller that nothing on this machine can serve; makeUnreadable and
    // the "unreadable" row both test for it.
    return {};
}

// Makes Path a name that cannot be read: the unreadable file of unreadableFile renamed
// there, or a link to it. False when the machine offers no such file.
bool makeUnreadable(const QString &Path)
{
    // The locked file is sought in the folder of Path, so a permission-locked result already lies
    // beside Path and can be renamed there directly.
    const QString locked = unreadableFile(QFileInfo(Path).absolutePath());
    if (locked.isEmpty())
        return false;
    QString from = locked;
    // A result outside that folder is a kernel attribute, which cannot be moved: a symbolic link
    // named Path plus ".link" is made to point at it, and the link is what gets renamed.
    if (!locked.startsWith(QFileInfo(Path).absolutePath() + u'/')) {
        from = Path + u".link"_s;
        if (!QFile::link(locked, from))
            return false;
    }
    // rename replaces an existing Path in one step, so a name that was already loaded becomes
    // unreadable without ever being absent in between.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(Path).constData()) == 0;
}

// What a row of fileNameStates makes its file in, and a server to own a socket.
struct FileScene {
    // Only a reference to the folder is kept, so the QTemporaryDir must outlive the scene;
    // fileNameStates builds the scene from FDir, which lives until cleanup.
    explicit FileScene(const QTemporaryDir &Folder)
        : dir(Folder)
    {
    }
    const QTemporaryDir &dir;
    // Used by the "socket" row: while the server is listening, its socket file stays at the path
    // the row returns.
    QLocalServer server;
    // Why the row cannot run here, when its file could not be made for want of
    // something the machine lacks; empty: not being made is a failure.
    QString skipReason;
};
// Makes a row's file and returns the name to type; none when that failed.
using FileSetup = std::function<std::optional<QString>(FileScene &)>;

} // namespace

// Lets a FileSetup be stored in a QTest data column and fetched with QFETCH in fileNameStates.
Q_DECLARE_METATYPE(FileSetup)

class TestEditor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startState();
    void fileNameStates_data();
    void fileNameStates();
    void sectionClick_data();
    void sectionClick();
    void vanishedFile();
    void everySectionAndKey();
    void typingPathCharacterByCharacter();
    void typingPastUnreadableName();
    void staleReadDropped();
    void answersWhileReading();
    void openDialog();
    void listByMouse();
    void listByKeyboard();
    void listTypeAhead();
    void layout_data();
    void layout();
    void refusedShrink();
    void realErrorBox();
    void realOpenDialog();

private:
    // Looks a child of the editor up by object name and type through the shared test helper; each
    // call searches again, so nothing stale is held between steps.
    template <class T>
    T *control(const char *Name) const
    {
        return kestrane::testing::findControl<T>(FEditor.get(), Name);
    }
    // A four-character string of digits from the shared helper, compared against literals such as
    // "0000" and "0101" across the tests.
    [[nodiscard]] States buttonStates() const;
    [[nodiscard]] QStringList listedSections() const { return control<TListBox>("ListBox1")->Items(); }
    [[nodiscard]] QStringList gridLines() const { return control<TValueListEditor>("ValueListEditor1")->Strings(); }
    // Clicks the centre of the item at Row in the section list with the left button, as a user
    // would.
    void clickSection(int Row);
    // Path of sample.ini in the temporary folder, holding kSample; the file is written only when
    // absent, so repeated calls within a test leave later edits to it in place.
    QString samplePath();

    // Recreated for each test function by init, so every test starts from an empty folder.
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TEditor> FEditor;
    // Recorded requests, answers and errors of the scripted dialogs; reset in init so counts such
    // as requests.size() start at zero.
    ScriptedDialogs FDialogs;
    // Installs FDialogs as the dialogs the editor uses for the length of one test; tests that need
    // the real dialogs put their own scope on top.
    std::optional<kestrane::widgets::ScopedDialogs> FDialogsInUse;
};

void TestEditor::initTestCase()
{
    // The type-ahead search in the list starts over after this many milliseconds without a key,
    // which is why listTypeAhead waits 600 ms between searches.
    QApplication::setKeyboardInputInterval(500);
}

void TestEditor::init()
{
    // The scripted dialogs are reset before being installed so answers queued by one test cannot
    // be consumed by the next.
    FDialogs = ScriptedDialogs();
    FDialogsInUse.emplace(FDialogs);
    FDir = std::make_unique<QTemporaryDir>();
    FEditor = std::make_unique<TEditor>();
    // The window is shown and exposed before each test so that geometry, focus and mouse clicks
    // act on a real, laid-out window.
    FEditor->show();
    QVERIFY(QTest::qWaitForWindowExposed(FEditor.get()));
}

void TestEditor::cleanup()
{
    // Teardown runs in the reverse order of init: the editor goes first, then the dialog scope it
    // used, then the folder its files live in.
    FEditor.reset();
    FDialogsInUse.reset();
    FDir.reset();
}

States TestEditor::buttonStates() const
{
    return kestrane::testing::buttonStates(FEditor.get());
}

void TestEditor::clickSection(int Row)
{
    auto *list = control<TListBox>("ListBox1");
    // The row index is turned into a model index so its on-screen rectangle can be found.
    const QModelIndex item = list->model()->index(Row, 0);
    // Scrolling first keeps the click inside the viewport for rows far down the list, such as row
    // 20000 in everySectionAndKey; without it the centre would lie outside and the click would
    // miss.
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
}

QString TestEditor::samplePath()
{
    const QString path = FDir->filePath(u"sample.ini"_s);
    // Writing only when absent means the path stays stable and callers such as listByMouse can
    // rewrite the file and see the change on a later click.
    if (!QFileInfo::exists(path))
        writeFile(path, kSample);
    return path;
}

void TestEditor::startState()
{
    QCOMPARE(FEditor->objectName(), u"Editor"_s);
    // Every control is looked up by object name; QVERIFY2 reports the missing name itself so a
    // failure says which one is absent.
    for (const char *name : {"Panel1", "Panel2", "Panel3", "Label1", "Edit1", "BitBtn1", "BitBtn2", "BitBtn3",
                             "BitBtn4", "BitBtn5", "SpeedButton1", "ListBox1", "ValueListEditor1", "OpenDialog1"})
        QVERIFY2(FEditor->findChild<QObject *>(QString::fromLatin1(name)), name);

    QVERIFY(control<QLineEdit>("Edit1")->text().isEmpty());
    QVERIFY(listedSections().isEmpty());
    auto *grid = control<TValueListEditor>("ValueListEditor1");
    QVERIFY(gridLines().isEmpty());
    // The grid keeps one blank row even with no lines, so the model's row count is 1 while
    // Strings() is empty.
    QCOMPARE(grid->model()->rowCount(), 1);
    QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), u"Key"_s);
    QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(), u"Value"_s);
    // With no file name typed, every button in the state string is off, while Locate and the tool
    // button below stay usable.
    QCOMPARE(buttonStates(), u"0000"_s);
    QVERIFY(control<QPushButton>("BitBtn1")->isEnabled());
    QVERIFY(control<QToolButton>("SpeedButton1")->isEnabled());
    QVERIFY(control<QToolButton>("SpeedButton1")->autoRaise());
    QCOMPARE(control<QToolButton>("SpeedButton1")->focusPolicy(), Qt::NoFocus);

    const QStringList captions{control<QLabel>("Label1")->text(),       control<QPushButton>("BitBtn1")->text(),
                               control<QPushButton>("BitBtn2")->text(), control<QPushButton>("BitBtn3")->text(),
                               control<QPushButton>("BitBtn4")->text(), control<QPushButton>("BitBtn5")->text()};
    QCOMPARE(captions, (QStringList{u"File"_s, u"Locate"_s, u"Save"_s, u"Cancel"_s, u"New Key"_s, u"New Section"_s}));
    for (const char *name : {"Panel1", "Panel2", "Panel3"})
        QVERIFY(control<TPanel>(name)->Caption().isEmpty());
    // Enter and Escape press none of the buttons.
    for (QPushButton *button : FEditor->findChildren<QPushButton *>())
        QVERIFY(!button->isDefault() && !button->autoDefault());
    // Nothing in the start state may report an error through the dialogs.
    QVERIFY(FDialogs.errors.isEmpty());
}

void TestEditor::fileNameStates_data()
{
    QTest::addColumn<FileSetup>("setup");
    QTest::addColumn<States>("states");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<bool>("error");

    // A row whose name is used as given, with nothing made on disk, such as the empty name or
    // /dev/zero.
    const auto named = [](const QString &Name) {
        return FileSetup([Name](FileScene &) -> std::optional<QString> { return Name; });
    };
    // A row that writes Bytes into a named file in the test folder and returns its full path, or
    // nothing if the write failed.
    const auto inFolder = [](const char *Name, const QByteArray &Bytes) {
        return FileSetup([Name, Bytes](FileScene &Scene) -> std::optional<QString> {
            const QString path = Scene.dir.filePath(QString::fromLatin1(Name));
            return writeFile(path, Bytes) ? std::optional(path) : std::nullopt;
        });
    };
    QByteArray binary;
    // Because 37 is odd, each run of 256 bytes holds every byte value once: i = 0 gives 0, i = 1
    // gives 37, i = 7 gives 259 % 256 = 3.
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 37) % 256));

    QTest::newRow("no file") << FileSetup(
        [](FileScene &Scene) -> std::optional<QString> { return Scene.dir.filePath(u"missing.ini"_s); })
                             << u"0000"_s << QStringList() << false;
    QTest::newRow("empty name") << named(QString()) << u"0000"_s << QStringList() << false;
    QTest::newRow("folder") << FileSetup([](FileScene &Scene) -> std::optional<QString> { return Scene.dir.path(); })
                            << u"0000"_s << QStringList() << false;
    // A named pipe: opening it for reading would wait for a writer, so the expected "0000" shows
    // it is not read as a file.
    QTest::newRow("fifo") << FileSetup([](FileScene &Scene) -> std::optional<QString> {
        const QString path = Scene.dir.filePath(u"fifo.ini"_s);
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? std::optional(path) : std::nullopt;
    }) << u"0000"_s << QStringList()
                          << false;
    QTest::newRow("device") << named(u"/dev/zero"_s) << u"0000"_s << QStringList() << false;
    QTest::newRow("socket") << FileSetup([](FileScene &Scene) -> std::optional<QString> {
        const QString path = Scene.dir.filePath(u"socket.ini"_s);
        // The socket file exists only while the scene's server listens, which is why the server
        // lives in FileScene and not in this lambda.
        return Scene.server.listen(path) ? std::optional(path) : std::nullopt;
    }) << u"0000"_s << QStringList()
                            << false;
    // An empty file and one with keys but no section header both count as loaded files: the state
    // turns to "0101" though no section is listed.
    QTest::newRow("empty file") << inFolder("empty.ini", {}) << u"0101"_s << QStringList() << false;
    QTest::newRow("no sections") << inFolder("bare.ini", "; only a comment\nk=v\n") << u"0101"_s << QStringList()
                                 << false;
    QTest::newRow("sections") << inFolder("sample.ini", kSample) << u"0101"_s << kSampleSections << false;
    // The working folder is changed so the bare name resolves there; fileNameStates restores the
    // old folder through its scope guard, even when a comparison fails.
    QTest::newRow("relative name") << FileSetup([](FileScene &Scene) -> std::optional<QString> {
        if (!writeFile(Scene.dir.filePath(u"sample.ini"_s), kSample) || !QDir::setCurrent(Scene.dir.path()))
            return std::nullopt;
        return u"sample.ini"_s;
    }) << u"0101"_s << kSampleSections
                                   << false;
    // Every '[' in the random bytes is turned into '(' so no second section header can appear,
    // leaving "[x]" as the single section; replace also changes binary itself.
    QTest::newRow("binary") << inFolder("binary.ini", "[x]\n" + binary.replace('[', '(')) << u"0101"_s
                            << QStringList{u"x"_s} << false;
    QTest::newRow("unreadable") << FileSetup([](FileScene &Scene) -> std::optional<QString> {
        const QString path = unreadableFile(Scene.dir.path());
        if (!path.isEmpty())
            return path;
        // The reason is set only here, so any other row whose setup fails ends in QFAIL instead of
        // a skip.
        Scene.skipReason = u"needs a file that cannot be read: as root, a write-only kernel attribute under /sys"_s;
        return std::nullopt;
    }) << u"0101"_s << QStringList()
                                << true;
}

void TestEditor::fileNameStates()
{
    QFETCH(FileSetup, setup);
    QFETCH(States, states);
    QFETCH(QStringList, sections);
    QFETCH(bool, error);

    const QString cwd = QDir::currentPath();
    // The guard runs on every exit, including failed checks that return early, so a changed
    // working folder never leaks into later rows or tests.
    const auto restoreCwd = qScopeGuard([&] { QDir::setCurrent(cwd); });
    FileScene scene{*FDir};
    const std::optional<QString> made = setup(scene);
    // No name means the setup failed: a row that set skipReason is skipped because the machine
    // lacks something, any other failure fails the row.
    if (!made) {
        if (!scene.skipReason.isEmpty())
            QSKIP(qPrintable(scene.skipReason));
        QFAIL("the row's file could not be made");
    }
    const QString name = *made;

    auto *edit = control<QLineEdit>("Edit1");
    // A placeholder is put in first so the comparison below proves that setting the name replaced
    // the text, even for the empty name.
    edit->setText(u"placeholder"_s);
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), name));
    QCOMPARE(edit->text(), name);
    QCOMPARE(buttonStates(), states);
    QCOMPARE(listedSections(), sections);
    QVERIFY(gridLines().isEmpty());
    QCOMPARE(control<TListBox>("ListBox1")->ItemIndex(), -1);
    // Read errors while the name is being typed never raise the error box; only the notice in the
    // file bar reports them.
    QCOMPARE(FDialogs.errors, QStringList()); // no box: the file bar says it
    auto *notice = control<QLabel>("ReadNotice");
    if (!error) {
        QVERIFY(!notice->isVisible());
        return;
    }
    // The message exactly as raised, once the typing has paused.
    QString raised;
    // The expected message is obtained from TIniFile itself and then checked against the fixed
    // "Unable to read " text, so both the library's message and the notice are pinned.
    try {
        TIniFile ini(name);
        QStringList ignored;
        ini.ReadSections(ignored);
    } catch (const Exception &e) {
        raised = e.Message();
    }
    QCOMPARE(raised, u"Unable to read "_s + name);
    // The notice appears only after typing has paused and the read has failed, so it is polled for
    // up to 60 seconds.
    QVERIFY2(QTest::qWaitFor([&] { return notice->isVisible(); }, 60000), "the notice did not show within 60 s");
    QCOMPARE(notice->text(), raised);
    // The same text is put in the edit's accessible description, so assistive tools can report it
    // without the label.
    QCOMPARE(edit->accessibleDescription(), raised);
    QCOMPARE(FDialogs.errors, QStringList());
}

void TestEditor::sectionClick_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("keys in file order") << 1 << QStringList{u"Width=640"_s, u"Height=480"_s};
    // Row 0 is General: the blanks around '=' and the quotes around the path are gone in the grid.
    QTest::newRow("quotes and blanks dropped") << 0 << QStringList{u"Name=Kestrane"_s, u"Path=/usr/share/kestrane"_s};
    QTest::newRow("no entries") << 2 << QStringList();
    // Row 4 is Twice: each key keeps its own spelling, but a key that matches an earlier one
    // without regard to case shows the earlier value, so "K=second" is expected as "K=first" and
    // the last key shows "a".
    QTest::newRow("key twice, first value") << 4 << QStringList{u"k=first"_s, u"K=first"_s, u"Ção=a"_s, u"ção=a"_s};
}

void TestEditor::sectionClick()
{
    QFETCH(int, row);
    QFETCH(QStringList, lines);

    QVERIFY(kestrane::testing::setFileName(FEditor.get(), samplePath()));
    clickSection(row);
    QCOMPARE(control<TListBox>("ListBox1")->ItemIndex(), row);
    QCOMPARE(gridLines(), lines);
    // An empty section still leaves one blank row: row 2, Empty, has 0 lines and the model shows
    // max(1, 0) = 1 row.
    QCOMPARE(control<TValueListEditor>("ValueListEditor1")->model()->rowCount(), std::max<int>(1, int(lines.size())));
    // Once a section is selected, the state string gains a third digit, turning "0101" into
    // "0111".
    QCOMPARE(buttonStates(), u"0111"_s);
    QVERIFY(FDialogs.errors.isEmpty());
}

// A file removed after loading: an empty grid, no message, New Key and New Section on.
void TestEditor::vanishedFile()
{
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), samplePath()));
    // The file exists at this point, so samplePath returns its path without rewriting it, and
    // remove then deletes it.
    QVERIFY(QFile::remove(samplePath()));
    // Clicking a section rereads the file, which is now gone; the result is an empty grid with no
    // error reported.
    clickSection(1);
    QVERIFY(gridLines().isEmpty());
    QCOMPARE(buttonStates(), u"0011"_s);
    QVERIFY(FDialogs.errors.isEmpty());
}

// However many sections and keys, all are listed, in file order.
void TestEditor::everySectionAndKey()
{
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "[S" + QByteArray::number(i) + "]\nk=" + QByteArray::number(i) + "\n";
    bytes += "[Big]\n";
    // Big holds 50000 keys key0 to key49999, so a click on it must fill the grid with all of them.
    for (int i = 0; i < 50000; ++i)
        bytes += "key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
    const QString path = FDir->filePath(u"large.ini"_s);
    QVERIFY(writeFile(path, bytes));
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), path));
    // The 20000 numbered sections plus Big make 20001 entries; index 19999 is the last numbered
    // one and index 20000 is Big.
    QCOMPARE(listedSections().size(), 20001);
    QCOMPARE(listedSections().value(19999), u"S19999"_s);
    clickSection(20000);
    QCOMPARE(gridLines().size(), 50000);
    QCOMPARE(gridLines().constFirst(), u"key0=0"_s);
    QCOMPARE(gridLines().constLast(), u"key49999=49999"_s);
}

void TestEditor::typingPathCharacterByCharacter()
{
    const QString path = samplePath();
    auto *edit = control<QLineEdit>("Edit1");
    edit->setFocus();
    for (const QChar c : path) {
        // toLatin1 assumes the temporary path holds only Latin-1 characters; each key is typed one
        // at a time into the focused edit.
        QTest::keyClick(edit, c.toLatin1());
        // Each keystroke starts a read of the partial name; waiting lets it finish before the
        // checks below, so only the complete path may list sections.
        QVERIFY(kestrane::testing::waitForSections(FEditor.get()));
        const bool complete = edit->text() == path;
        QCOMPARE(listedSections(), complete ? kSampleSections : QStringList());
        QCOMPARE(buttonStates(), complete ? u"0101"_s : u"0000"_s);
    }
    clickSection(0);
    QCOMPARE(gridLines().size(), 2);
    // An extra character clears the list, grid and buttons at once, before any read finishes,
    // which is why no wait precedes the checks below.
    QTest::keyClick(edit, 'x');
    QVERIFY(listedSections().isEmpty());
    QVERIFY(gridLines().isEmpty());
    QCOMPARE(buttonStates(), u"0000"_s);
    // Deleting the extra character brings the complete path back and reloads it, but the earlier
    // selection is not restored.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QVERIFY(kestrane::testing::waitForSections(FEditor.get()));
    QCOMPARE(listedSections(), kSampleSections);
    QCOMPARE(control<TListBox>("ListBox1")->ItemIndex(), -1);
    QVERIFY(FDialogs.errors.isEmpty());
}

// A name on the way that cannot be read takes no keystroke: with the real dialogs, each
// key typed into whatever has the focus lands in the file-name box, and no box opens.
// The control: stopping on that name says why it cannot be read.
void TestEditor::typingPastUnreadableName()
{
    // The real dialogs are installed on top of the scripted ones for this test only; the scope
    // ends when the function returns.
    kestrane::widgets::QtDialogs realDialogs;
    const kestrane::widgets::ScopedDialogs useReal(realDialogs);
    const QString secret = FDir->filePath(u"secret.ini"_s);
    // path is secret plus ".old", so while it is typed the text passes through secret itself, the
    // name that cannot be read.
    if (!makeUnreadable(secret))
        QSKIP("needs a file that cannot be read: as root, a write-only kernel attribute under /sys");
    const QString path = secret + u".old"_s;
    QVERIFY(writeFile(path, kSample));
    // Any box that opens is noted and closed, so that a fault fails the test, not hangs it.
    QStringList boxes;
    // Polls every 20 ms for a modal window; its title is recorded and the window is closed so the
    // typing loop can go on.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            boxes.append(modal->windowTitle());
            modal->close();
        }
    });
    closer.start(20);
    auto *edit = control<QLineEdit>("Edit1");
    auto *notice = control<QLabel>("ReadNotice");
    edit->setFocus();
    QVERIFY(edit->hasFocus());
    for (const QChar c : path) {
        // Keys go to whichever widget has the focus, so a box taking the focus, or the focus
        // moving away, would divert them from the edit.
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        // Each read ends before the next key, the failing one too.
        QVERIFY(kestrane::testing::waitForSections(FEditor.get()));
    }
    QCOMPARE(edit->text(), path);
    QCOMPARE(listedSections(), kSampleSections);
    QVERIFY(!notice->isVisible());
    QCOMPARE(buttonStates(), u"0101"_s);

    // Four backspaces remove ".old", leaving exactly secret in the edit.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QCOMPARE(edit->text(), secret);
    QVERIFY2(QTest::qWaitFor([&] { return notice->isVisible(); }, 60000), "the notice did not show within 60 s");
    QCOMPARE(notice->text(), u"Unable to read "_s + secret);
    QVERIFY(listedSections().isEmpty());
    QCOMPARE(buttonStates(), u"0101"_s);
    // Any further change to the name hides the notice straight away.
    QTest::keyClick(QApplication::focusWidget(), '.');
    QVERIFY(!notice->isVisible());
    // No modal window appeared at any point while typing past or stopping on the unreadable name.
    QCOMPARE(boxes, QStringList());
}

// The read of a name that the next change has made stale is never shown, however the
// two reads end: the second name's sections are.
void TestEditor::staleReadDropped()
{
    const QString first = FDir->filePath(u"first.ini"_s);
    const QString second = FDir->filePath(u"second.ini"_s);
    QVERIFY(writeFile(first, "[stale]\nk=1\n"));
    QVERIFY(writeFile(second, "[fresh]\nk=2\n"));
    auto *edit = control<QLineEdit>("Edit1");
    // The control: the first name alone shows its sections.
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), first));
    QCOMPARE(listedSections(), QStringList{u"stale"_s});
    edit->clear();
    for (const QString &next : {second, FDir->filePath(u"missing.ini"_s)}) {
        // Setting the first name again starts its read; the next name follows before that read is
        // shown, so the first name's sections must never appear.
        edit->setText(first); // its read is running or done, but not yet shown
        // Waits for every read, the stale one's too.
        QVERIFY(kestrane::testing::setFileName(FEditor.get(), next));
        // The second loop pass uses a missing name: the stale read of first must not fill the list
        // even when the newer name has nothing to show.
        QCOMPARE(listedSections(), next == second ? QStringList{u"fresh"_s} : QStringList());
        QCOMPARE(buttonStates(), next == second ? u"0101"_s : u"0000"_s);
    }
}

// While a large file of zero bytes is read, the window handles events: one posted
// after the name was typed runs while the read is still going. Then the file shows as
// one without sections.
void TestEditor::answersWhileReading()
{
    const QString path = FDir->filePath(u"zeros.img"_s);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A shift of 2 by 30 gives 2147483648 bytes (2 GiB) of zeros, large enough that the read
        // is still running when the posted event runs.
        QVERIFY(file.resize(qint64(2) << 30)); // sparse: no disk space taken
    }
    auto *list = control<TListBox>("ListBox1");
    std::optional<bool> readingThen;
    control<QLineEdit>("Edit1")->setText(path);
    // Queued, so the lambda runs on the next pass of the event loop; a busy cursor on the list at
    // that time shows the read has not yet ended.
    QMetaObject::invokeMethod(
        this, [&] { readingThen = list->cursor().shape() == Qt::BusyCursor; }, Qt::QueuedConnection);
    QVERIFY2(QTest::qWaitFor([&] { return readingThen.has_value(); }, 60000), "the posted event never ran");
    QVERIFY2(*readingThen, "the read ended before the window handled the next event");
    // While the read runs, all buttons in the state string are off.
    QCOMPARE(buttonStates(), u"0000"_s);
    QVERIFY(kestrane::testing::waitForSections(FEditor.get()));
    // A file of only zero bytes holds no section header, so it loads as a file without sections
    // and the state turns to "0101".
    QVERIFY(listedSections().isEmpty());
    QCOMPARE(buttonStates(), u"0101"_s);
    QVERIFY(FDialogs.errors.isEmpty());
}

void TestEditor::openDialog()
{
    const QString path = samplePath();
    auto *edit = control<QLineEdit>("Edit1");
    auto *locate = control<QPushButton>("BitBtn1");

    // Confirmed: the path goes into the box and the file loads.
    FDialogs.openAnswers.push_back(path);
    QTest::mouseClick(locate, Qt::LeftButton);
    QVERIFY(kestrane::testing::waitForSections(FEditor.get()));
    QCOMPARE(edit->text(), path);
    QCOMPARE(listedSections(), kSampleSections);
    QCOMPARE(FDialogs.requests.size(), size_t(1));
    QCOMPARE(FDialogs.requests[0].filters, QStringList{u"Configuration Parameters (*.ini)"_s});
    QVERIFY(FDialogs.requests[0].fileName.isEmpty());
    // The first request asks for .ini files, starts with no file name and is owned by the editor
    // window.
    QCOMPARE(FDialogs.owners.value(0), FEditor.get());

    // Cancelled: nothing changes.
    clickSection(1);
    // An empty answer means the dialog was cancelled: the text, selection and grid stay as they
    // were.
    FDialogs.openAnswers.push_back(std::nullopt);
    QTest::mouseClick(locate, Qt::LeftButton);
    QVERIFY(kestrane::testing::waitForSections(FEditor.get()));
    // Each later request starts from the name currently in the edit.
    QCOMPARE(FDialogs.requests.back().fileName, path);
    QCOMPARE(edit->text(), path);
    QCOMPARE(control<TListBox>("ListBox1")->ItemIndex(), 1);
    QCOMPARE(gridLines(), (QStringList{u"Width=640"_s, u"Height=480"_s}));
    QCOMPARE(buttonStates(), u"0111"_s);

    // The same path again: no reload, though the file has changed.
    QVERIFY(writeFile(path, "[Other]\nk=v\n"));
    FDialogs.openAnswers.push_back(path);
    QTest::mouseClick(locate, Qt::LeftButton);
    QVERIFY(kestrane::testing::waitForSections(FEditor.get()));
    QCOMPARE(listedSections(), kSampleSections);
    QCOMPARE(control<TListBox>("ListBox1")->ItemIndex(), 1);
    QCOMPARE(gridLines(), (QStringList{u"Width=640"_s, u"Height=480"_s}));

    // A name that does not exist is taken as it is.
    const QString missing = FDir->filePath(u"new.ini"_s);
    FDialogs.openAnswers.push_back(missing);
    QTest::mouseClick(locate, Qt::LeftButton);
    QVERIFY(kestrane::testing::waitForSections(FEditor.get()));
    QCOMPARE(edit->text(), missing);
    QVERIFY(listedSections().isEmpty());
    // A name that does not exist is accepted without error, but as with typing such a name, the
    // list stays empty and every button is off.
    QCOMPARE(buttonStates(), u"0000"_s);
    QVERIFY(FDialogs.errors.isEmpty());
}

void TestEditor::listByMouse()
{
    const QString path = samplePath();
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), path));
    auto *list = control<TListBox>("ListBox1");

    clickSection(1);
    QCOMPARE(gridLines(), (QStringList{u"Width=640"_s, u"Height=480"_s}));
    // A click on the selected item reloads it from the file.
    QByteArray changed = kSample;
    changed.replace("Width=640", "Width=800");
    QVERIFY(writeFile(path, changed));
    clickSection(1);
    QCOMPARE(gridLines(), (QStringList{u"Width=800"_s, u"Height=480"_s}));

    // A right-button press moves nothing and loads nothing.
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, list->visualRect(list->model()->index(3, 0)).center());
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, list->visualRect(list->model()->index(3, 0)).center());
    QCOMPARE(list->ItemIndex(), 1);
    QCOMPARE(gridLines(), (QStringList{u"Width=800"_s, u"Height=480"_s}));

    // A press below the last item changes nothing either.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
    QCOMPARE(list->ItemIndex(), 1);
}

void TestEditor::listByKeyboard()
{
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), samplePath()));
    auto *list = control<TListBox>("ListBox1");
    list->setFocus();
    // Giving the list the focus must not select a row or load any section.
    QVERIFY(gridLines().isEmpty()); // the focus alone selects nothing
    QCOMPARE(list->ItemIndex(), -1);

    struct Step {
        Qt::Key key;
        int row;
        qsizetype lineCount;
    };
    // Each step is a key, the row it leads to and the expected number of grid lines: Down from
    // nothing goes to 0 (General, 2 lines), End to 4 (Twice, 4 lines), Up to 3 (Recent, 1 line),
    // PageDown and PageUp to the last and first rows.
    for (const Step &s :
         {Step{Qt::Key_Down, 0, 2}, Step{Qt::Key_Down, 1, 2}, Step{Qt::Key_End, 4, 4}, Step{Qt::Key_Up, 3, 1},
          Step{Qt::Key_Home, 0, 2}, Step{Qt::Key_PageDown, 4, 4}, Step{Qt::Key_PageUp, 0, 2}}) {
        QTest::keyClick(list, s.key);
        QCOMPARE(list->ItemIndex(), s.row);
        QCOMPARE(gridLines().size(), s.lineCount);
        QCOMPARE(buttonStates(), u"0111"_s);
    }
}

void TestEditor::listTypeAhead()
{
    const QString path = FDir->filePath(u"names.ini"_s);
    QVERIFY(writeFile(path, "[Alpha]\na=1\n[beta]\nb=1\n[Bravo]\nb=2\n[brown]\nb=3\n[Charlie]\nc=1\n"));
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), path));
    auto *list = control<TListBox>("ListBox1");
    list->setFocus();

    // Matching ignores case: "br" skips beta and lands on Bravo, the first section starting with
    // it, and "bro" then moves on to brown.
    QTest::keyClicks(list, u"br"_s);
    QCOMPARE(list->SelectedItem(), u"Bravo"_s);
    QCOMPARE(gridLines(), QStringList{u"b=2"_s});
    QTest::keyClicks(list, u"o"_s);
    QCOMPARE(list->SelectedItem(), u"brown"_s);
    QCOMPARE(gridLines(), QStringList{u"b=3"_s});

    // After a pause of 500 ms a new search starts.
    QTest::qWait(600);
    QTest::keyClicks(list, u"c"_s);
    QCOMPARE(list->SelectedItem(), u"Charlie"_s);
    QTest::qWait(600);
    // Searching from Charlie, the last item, wraps round to the start, and the first section
    // starting with "b" in any case is beta.
    QTest::keyClicks(list, u"B"_s);
    QCOMPARE(list->SelectedItem(), u"beta"_s);

    // Reaching the selected item again reloads it.
    QByteArray changed = "[Alpha]\na=1\n[beta]\nb=changed\n";
    // The new file drops the sections after beta and changes beta's value; the list still shows
    // the old names, but the grid is filled from the new file.
    QVERIFY(writeFile(path, changed));
    QTest::qWait(600);
    QTest::keyClicks(list, u"b"_s);
    QCOMPARE(gridLines(), QStringList{u"b=changed"_s});

    // No match: the selection stays.
    QTest::qWait(600);
    // No section starts with "z", so the selection stays on beta.
    QTest::keyClicks(list, u"z"_s);
    QCOMPARE(list->SelectedItem(), u"beta"_s);
}

void TestEditor::layout_data()
{
    QTest::addColumn<QSize>("size");
    // 640 by 480 is also the smallest size the window accepts, as refusedShrink checks.
    QTest::newRow("minimum") << QSize(640, 480);
    // An odd width checks the integer division for the list: 801 / 4 gives 200, so the list is 200
    // wide and the grid starts at 201 with a width of 801 - 2 - 200 = 599.
    QTest::newRow("odd width") << QSize(801, 600);
    QTest::newRow("wide") << QSize(1280, 720);
    QTest::newRow("very wide") << QSize(2500, 1400);
}

void TestEditor::layout()
{
    QFETCH(QSize, size);
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), samplePath()));
    clickSection(0);
    FEditor->resize(size);
    // Resizing may be applied later by the window system, so the size is polled until it matches.
    QTRY_COMPARE(FEditor->size(), size);

    auto *panel1 = control<TPanel>("Panel1");
    auto *panel2 = control<TPanel>("Panel2");
    auto *panel3 = control<TPanel>("Panel3");
    // The top panel is 61 high and the bottom panel 45; the middle panel takes the rest, for 600
    // high: 600 - 61 - 45 = 494.
    QCOMPARE(panel1->geometry(), QRect(0, 0, size.width(), 61));
    QCOMPARE(panel3->geometry(), QRect(0, size.height() - 45, size.width(), 45));
    QCOMPARE(panel2->geometry(), QRect(0, 61, size.width(), size.height() - 61 - 45));

    auto *locate = control<QPushButton>("BitBtn1");
    auto *edit = control<QLineEdit>("Edit1");
    // Locate is pinned 10 pixels from the right edge: for a width of 801 it starts at 801 - 85 =
    // 716, and the edit ends 10 pixels before it, so it is 716 - 20 = 696 wide.
    QCOMPARE(locate->geometry(), QRect(size.width() - 75 - 10, 21, 75, 25));
    QCOMPARE(edit->geometry(), QRect(10, 25, locate->x() - 10 - 10, 21));

    auto *list = control<TListBox>("ListBox1");
    auto *grid = control<TValueListEditor>("ValueListEditor1");
    QCOMPARE(list->geometry(), QRect(1, 1, size.width() / 4, panel2->height() - 2));
    QCOMPARE(grid->geometry(),
             QRect(1 + size.width() / 4, 1, size.width() - 2 - size.width() / 4, panel2->height() - 2));
    // The key column starts at 150, and both columns together always fill the viewport exactly.
    QCOMPARE(grid->columnWidth(0), 150);
    QCOMPARE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());

    // Cancel and Save sit at the right, Cancel 85 and Save 170 pixels from the edge; New Key
    // aligns 10 pixels right of the grid's left edge.
    QCOMPARE(control<QPushButton>("BitBtn3")->geometry(), QRect(size.width() - 85, 10, 75, 25));
    QCOMPARE(control<QPushButton>("BitBtn2")->geometry(), QRect(size.width() - 170, 10, 75, 25));
    QCOMPARE(control<QPushButton>("BitBtn4")->geometry(), QRect(grid->x() + 10, 10, 75, 25));
    QCOMPARE(control<QToolButton>("SpeedButton1")->geometry(), QRect(10, 10, 25, 25));
    // New Section and About both whole and apart, left of New Key.
    const QRect newSection = control<QPushButton>("BitBtn5")->geometry();
    QCOMPARE(newSection.top(), 10);
    // The exact position of New Section is left open; it only has to sit at the top, clear of the
    // tool button, and wholly left of New Key.
    QVERIFY(newSection.left() >= 11);
    QVERIFY(!newSection.intersects(control<QToolButton>("SpeedButton1")->geometry()));
    QVERIFY(newSection.right() < control<QPushButton>("BitBtn4")->x());
    QVERIFY(control<QPushButton>("BitBtn4")->geometry().right() < control<QPushButton>("BitBtn2")->x());

    // The key column keeps a width the user gave it; the value column follows.
    grid->horizontalHeader()->resizeSection(0, 200);
    QCOMPARE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());
    FEditor->resize(size + QSize(37, 0));
    QTRY_COMPARE(FEditor->width(), size.width() + 37);
    QCOMPARE(grid->columnWidth(0), 200);
    QCOMPARE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());
    // Dragging the value column's right edge is undone.
    grid->horizontalHeader()->resizeSection(1, 10);
    QCOMPARE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());
}

void TestEditor::refusedShrink()
{
    // Events are processed once so the window system applies the request; the frame must stay at
    // least 640 by 480.
    FEditor->resize(300, 200);
    QCoreApplication::processEvents();
    QVERIFY(FEditor->frameGeometry().width() >= 640);
    QVERIFY(FEditor->frameGeometry().height() >= 480);
    // Enlarging and maximising are free.
    FEditor->resize(1500, 1000);
    QTRY_COMPARE(FEditor->size(), QSize(1500, 1000));
    // A maximised window is reached by polling, since the window system may apply it later.
    FEditor->showMaximized();
    QTRY_VERIFY(FEditor->isMaximized());
}

// The real dialogs, driven through their widgets: the error box for a section whose
// file cannot be read any more, with the fixed text; then the open dialog confirmed
// with a typed name.
void TestEditor::realErrorBox()
{
    kestrane::widgets::QtDialogs realDialogs;
    const kestrane::widgets::ScopedDialogs useReal(realDialogs);
    const QString locked = samplePath();
    // The file is loaded while still readable, so its sections are listed before it is made
    // unreadable.
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), locked));
    QCOMPARE(listedSections(), kSampleSections);
    if (!makeUnreadable(locked))
        QSKIP("needs a file that cannot be read: as root, a write-only kernel attribute under /sys");
    {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        QWidget *parent = nullptr;
        // answerModal handles the next message box when it opens: its properties are captured and
        // Return presses its default button so the test does not hang.
        auto answer = answerModal<QMessageBox>([&](QMessageBox *Box) {
            title = Box->windowTitle();
            text = Box->text();
            icon = Box->icon();
            buttons = int(Box->buttons().size());
            parent = Box->parentWidget();
            QTest::keyClick(Box, Qt::Key_Return); // OK is the default
        });
        // Clicking Window rereads the file, which now fails and raises the real error box, unlike
        // failed reads while typing.
        clickSection(1);
        KESTRANE_VERIFY_ANSWERED(answer);
        QCOMPARE(parent, FEditor.get());
        QCOMPARE(title, u"Error"_s);
        // The box shows only the fixed text with the path; any reason is kept out of it.
        QCOMPARE(text, u"Unable to read "_s + locked); // the reason goes to the log
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, 1);
        // After the failed read the state string is back to "0101", with no section selected.
        QCOMPARE(buttonStates(), u"0101"_s);
    }
}

void TestEditor::realOpenDialog()
{
    kestrane::widgets::QtDialogs realDialogs;
    const kestrane::widgets::ScopedDialogs useReal(realDialogs);
    const QString path = samplePath();
    QStringList filters;
    {
        auto answer = answerModal<QFileDialog>([&](QFileDialog *Dialog) {
            filters = Dialog->nameFilters();
            // The file-name field of Qt's own widget-based file dialog is found by its object
            // name; typing the full path and pressing Return accepts the dialog.
            auto *name = Dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
            QVERIFY(name);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        });
        QTest::mouseClick(control<QPushButton>("BitBtn1"), Qt::LeftButton);
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    QVERIFY(kestrane::testing::waitForSections(FEditor.get()));
    QCOMPARE(filters, QStringList{u"Configuration Parameters (*.ini)"_s});
    QCOMPARE(control<QLineEdit>("Edit1")->text(), path);
    QCOMPARE(listedSections(), kSampleSections);

    // Cancelled: the box keeps its text.
    {
        auto answer = answerModal<QFileDialog>([&](QFileDialog *Dialog) {
            // The dialog is rejected through its Cancel button, so the edit and the listed
            // sections must stay as they were.
            Dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        });
        QTest::mouseClick(control<QPushButton>("BitBtn1"), Qt::LeftButton);
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    QCOMPARE(control<QLineEdit>("Edit1")->text(), path);
    QCOMPARE(listedSections(), kSampleSections);
}

int main(int argc, char *argv[])
{
    // The program's own application object is created first, and its title set, before any widget
    // or test runs.
    TApplication app(argc, argv);
    app.SetTitle(u"Kestrane"_s);
    TestEditor test;
    // Lets QTest locate test data relative to this source file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_editor.moc"
