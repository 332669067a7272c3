// The editor window's editing workflow driven headless: the button-state table, the
// typical cycle with the file compared byte for byte, Save by name, long values,
// failed saves, new keys and sections, refusals, deleting a section, the moments the
// grid validates, and the real prompts.
#include "editor/UEditor.h"
#include "tests/common/editortests.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/listbox.h"
#include "platform/widgets/valuelisteditor.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kSample = "; settings\r\n"
                           "[General]\r\n"
                           "Name=Kestrane\r\n"
                           "Path = \"/usr/share/kestrane\"   ; where it lives\r\n"
                           "\r\n"
                           "[Window]\r\n"
                           "Width=640\r\n"
                           "  Height =  480\r\n"
                           "[Empty]\r\n"
                           "[Twice]\r\n"
                           "k=first\r\n"
                           "K=second\r\n";

} // namespace

class TestEditing;
// A row's own setup: spoils the file's folder before Save, true when that worked.
using Damage = std::function<bool(QTemporaryDir &Folder, const QString &Path)>;
// A row's own steps in the window.
using Session = std::function<void(TestEditing &)>;
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(Session)

class TestEditing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stateTable_data();
    void stateTable();
    void typicalCycle();
    void unchangedSaveKeepsEveryByte();
    void saveKeepsOtherProgramsChanges_data();
    void saveKeepsOtherProgramsChanges();
    void valuesLookedUpByName();
    void longValues();
    void failedSave_data();
    void failedSave();
    void newSection();
    void refusedNames_data();
    void refusedNames();
    void valueWithLineBreak();
    void windowShowsTheFile_data();
    void windowShowsTheFile();
    void repeatedKeyNotes();
    void paintedWhileLocked_data();
    void paintedWhileLocked();
    void deleteSection_data();
    void deleteSection();
    void cancel();
    void validationMoments_data();
    void validationMoments();
    void largeSave();
    void realPrompts();
    void portugueseTexts();

private:
    template <class T>
    T *control(const char *Name) const
    {
        return kestrane::testing::findControl<T>(FEditor.get(), Name);
    }
    [[nodiscard]] States buttonStates() const;
    [[nodiscard]] TValueListEditor *grid() const { return control<TValueListEditor>("ValueListEditor1"); }
    [[nodiscard]] TListBox *list() const { return control<TListBox>("ListBox1"); }
    [[nodiscard]] QStringList gridLines() const { return grid()->Strings(); }
    QString open(const QByteArray &Bytes = kSample);
    void clickSection(int Row);
    void rightClickList();
    // Puts the cell editor on Row and types Text over the cell's text.
    void typeValue(int Row, const QString &Text);
    void press(const char *Button);
    // A row's tool tip and its accessible description, of the key (Column 0) or value cell.
    [[nodiscard]] QString toolTip(int Row, int Column) const;
    [[nodiscard]] QString accessibleDescription(int Row, int Column) const;
    // A real process that replaces From by To in the file's bytes, in place.
    void otherProgram(const QByteArray &From, const QByteArray &To);

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TEditor> FEditor;
    ScriptedDialogs FDialogs;
    std::optional<kestrane::widgets::ScopedDialogs> FDialogsInUse;
    QString FPath;
    // A window of the rows that take the focus elsewhere.
    std::unique_ptr<QWidget> FOtherWindow;
};

void TestEditing::initTestCase()
{
    QApplication::setKeyboardInputInterval(500);
}

void TestEditing::init()
{
    FDialogs = ScriptedDialogs();
    FDialogsInUse.emplace(FDialogs);
    FDir = std::make_unique<QTemporaryDir>();
    FPath = FDir->filePath(u"sample.ini"_s);
    FEditor = std::make_unique<TEditor>();
    FEditor->show();
    FEditor->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FEditor.get()));
}

void TestEditing::cleanup()
{
    FOtherWindow.reset();
    FEditor.reset();
    FDialogsInUse.reset();
    if (FDir)
        QFile::setPermissions(FPath, QFile::ReadOwner | QFile::WriteOwner);
    FDir.reset();
}

States TestEditing::buttonStates() const
{
    return kestrane::testing::buttonStates(FEditor.get());
}

QString TestEditing::open(const QByteArray &Bytes)
{
    writeFile(FPath, Bytes);
    if (!kestrane::testing::setFileName(FEditor.get(), FPath))
        QTest::qFail("the window did not read the file", __FILE__, __LINE__);
    return FPath;
}

void TestEditing::clickSection(int Row)
{
    const QModelIndex item = list()->model()->index(Row, 0);
    list()->scrollTo(item);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(item).center());
}

void TestEditing::rightClickList()
{
    const QPoint at = list()->visualRect(list()->model()->index(0, 0)).center();
    QTest::mousePress(list()->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(list()->viewport(), Qt::RightButton, {}, at);
}

void TestEditing::typeValue(int Row, const QString &Text)
{
    const QRect cell = grid()->visualRect(grid()->model()->index(Row, 1));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(grid()->Row(), Row);
    QLineEdit *editor = grid()->InplaceEditor();
    QVERIFY(editor->hasFocus());
    editor->selectAll();
    if (Text.isEmpty())
        QTest::keyClick(editor, Qt::Key_Delete);
    else
        QTest::keyClicks(editor, Text);
}

void TestEditing::press(const char *Button)
{
    QTest::mouseClick(control<QPushButton>(Button), Qt::LeftButton);
}

QString TestEditing::toolTip(int Row, int Column) const
{
    return grid()->model()->index(Row, Column).data(Qt::ToolTipRole).toString();
}

QString TestEditing::accessibleDescription(int Row, int Column) const
{
    // Offscreen there is no accessibility bridge, so the table's cells never hear of
    // the grid's resets: a fresh table interface, with fresh cells, each time.
    if (QAccessibleInterface *old = QAccessible::queryAccessibleInterface(grid()))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(grid());
    if (!table || !table->tableInterface())
        return u"<no accessible table>"_s;
    QAccessibleInterface *cell = table->tableInterface()->cellAt(Row, Column);
    return cell ? cell->text(QAccessible::Description) : u"<no accessible cell>"_s;
}

void TestEditing::otherProgram(const QByteArray &From, const QByteArray &To)
{
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    QVERIFY2(!python.isEmpty(), "python3 plays the other program");
    const QByteArray before = readFile(FPath);
    const QString edit = u"import sys\n"
                         u"p, old, new = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()\n"
                         u"b = open(p, 'rb').read()\n"
                         u"assert b.count(old) == 1\n"
                         u"open(p, 'wb').write(b.replace(old, new))\n"_s;
    QProcess other;
    other.start(python, {u"-c"_s, edit, FPath, QString::fromLatin1(From), QString::fromLatin1(To)});
    QVERIFY2(other.waitForFinished(60000), "the other program did not end within 60 s");
    QCOMPARE(other.exitStatus(), QProcess::NormalExit);
    QCOMPARE(other.exitCode(), 0);
    // The control: the change is on disk before Save.
    QCOMPARE(readFile(FPath), QByteArray(before).replace(From, To));
}

void TestEditing::stateTable_data()
{
    QTest::addColumn<QList<Session>>("steps");
    QTest::addColumn<States>("states");
    QTest::addColumn<int>("errors");
    QTest::addColumn<Session>("then"); // what else the row checks; none: nothing

    const auto row = [](const char *Name, QList<Session> Steps, const char16_t *S, int Errors = 0, Session Then = {}) {
        QTest::newRow(Name) << Steps << QString::fromUtf16(S) << Errors << Then;
    };
    const Session openFile = [](TestEditing &T) { T.open(); };
    const auto click = [](int Index) { return Session([Index](TestEditing &T) { T.clickSection(Index); }); };
    // Types over the first row's value.
    const auto type = [](const QString &Text) { return Session([Text](TestEditing &T) { T.typeValue(0, Text); }); };
    const Session tab = [](TestEditing &T) { QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Tab); };
    const Session saveButton = [](TestEditing &T) { T.press("BitBtn2"); };
    const Session cancelButton = [](TestEditing &T) { T.press("BitBtn3"); };
    // New Key or New Section, the prompt answered with Name, or cancelled.
    const auto prompted = [](const char *Button, std::optional<QString> Name) {
        return Session([Button, Name](TestEditing &T) {
            T.FDialogs.inputAnswers.push_back({Name.has_value(), Name.value_or(QString())});
            T.press(Button);
        });
    };
    const auto key = [prompted](std::optional<QString> Name) { return prompted("BitBtn4", std::move(Name)); };
    const auto section = [prompted](std::optional<QString> Name) { return prompted("BitBtn5", std::move(Name)); };
    // A right click on the section list, the question answered Yes or No.
    const auto deleteAnswered = [](bool Yes) {
        return Session([Yes](TestEditing &T) {
            T.FDialogs.confirmAnswers.push_back(Yes);
            T.rightClickList();
        });
    };
    const Session readOnly = [](TestEditing &T) {
        QVERIFY(QFile::setPermissions(T.FPath, QFile::ReadOwner | QFile::ReadGroup));
    };
    const Session remove = [](TestEditing &T) { QVERIFY(QFile::remove(T.FPath)); };
    const Session closed = [](TestEditing &T) {
        QVERIFY(T.control<QLineEdit>("Edit1")->text().isEmpty());
        QVERIFY(T.list()->Items().isEmpty());
        QVERIFY(T.gridLines().isEmpty());
    };
    const Session windowStillSelected = [](TestEditing &T) { QCOMPARE(T.list()->SelectedItem(), u"Window"_s); };

    row("file picked", {openFile}, u"0101");
    row("section clicked", {openFile, click(1)}, u"0111");
    row("value typed, cell not left", {openFile, click(1), type(u"800"_s)}, u"0111");
    row("value changed, cell left", {openFile, click(1), type(u"800"_s), tab}, u"1111");
    row("saved", {openFile, click(1), type(u"800"_s), tab, saveButton}, u"0011");
    row("saved, section clicked, Cancel closes the file",
        {openFile, click(1), type(u"8"_s), tab, saveButton, click(1), cancelButton}, u"0000", 0, closed);
    row("Cancel with edits reloads", {openFile, click(1), type(u"8"_s), tab, cancelButton}, u"0111");
    row("Cancel, nothing unsaved", {openFile, click(1), cancelButton}, u"0000", 0, closed);
    row("Save, no section selected", {openFile, section(u"New"_s), saveButton}, u"0001");
    row("Save, empty grid", {openFile, click(2), section(u"New"_s), saveButton}, u"0011");
    row("key added", {openFile, click(1), key(u"Depth"_s)}, u"1111");
    row("key added to a section without entries", {openFile, click(2), key(u"Depth"_s)}, u"1111");
    row("key refused, case variant", {openFile, click(1), key(u"WIDTH"_s)}, u"0111");
    row("key refused, blanks only", {openFile, click(1), key(u" \t "_s)}, u"0111");
    row("key cancelled", {openFile, click(1), key(std::nullopt)}, u"0111");
    row("key refused, bad name", {openFile, click(1), key(u"a=b"_s)}, u"0111", 1);
    row("section added", {openFile, section(u"New"_s)}, u"1101");
    row("section refused, case variant", {openFile, section(u"window"_s)}, u"0101");
    row("section cancelled", {openFile, section(std::nullopt)}, u"0101");
    row("section deleted", {openFile, click(1), deleteAnswered(true)}, u"0101");
    row("deletion declined", {openFile, click(1), deleteAnswered(false)}, u"0111");
    row("section deleted from a vanished file", {openFile, click(1), remove, deleteAnswered(true)}, u"0000");
    // Mended: a Save that fails keeps Save and Cancel on, the section is not in the file.
    row("Save failed", {openFile, click(1), type(u"8"_s), tab, readOnly, saveButton}, u"1111", 1);
    row("deletion failed", {openFile, click(1), readOnly, deleteAnswered(true)}, u"0111", 1, windowStillSelected);
}

void TestEditing::stateTable()
{
    QFETCH(QList<Session>, steps);
    QFETCH(States, states);
    QFETCH(int, errors);
    QFETCH(Session, then);
    for (const Session &step : steps) {
        step(*this);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(buttonStates(), states);
    QCOMPARE(FDialogs.errors.size(), errors);
    QVERIFY(FDialogs.exceptions.isEmpty());
    if (then)
        then(*this);
}

// Pick a file, click a section, change a value, leave the cell, Save, Cancel: only the
// changed line differs, and the lines follow every keystroke.
void TestEditing::typicalCycle()
{
    open();
    clickSection(1);
    QCOMPARE(gridLines(), (QStringList{u"Width=640"_s, u"Height=480"_s}));
    typeValue(0, u"8"_s);
    QCOMPARE(gridLines().value(0), u"Width=8"_s);
    QTest::keyClicks(grid()->InplaceEditor(), u"00"_s);
    QCOMPARE(gridLines().value(0), u"Width=800"_s);
    QCOMPARE(buttonStates(), u"0111"_s);
    press("BitBtn2"); // still disabled: nothing happens
    QCOMPARE(readFile(FPath), kSample);

    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Down); // leaves the cell
    QCOMPARE(buttonStates(), u"1111"_s);
    typeValue(1, u"600"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    QVERIFY(!grid()->InplaceEditor()->hasFocus());
    press("BitBtn2");
    QCOMPARE(buttonStates(), u"0011"_s);
    QByteArray expected = kSample;
    expected.replace("Width=640", "Width=800").replace("  Height =  480", "  Height =  600");
    QCOMPARE(readFile(FPath), expected);
    QCOMPARE(gridLines(), (QStringList{u"Width=800"_s, u"Height=600"_s}));

    // Save turned Cancel off as well; once a section is clicked, Cancel closes the file.
    clickSection(1);
    QCOMPARE(gridLines(), (QStringList{u"Width=800"_s, u"Height=600"_s}));
    press("BitBtn3");
    QCOMPARE(buttonStates(), u"0000"_s);
    QVERIFY(control<QLineEdit>("Edit1")->text().isEmpty());
    QCOMPARE(readFile(FPath), expected);
    QVERIFY(FDialogs.errors.isEmpty());
}

void TestEditing::saveKeepsOtherProgramsChanges_data()
{
    QTest::addColumn<int>("userRow"); // the grid row the user edits; -1 none
    QTest::addColumn<QString>("userValue");
    QTest::addColumn<QString>("newKey"); // a key the user adds; empty none
    QTest::addColumn<QByteArray>("otherFrom"); // what the other program replaces; empty: no other program
    QTest::addColumn<QByteArray>("otherTo");
    QTest::addColumn<QByteArray>("expected");
    // Then the other program changes laterFrom to laterTo, the user types row
    // retypeRow's shown value again, and saves once more.
    QTest::addColumn<QByteArray>("laterFrom");
    QTest::addColumn<QByteArray>("laterTo");
    QTest::addColumn<int>("retypeRow");

    QByteArray width800 = kSample;
    width800.replace("Width=640", "Width=800");
    QTest::newRow("no other program: bytes as before")
        << 0 << u"800"_s << QString() << QByteArray() << QByteArray() << width800 << QByteArray() << QByteArray() << -1;
    QTest::newRow("another program's value stands")
        << 0 << u"800"_s << QString() << QByteArray("Height =  480") << QByteArray("Height =  600")
        << QByteArray(width800).replace("Height =  480", "Height =  600") << QByteArray("Height =  600")
        << QByteArray("Height =  601") << 0;
    QTest::newRow("the user's change wins over it")
        << 1 << u"999"_s << QString() << QByteArray("Height =  480") << QByteArray("Height =  600")
        << QByteArray(kSample).replace("Height =  480", "Height =  999") << QByteArray("Width=640")
        << QByteArray("Width=641") << 1;
    QTest::newRow("a new key is written, the other change stands")
        << -1 << QString() << u"Depth"_s << QByteArray("Width=640") << QByteArray("Width=700")
        << QByteArray(kSample)
               .replace("Width=640", "Width=700")
               .replace("  Height =  480\r\n", "  Height =  480\r\nDepth=\r\n")
        << QByteArray("Width=700") << QByteArray("Width=701") << 1;
}

// Save writes the user's changes and new keys, and leaves alone what the user did not
// touch: a value another program changed after the section was read stands. The other
// program is a real process editing the file's bytes between the read and Save.
void TestEditing::saveKeepsOtherProgramsChanges()
{
    QFETCH(int, userRow);
    QFETCH(QString, userValue);
    QFETCH(QString, newKey);
    QFETCH(QByteArray, otherFrom);
    QFETCH(QByteArray, otherTo);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, laterFrom);
    QFETCH(QByteArray, laterTo);
    QFETCH(int, retypeRow);

    open();
    clickSection(1);
    if (userRow >= 0) {
        typeValue(userRow, userValue);
        QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    }
    if (!newKey.isEmpty()) {
        FDialogs.inputAnswers.push_back({true, newKey});
        press("BitBtn4");
    }
    if (!otherFrom.isEmpty()) {
        otherProgram(otherFrom, otherTo);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(buttonStates(), u"1111"_s);
    press("BitBtn2");
    QVERIFY(FDialogs.errors.isEmpty());
    QCOMPARE(buttonStates(), u"0011"_s);
    QCOMPARE(readFile(FPath), expected);

    // A second Save compares with what the first one wrote: the other program's
    // change made after it stands too.
    if (retypeRow >= 0) {
        otherProgram(laterFrom, laterTo);
        const QByteArray bytes = readFile(FPath);
        // The user types the shown value again: Save is offered, and writes nothing.
        typeValue(retypeRow, gridLines().value(retypeRow).section(u'=', 1));
        QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
        QCOMPARE(buttonStates(), u"1111"_s);
        press("BitBtn2");
        QVERIFY(FDialogs.errors.isEmpty());
        QCOMPARE(readFile(FPath), bytes);
        QVERIFY(bytes.contains(laterTo));
    }
}

// Mended: saving a section nobody changed changes no byte, quotes, comments, padding
// and a key that stands twice included.
void TestEditing::unchangedSaveKeepsEveryByte()
{
    open();
    for (int section : {0, 1, 3}) {
        clickSection(section);
        // Every value typed again as it was read: Save comes on and writes every line.
        const QStringList read = gridLines();
        for (int row = 0; row < read.size(); ++row)
            typeValue(row, read.at(row).section(u'=', 1));
        QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
        QCOMPARE(buttonStates(), u"1111"_s);
        press("BitBtn2");
        QCOMPARE(readFile(FPath), kSample);
        QCOMPARE(buttonStates(), u"0011"_s);
    }
    QVERIFY(FDialogs.errors.isEmpty());
}

// Mended: lines whose names are equal ignoring case are one key of the file, its first
// entry: a value changed in any of them is written there, once; the grid then shows it
// in every such line.
void TestEditing::valuesLookedUpByName()
{
    open("[S]\na=1\nA=2\nb=3\n");
    clickSection(0);
    QCOMPARE(gridLines(), (QStringList{u"a=1"_s, u"A=1"_s, u"b=3"_s}));
    typeValue(1, u"9"_s); // the second "a": written to the first entry
    typeValue(2, u"4"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    press("BitBtn2");
    QCOMPARE(readFile(FPath), QByteArray("[S]\na=9\nA=2\nb=4\n"));
    QCOMPARE(gridLines(), (QStringList{u"a=9"_s, u"A=9"_s, u"b=4"_s}));

    clickSection(0);
    typeValue(0, u"7"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    press("BitBtn2");
    QCOMPARE(readFile(FPath), QByteArray("[S]\na=7\nA=2\nb=4\n"));
    // Two lines of one name changed: the one changed last in grid order wins.
    typeValue(1, u"5"_s);
    typeValue(0, u"6"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    press("BitBtn2");
    QCOMPARE(readFile(FPath), QByteArray("[S]\na=5\nA=2\nb=4\n"));

    // Letters beyond ASCII match ignoring case too; accents still count.
    FPath = FDir->filePath(u"accents.ini"_s);
    open(u"[T]\nÇor=1\nçor=2\ncor=3\n"_s.toUtf8());
    clickSection(0);
    QCOMPARE(gridLines(), (QStringList{u"Çor=1"_s, u"çor=1"_s, u"cor=3"_s}));
    typeValue(1, u"5"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    press("BitBtn2");
    QCOMPARE(readFile(FPath), u"[T]\nÇor=5\nçor=2\ncor=3\n"_s.toUtf8());
    QCOMPARE(gridLines(), (QStringList{u"Çor=5"_s, u"çor=5"_s, u"cor=3"_s}));
}

// Mended: values longer than 2047 characters (and than a line edit's usual limit) are
// shown, edited and saved whole.
void TestEditing::longValues()
{
    const QString longValue(5000, u'v');
    const QString longer(40000, u'w');
    open("[S]\nlong=" + longValue.toLatin1() + "\nlonger=" + longer.toLatin1() + "\nshort=1\n");
    clickSection(0);
    QCOMPARE(gridLines().value(0), u"long="_s + longValue);
    QCOMPARE(gridLines().value(1), u"longer="_s + longer);
    QCOMPARE(grid()->InplaceEditor()->text(), longValue);
    grid()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Down);
    QCOMPARE(grid()->InplaceEditor()->text(), longer);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_End);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_X);
    QCOMPARE(gridLines().value(1), u"longer="_s + longer + u"x"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    press("BitBtn2");
    QCOMPARE(readFile(FPath), "[S]\nlong=" + longValue.toLatin1() + "\nlonger=" + longer.toLatin1() + "x\nshort=1\n");
    QVERIFY(FDialogs.errors.isEmpty());
}

void TestEditing::failedSave_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("fileKept"); // after a failure: the file as it was, or none
    QTest::newRow("read-only file") << Damage([](QTemporaryDir &, const QString &Path) {
        return QFile::setPermissions(Path, QFile::ReadOwner | QFile::ReadGroup);
    }) << true << true;
    QTest::newRow("folder gone") << Damage([](QTemporaryDir &Folder, const QString &) { return Folder.remove(); })
                                 << true << false;
    QTest::newRow("file gone: made anew")
        << Damage([](QTemporaryDir &, const QString &Path) { return QFile::remove(Path); }) << false << false;
}

// A Save that cannot write leaves the file as it was, shows "Unable to write to " and
// the name, and keeps the edits and Save and Cancel; a vanished file is made anew with
// the shown section only.
void TestEditing::failedSave()
{
    QFETCH(Damage, damage);
    QFETCH(bool, fails);
    QFETCH(bool, fileKept);
    QTemporaryDir folder;
    FPath = folder.filePath(u"sample.ini"_s);
    open();
    clickSection(1);
    typeValue(0, u"800"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    QVERIFY(damage(folder, FPath));
    press("BitBtn2");
    if (!fails) {
        QVERIFY(FDialogs.errors.isEmpty());
        QCOMPARE(readFile(FPath), QByteArray("[Window]\nWidth=800\nHeight=480\n"));
        QCOMPARE(buttonStates(), u"0011"_s);
        return;
    }
    QCOMPARE(FDialogs.errors, QStringList{u"Unable to write to "_s + FPath});
    if (fileKept)
        QCOMPARE(readFile(FPath), kSample);
    else
        QVERIFY(!QFileInfo::exists(FPath));
    QCOMPARE(gridLines(), (QStringList{u"Width=800"_s, u"Height=480"_s}));
    QCOMPARE(buttonStates(), u"1111"_s);
    QFile::setPermissions(FPath, QFile::ReadOwner | QFile::WriteOwner);
}

// A new section lives in the list only until a key is saved under it; saved, it ends
// the file with its keys in grid order. Saving another section writes nothing of it.
void TestEditing::newSection()
{
    open();
    FDialogs.inputAnswers.push_back({true, u"  Extra \t"_s});
    press("BitBtn5");
    QCOMPARE(FDialogs.inputs, QStringList{u"Enter the name of new section|Section|"_s});
    QCOMPARE(list()->Items().constLast(), u"Extra"_s);
    QCOMPARE(list()->ItemIndex(), -1);
    QVERIFY(gridLines().isEmpty());
    QCOMPARE(readFile(FPath), kSample);

    // Another section saved: nothing of the new one.
    clickSection(1);
    typeValue(0, u"641"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    press("BitBtn2");
    QByteArray expected = kSample;
    expected.replace("Width=640", "Width=641");
    QCOMPARE(readFile(FPath), expected);
    QCOMPARE(list()->Items().constLast(), u"Extra"_s);

    clickSection(4);
    QVERIFY(gridLines().isEmpty());
    QCOMPARE(buttonStates(), u"0111"_s);
    for (const char16_t *key : {u"zeta", u"alpha", u"mid"}) {
        FDialogs.inputAnswers.push_back({true, QString::fromUtf16(key)});
        press("BitBtn4");
    }
    QCOMPARE(FDialogs.inputs.constLast(), u"Enter the name of new key|Key|"_s);
    QCOMPARE(gridLines(), (QStringList{u"zeta="_s, u"alpha="_s, u"mid="_s}));
    typeValue(1, u"1"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    press("BitBtn2");
    QCOMPARE(readFile(FPath), expected + "[Extra]\r\nzeta=\r\nalpha=1\r\nmid=\r\n");

    // An unsaved section vanishes when the file is loaded again.
    FDialogs.inputAnswers.push_back({true, u"Unsaved"_s});
    press("BitBtn5");
    QVERIFY(list()->Items().contains(u"Unsaved"_s));
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), FPath + u"x"_s));
    QVERIFY(kestrane::testing::setFileName(FEditor.get(), FPath));
    QCOMPARE(list()->Items(), (QStringList{u"General"_s, u"Window"_s, u"Empty"_s, u"Twice"_s, u"Extra"_s}));
    QVERIFY(FDialogs.errors.isEmpty());
}

void TestEditing::refusedNames_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message"); // empty: refused without a message

    const QString lineBreakKey = u"A key name cannot contain a line break or a NUL character."_s;
    const QString lineBreakSection = u"A section name cannot contain a line break or a NUL character."_s;
    QTest::newRow("key, case variant") << u"BitBtn4"_s << u"HEIGHT"_s << QString();
    QTest::newRow("key, blanks only") << u"BitBtn4"_s << u" \t\r\n "_s << QString();
    QTest::newRow("key with =") << u"BitBtn4"_s << u"a=b"_s
                                << u"The key \"a=b\" cannot be created: a key name cannot contain \"=\"."_s;
    for (const char16_t *lead : {u"[", u";", u"#"}) {
        const QString name = QString::fromUtf16(lead) + u"x"_s;
        QTest::addRow("key beginning with %s", qPrintable(name.left(1)))
            << u"BitBtn4"_s << name
            << u"The key \""_s + name + u"\" cannot be created: a key name cannot begin with \"[\", \";\" or \"#\"."_s;
    }
    QTest::newRow("key with a line break") << u"BitBtn4"_s << u"a\nb"_s << lineBreakKey;
    QTest::newRow("key with a carriage return") << u"BitBtn4"_s << u"a\rb"_s << lineBreakKey;
    QTest::newRow("key with NUL") << u"BitBtn4"_s << (u"a"_s + QChar(0) + u"b"_s) << lineBreakKey;
    QTest::newRow("section, case variant") << u"BitBtn5"_s << u"GENERAL"_s << QString();
    QTest::newRow("section, blanks only") << u"BitBtn5"_s << u"   "_s << QString();
    QTest::newRow("section with a line break") << u"BitBtn5"_s << u"a\r\nb"_s << lineBreakSection;
    QTest::newRow("section with NUL") << u"BitBtn5"_s << (u"a"_s + QChar(0) + u"b"_s) << lineBreakSection;
}

// Mended: names the file cannot hold are refused with a message instead of being split
// or written broken; case variants and blank names are refused silently.
void TestEditing::refusedNames()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QString, message);
    open();
    clickSection(1);
    FDialogs.inputAnswers.push_back({true, name});
    press(qPrintable(button));
    QCOMPARE(FDialogs.errors, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(gridLines(), (QStringList{u"Width=640"_s, u"Height=480"_s}));
    QCOMPARE(list()->Items(), (QStringList{u"General"_s, u"Window"_s, u"Empty"_s, u"Twice"_s}));
    QCOMPARE(buttonStates(), u"0111"_s);
    QCOMPARE(readFile(FPath), kSample);
}

// Mended: a value with a line break, pasted into the cell, is refused at Save with a
// message; nothing is written and the edit stays to be mended.
void TestEditing::valueWithLineBreak()
{
    open();
    clickSection(1);
    typeValue(0, QString());
    QGuiApplication::clipboard()->setText(u"80\n0"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(gridLines().value(0), u"Width=80\n0"_s);
    typeValue(1, u"1"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    press("BitBtn2");
    QCOMPARE(FDialogs.errors,
             QStringList{u"The value of \"Width\" contains a line break or a NUL character and cannot be saved. "
                         "Nothing was written."_s});
    QCOMPARE(readFile(FPath), kSample);
    QCOMPARE(buttonStates(), u"1111"_s);
}

void TestEditing::windowShowsTheFile_data()
{
    QTest::addColumn<QByteArray>("fixture");
    QTest::addColumn<Session>("steps"); // up to and including Save or the deletion
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<QStringList>("lines"); // the grid afterwards
    QTest::addColumn<int>("row"); // its current row
    QTest::addColumn<States>("states");

    const auto edit = [](int Section, QList<std::pair<int, QString>> Values) {
        return Session([Section, Values](TestEditing &T) {
            T.clickSection(Section);
            for (const auto &[Row, Text] : Values) {
                T.typeValue(Row, Text);
                if (QTest::currentTestFailed())
                    return;
            }
            QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Tab);
            T.press("BitBtn2");
        });
    };
    const QByteArray unit = "[Unit]\nDescription=x\nAfter=network.target\nAfter=postgresql.service\n";
    QTest::newRow("an edit to a later copy of a repeated key")
        << unit << edit(0, {{2, u"foo.service"_s}})
        << QByteArray("[Unit]\nDescription=x\nAfter=foo.service\nAfter=postgresql.service\n") << QStringList{u"Unit"_s}
        << QStringList{u"Description=x"_s, u"After=foo.service"_s, u"After=foo.service"_s} << 2 << u"0011"_s;

    const QByteArray sections = "[A]\nx=1\n[B]\ny=2\n[a]\nx=3\nz=4\n";
    QTest::newRow("deleting a later copy of a repeated section") << sections << Session([](TestEditing &T) {
        T.clickSection(2);
        T.FDialogs.confirmAnswers.push_back(true);
        T.rightClickList();
    }) << QByteArray("[B]\ny=2\n[a]\nx=3\nz=4\n") << QStringList{u"B"_s, u"a"_s}
                                                                 << QStringList() << 0 << u"0101"_s;
    QTest::newRow("deleting a repeated section keeps the unsaved ones") << sections << Session([](TestEditing &T) {
        T.FDialogs.inputAnswers.push_back({true, u"New"_s});
        T.press("BitBtn5");
        T.clickSection(2);
        T.FDialogs.confirmAnswers.push_back(true);
        T.rightClickList();
    }) << QByteArray("[B]\ny=2\n[a]\nx=3\nz=4\n") << QStringList{u"B"_s, u"a"_s, u"New"_s}
                                                                        << QStringList() << 0 << u"0101"_s;

    // The blank row takes no value: typing, Tab and Save leave the file and the table.
    const Session typeIntoBlankRow = [](TestEditing &T) {
        T.clickSection(T.list()->Count() - 1);
        const QRect cell = T.grid()->visualRect(T.grid()->model()->index(0, 1));
        QTest::mouseClick(T.grid()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::keyClicks(T.grid()->InplaceEditor(), u"orphan"_s);
        QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Tab);
        T.press("BitBtn2");
    };
    QTest::newRow("typing into the blank row of a section without keys")
        << QByteArray("[k]\na=1\n[s]\n") << typeIntoBlankRow << QByteArray("[k]\na=1\n[s]\n")
        << QStringList{u"k"_s, u"s"_s} << QStringList() << 0 << u"0111"_s;
    QTest::newRow("typing into the blank row of a new section")
        << QByteArray("[k]\na=1\n") << Session([typeIntoBlankRow](TestEditing &T) {
               T.FDialogs.inputAnswers.push_back({true, u"s"_s});
               T.press("BitBtn5");
               typeIntoBlankRow(T);
           })
        << QByteArray("[k]\na=1\n") << QStringList{u"k"_s, u"s"_s} << QStringList() << 0 << u"0111"_s;

    const QByteArray quoted = "[q]\nquoted = \"  inside quotes  \"\nsingle = 'single quoted'\n"
                              "php = \"a;b=c!\"\ntyped = \"keep\"\nplain = x\n";
    QTest::newRow("edited quoted values keep their quotes; typed ones read back as typed")
        << quoted << Session([](TestEditing &T) {
               T.clickSection(0);
               // Text added at the end of each shown value.
               for (const auto &[Row, Suffix] :
                    QList<std::pair<int, QString>>{{0, u"X"_s}, {1, u"Y"_s}, {2, u";d"_s}}) {
                   const QRect cell = T.grid()->visualRect(T.grid()->model()->index(Row, 1));
                   QTest::mouseClick(T.grid()->viewport(), Qt::LeftButton, {}, cell.center());
                   QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_End);
                   QTest::keyClicks(T.grid()->InplaceEditor(), Suffix);
               }
               T.typeValue(3, u"'own'"_s);
               T.typeValue(4, u"\"y\""_s);
               QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Tab);
               T.press("BitBtn2");
           })
        << QByteArray("[q]\nquoted = \"  inside quotes  X\"\nsingle = 'single quotedY'\n"
                      "php = \"a;b=c!;d\"\ntyped = \"'own'\"\nplain = \"\"y\"\"\n")
        << QStringList{u"q"_s}
        << QStringList{u"quoted=  inside quotes  X"_s, u"single=single quotedY"_s, u"php=a;b=c!;d"_s, u"typed='own'"_s,
                       u"plain=\"y\""_s}
        << 4 << u"0011"_s;

    // UTF-16 with CRLF: an empty quoted value, and a quoted one that ends the file.
    const auto utf16 = [](const QString &Text) {
        return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(Text.utf16()), Text.size() * 2);
    };
    QTest::newRow("quotes kept in a UTF-16 file, at its end and around nothing")
        << utf16(u"[q]\r\nempty = \"\"\r\nlast = 'x'"_s) << edit(0, {{0, u"a"_s}, {1, u"xy"_s}})
        << utf16(u"[q]\r\nempty = \"a\"\r\nlast = 'xy'"_s) << QStringList{u"q"_s}
        << QStringList{u"empty=a"_s, u"last=xy"_s} << 1 << u"0011"_s;

    // A click on a cell, then typing into whatever has the focus: the row clicked
    // changes, a key cell's as a value cell's, also far down a scrolled grid.
    QByteArray many = "[PHP]\n";
    QStringList manyLines;
    for (int i = 0; i < 60; ++i) {
        many += "k" + QByteArray::number(i) + " = v" + QByteArray::number(i) + "\n";
        manyLines.append(u"k%1=v%1"_s.arg(i));
    }
    const auto clickThenType = [](std::optional<int> Column) {
        return Session([Column](TestEditing &T) {
            T.clickSection(0);
            if (Column) {
                const QModelIndex cell = T.grid()->model()->index(50, *Column);
                T.grid()->scrollTo(cell);
                QTest::mouseClick(T.grid()->viewport(), Qt::LeftButton, {}, T.grid()->visualRect(cell).center());
            } else {
                T.grid()->InplaceEditor()->setFocus(); // no click: the current row
            }
            QVERIFY(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(QApplication::focusWidget(), u"Off"_s);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            T.press("BitBtn2");
        });
    };
    QTest::newRow("a click on a key cell, then typing, edits that row")
        << many << clickThenType(0) << QByteArray(many).replace("k50 = v50", "k50 = Off") << QStringList{u"PHP"_s}
        << QStringList(manyLines).replaceInStrings(u"k50=v50"_s, u"k50=Off"_s) << 50 << u"0011"_s;
    QTest::newRow("a click on a value cell, then typing, edits that row")
        << many << clickThenType(1) << QByteArray(many).replace("k50 = v50", "k50 = Off") << QStringList{u"PHP"_s}
        << QStringList(manyLines).replaceInStrings(u"k50=v50"_s, u"k50=Off"_s) << 50 << u"0011"_s;
    // The control: the rows above can tell which row the typing reached.
    QTest::newRow("typing without a click edits the current row")
        << many << clickThenType(std::nullopt) << QByteArray(many).replace("k0 = v0\n", "k0 = Off\n")
        << QStringList{u"PHP"_s} << QStringList(manyLines).replaceInStrings(u"k0=v0"_s, u"k0=Off"_s) << 0 << u"0011"_s;

    // After Save the list names the file's sections, as after a deletion, when another
    // program replaced or deleted the file; sections added and not saved stay.
    const auto editThen = [](std::function<void(TestEditing &)> Meanwhile) {
        return Session([Meanwhile](TestEditing &T) {
            T.FDialogs.inputAnswers.push_back({true, u"Added"_s});
            T.press("BitBtn5");
            T.clickSection(0);
            T.typeValue(0, u"new"_s);
            QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Tab);
            Meanwhile(T);
            T.press("BitBtn2");
        });
    };
    const QByteArray ab = "[a]\nx=old\nk=2\n[b]\ny=1\n";
    QTest::newRow("after Save the list shows a file another program renamed over it")
        << ab << editThen([](TestEditing &T) {
               const QString other = T.FPath + u".new"_s;
               QVERIFY(writeFile(other, "[c]\nz=3\n[a]\nx=old\nk=2\n"));
               QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(T.FPath).constData()), 0);
           })
        << QByteArray("[c]\nz=3\n[a]\nx=new\nk=2\n") << QStringList{u"c"_s, u"a"_s, u"Added"_s}
        << QStringList{u"x=new"_s, u"k=2"_s} << 0 << u"0011"_s;
    QTest::newRow("after Save the list shows a file made anew")
        << ab << editThen([](TestEditing &T) { QVERIFY(QFile::remove(T.FPath)); }) << QByteArray("[a]\nx=new\nk=2\n")
        << QStringList{u"a"_s, u"Added"_s} << QStringList{u"x=new"_s, u"k=2"_s} << 0 << u"0011"_s;
    // The control: with no other program the list stays as it was.
    QTest::newRow("after Save the list stays when nobody changed the file")
        << ab << editThen([](TestEditing &) {}) << QByteArray("[a]\nx=new\nk=2\n[b]\ny=1\n")
        << QStringList{u"a"_s, u"b"_s, u"Added"_s} << QStringList{u"x=new"_s, u"k=2"_s} << 0 << u"0011"_s;

    QTest::newRow("after Save the grid shows another program's change")
        << kSample << Session([](TestEditing &T) {
               T.clickSection(1);
               T.typeValue(1, u"999"_s);
               QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Tab);
               T.otherProgram("Width=640", "Width=700");
               T.press("BitBtn2");
           })
        << QByteArray(kSample).replace("Width=640", "Width=700").replace("Height =  480", "Height =  999")
        << QStringList{u"General"_s, u"Window"_s, u"Empty"_s, u"Twice"_s}
        << QStringList{u"Width=700"_s, u"Height=999"_s} << 1 << u"0011"_s;
}

// Mended: the window never shows or writes what the file does not hold. An edit to a
// later copy of a repeated key is written to the first (which the file rules read),
// a deletion of a repeated section leaves the list naming the file's sections, the
// blank row of a section without keys takes no value, an edited quoted value keeps its
// quotes, and after Save the grid shows what the file holds.
void TestEditing::windowShowsTheFile()
{
    QFETCH(QByteArray, fixture);
    QFETCH(Session, steps);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, sections);
    QFETCH(QStringList, lines);
    QFETCH(int, row);
    QFETCH(States, states);
    open(fixture);
    steps(*this);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(FDialogs.errors.isEmpty());
    QCOMPARE(readFile(FPath), file);
    QCOMPARE(list()->Items(), sections);
    QCOMPARE(gridLines(), lines);
    QCOMPARE(grid()->Row(), row);
    if (!lines.isEmpty()) // the section shown is the one selected
        QCOMPARE(list()->ItemIndex(), list()->IndexOf(list()->SelectedItem()));
    QCOMPARE(buttonStates(), states);
    // What the grid shows is what the file holds: the section read again.
    if (list()->ItemIndex() >= 0) {
        const QStringList shown = gridLines();
        clickSection(list()->ItemIndex());
        QCOMPARE(gridLines(), shown);
    }
}

// A row whose key the section holds more than once says so in its tool tip and its
// accessible description, in the user's language; other rows say nothing of it.
void TestEditing::repeatedKeyNotes()
{
    const bool portuguese = qEnvironmentVariable("KESTRANE_TEST_LANGUAGE") == u"Portuguese"_s;
    const QString note = portuguese
        ? u"A chave \"%1\" aparece 3 vezes nesta seção. Só a primeira é lida e gravada: cada uma destas linhas "
          u"mostra o valor dela, e um valor gravado em qualquer delas vai para ela."_s
        : u"The key \"%1\" appears 3 times in this section. Only the first is read and written: each of these "
          u"rows shows its value, and a value saved in any of them goes there."_s;
    // The cell's text, then the note, as rich text that wraps.
    const auto tip = [](const QString &Text, const QString &Said) {
        return (Text.isEmpty() ? QString() : u"<p style=\"white-space:pre-wrap\">"_s + Text.toHtmlEscaped() + u"</p>"_s)
            + u"<p>"_s + Said.toHtmlEscaped() + u"</p>"_s;
    };
    open("[Service]\nExecStart=/bin/true\nEnvironment=PORT=8080\nenvironment=MODE=production\n"
         "Environment=X=1\n");
    clickSection(0);
    QCOMPARE(gridLines(),
             (QStringList{u"ExecStart=/bin/true"_s, u"Environment=PORT=8080"_s, u"environment=PORT=8080"_s,
                          u"Environment=PORT=8080"_s}));
    QCOMPARE(toolTip(0, 0), u"ExecStart"_s);
    QCOMPARE(accessibleDescription(0, 1), QString());
    for (int row = 1; row < 4; ++row) {
        const QString key = gridLines().at(row).section(u'=', 0, 0);
        QCOMPARE(toolTip(row, 0), tip(key, note.arg(key)));
        QCOMPARE(toolTip(row, 1), tip(u"PORT=8080"_s, note.arg(key)));
        QCOMPARE(accessibleDescription(row, 0), note.arg(key));
        QCOMPARE(accessibleDescription(row, 1), note.arg(key));
    }
    // The cell editor on such a row says it too.
    typeValue(2, u"PORT=9090"_s);
    QCOMPARE(grid()->InplaceEditor()->accessibleDescription(), u"environment. "_s + note.arg(u"environment"_s));
    QCOMPARE(grid()->InplaceEditor()->toolTip(), tip(QString(), note.arg(u"environment"_s)));
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Up);
    press("BitBtn2");
    QCOMPARE(gridLines().value(3), u"Environment=PORT=9090"_s);
    QCOMPARE(toolTip(3, 1), tip(u"PORT=9090"_s, note.arg(u"Environment"_s)));
    QCOMPARE(accessibleDescription(3, 1), note.arg(u"Environment"_s));
    QCOMPARE(grid()->InplaceEditor()->accessibleDescription(), u"Environment. "_s + note.arg(u"Environment"_s));
}

void TestEditing::paintedWhileLocked_data()
{
    QTest::addColumn<Session>("action");
    QTest::newRow("Save") << Session([](TestEditing &T) {
        T.clickSection(1);
        T.typeValue(0, u"800"_s);
        QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Tab);
        T.press("BitBtn2");
    });
    QTest::newRow("deletion") << Session([](TestEditing &T) {
        T.clickSection(1);
        T.FDialogs.confirmAnswers.push_back(true);
        T.rightClickList();
    });
}

// While a save or a deletion waits for another program's lock, the window goes on
// processing events (a timer started just before fires during the wait) under a busy
// cursor; when the wait gives up, the error keeps its text and the file its bytes.
// The other program is a python child holding an OFD lock on the file.
void TestEditing::paintedWhileLocked()
{
    QFETCH(Session, action);
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    QVERIFY2(!python.isEmpty(), "python3 holds the lock");
    open();
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(python,
                 {u"-c"_s,
                  u"import fcntl, struct, sys\n"
                  u"f = open(sys.argv[1], 'r+b')\n"
                  u"fcntl.fcntl(f, fcntl.F_OFD_SETLKW, struct.pack('hhqqi4x', fcntl.F_WRLCK, 0, 0, 0, 0))\n"
                  u"print('locked', flush=True)\n"
                  u"sys.stdin.read()\n"_s,
                  FPath});
    QVERIFY2(holder.waitForReadyRead(60000), "the lock holder did not say 'locked' within 60 s");
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

    bool acting = true;
    bool firedDuringWait = false;
    bool busyCursor = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [&] {
        firedDuringWait = acting;
        busyCursor = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    timer.start(200);
    action(*this);
    acting = false;
    holder.closeWriteChannel();
    QVERIFY2(holder.waitForFinished(60000), "the lock holder did not end within 60 s");
    QCOMPARE(FDialogs.errors, QStringList{u"Unable to write to "_s + FPath}); // the control: the lock was held
    QVERIFY2(firedDuringWait, "the timer did not fire until the operation had returned");
    QVERIFY(busyCursor);
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(readFile(FPath), kSample);
    QCOMPARE(list()->SelectedItem(), u"Window"_s);
}

void TestEditing::deleteSection_data()
{
    QTest::addColumn<Session>("before"); // what the user does before the right button
    QTest::addColumn<bool>("yes"); // the answer to the question
    QTest::addColumn<bool>("leftButton"); // the left button instead of the right one
    QTest::addColumn<int>("selected"); // the list's selection afterwards
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("sections");

    const QByteArray withoutWindow = "; settings\r\n[General]\r\nName=Kestrane\r\nPath = \"/usr/share/kestrane\"   ; "
                                     "where it lives\r\n\r\n[Empty]\r\n[Twice]\r\nk=first\r\nK=second\r\n";
    const QStringList all{u"General"_s, u"Window"_s, u"Empty"_s, u"Twice"_s};
    const QStringList ask{u"Delete this section?"_s};
    const Session clickWindow = [](TestEditing &T) { T.clickSection(1); };
    const Session nothing = [](TestEditing &) {};
    const Session addAndClickNew = [](TestEditing &T) {
        T.FDialogs.inputAnswers.push_back({true, u"New"_s});
        T.press("BitBtn5");
        T.clickSection(4);
    };
    QTest::newRow("confirmed") << clickWindow << true << false << -1 << ask << withoutWindow
                               << QStringList{u"General"_s, u"Empty"_s, u"Twice"_s};
    QTest::newRow("declined") << clickWindow << false << false << 1 << ask << kSample << all;
    QTest::newRow("unsaved section") << addAndClickNew << true << false << -1 << ask << kSample << all;
    QTest::newRow("nothing selected") << nothing << true << false << -1 << QStringList() << kSample << all;
    QTest::newRow("left button") << clickWindow << true << true << 1 << QStringList() << kSample << all;
}

// A right-button press asks, for the selected section wherever the pointer is; Yes
// erases it from the file at once. A section never saved just leaves the list.
void TestEditing::deleteSection()
{
    QFETCH(Session, before);
    QFETCH(bool, yes);
    QFETCH(bool, leftButton);
    QFETCH(int, selected);
    QFETCH(QStringList, questions);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, sections);
    open();
    before(*this);
    FDialogs.confirmAnswers.push_back(yes);
    if (leftButton)
        clickSection(1);
    else
        rightClickList(); // over the first item; the selected one goes
    QCOMPARE(FDialogs.questions, questions);
    QCOMPARE(readFile(FPath), file);
    QCOMPARE(list()->Items(), sections);
    QVERIFY(FDialogs.errors.isEmpty());
    QCOMPARE(list()->ItemIndex(), selected);
    // A section is shown exactly while one is selected.
    QCOMPARE(gridLines().isEmpty(), selected < 0);
}

// Cancel with unsaved edits reloads the section from the file; a second Cancel closes
// the file.
void TestEditing::cancel()
{
    open();
    clickSection(1);
    typeValue(0, u"1"_s);
    FDialogs.inputAnswers.push_back({true, u"Depth"_s});
    press("BitBtn4");
    QCOMPARE(gridLines(), (QStringList{u"Width=1"_s, u"Height=480"_s, u"Depth="_s}));
    press("BitBtn3");
    QCOMPARE(gridLines(), (QStringList{u"Width=640"_s, u"Height=480"_s}));
    QCOMPARE(list()->ItemIndex(), 1);
    QCOMPARE(buttonStates(), u"0111"_s);
    QCOMPARE(grid()->InplaceEditor()->text(), u"640"_s);
    press("BitBtn3");
    QCOMPARE(buttonStates(), u"0000"_s);
    QVERIFY(control<QLineEdit>("Edit1")->text().isEmpty());
    QVERIFY(list()->Items().isEmpty());
    QVERIFY(gridLines().isEmpty());
    QCOMPARE(readFile(FPath), kSample);
}

void TestEditing::validationMoments_data()
{
    QTest::addColumn<Session>("moment"); // what the user does after changing the value
    QTest::addColumn<bool>("enables");
    QTest::addColumn<Session>("then"); // what else the row checks; none: nothing

    const auto key = [](Qt::Key Pressed) {
        return Session([Pressed](TestEditing &T) { QTest::keyClick(T.grid()->InplaceEditor(), Pressed); });
    };
    const auto cell = [](TestEditing &T, int Row, int Column) {
        return T.grid()->visualRect(T.grid()->model()->index(Row, Column)).center();
    };
    QTest::newRow("Enter") << key(Qt::Key_Return) << false << Session();
    QTest::newRow("Escape, then a move") << Session([](TestEditing &T) {
        QLineEdit *editor = T.grid()->InplaceEditor();
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(T.gridLines().value(0), u"Width=640"_s);
        QCOMPARE(editor->text(), u"640"_s);
        QTest::keyClick(editor, Qt::Key_Down);
        QCOMPARE(T.grid()->Row(), 1);
    }) << false << Session();
    QTest::newRow("Tab") << Session([](TestEditing &T) {
        QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Tab);
        QVERIFY(!T.grid()->isAncestorOf(QApplication::focusWidget()));
    }) << true << Session();
    QTest::newRow("Down") << Session([](TestEditing &T) {
        QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Down);
        QCOMPARE(T.grid()->Row(), 1);
    }) << true << Session();
    QTest::newRow("Up on the first row") << Session([](TestEditing &T) {
        QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Up);
        QCOMPARE(T.grid()->Row(), 0);
    }) << false << Session();
    QTest::newRow("click on another value") << Session([cell](TestEditing &T) {
        QTest::mouseClick(T.grid()->viewport(), Qt::LeftButton, {}, cell(T, 1, 1));
        QCOMPARE(T.grid()->Row(), 1);
    }) << true << Session();
    QTest::newRow("click on a key") << Session([cell](TestEditing &T) {
        QTest::mouseClick(T.grid()->viewport(), Qt::LeftButton, {}, cell(T, 1, 0));
        QCOMPARE(T.grid()->Row(), 1); // the key's row becomes current
        QVERIFY(T.grid()->InplaceEditor()->hasFocus());
    }) << true << Session();
    QTest::newRow("click on the title row") << Session([](TestEditing &T) {
        QTest::mouseClick(T.grid()->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(30, 5));
    }) << true << Session();
    QTest::newRow("wheel") << Session([cell](TestEditing &T) {
        QWheelEvent wheel(cell(T, 1, 1), T.grid()->viewport()->mapToGlobal(cell(T, 1, 1)), {}, QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(T.grid()->viewport(), &wheel);
    }) << true << Session();
    // Enables, then the reload disables.
    QTest::newRow("click on the section list") << Session([](TestEditing &T) {
        T.clickSection(1);
        QCOMPARE(T.gridLines().value(0), u"Width=640"_s);
    }) << false << Session();
    QTest::newRow("click on the file-name box") << Session([](TestEditing &T) {
        QTest::mouseClick(T.control<QLineEdit>("Edit1"), Qt::LeftButton);
        QVERIFY(T.control<QLineEdit>("Edit1")->hasFocus());
    }) << true << Session();
    QTest::newRow("About button") << Session([](TestEditing &T) {
        QTimer closer; // whatever the button opens is closed again
        connect(&closer, &QTimer::timeout, &T, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        closer.start(20);
        QTest::mouseClick(T.control<QToolButton>("SpeedButton1"), Qt::LeftButton);
        QCOMPARE(T.FEditor->focusWidget(), T.grid()->InplaceEditor()); // the button took no focus
    }) << false << Session();
    QTest::newRow("disabled Save") << Session([](TestEditing &T) {
        T.press("BitBtn2");
        QVERIFY(T.grid()->InplaceEditor()->hasFocus());
    }) << false << Session();
    QTest::newRow("another window") << Session([](TestEditing &T) {
        T.FOtherWindow = std::make_unique<QWidget>();
        T.FOtherWindow->show();
        T.FOtherWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(T.FOtherWindow.get()));
    }) << false << Session([](TestEditing &T) {
        // Coming back and leaving the cell then still counts the edit.
        T.FEditor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(T.FEditor.get()));
        QTRY_VERIFY(T.grid()->InplaceEditor()->hasFocus());
        QTest::keyClick(T.grid()->InplaceEditor(), Qt::Key_Down);
        QCOMPARE(T.buttonStates().left(1), u"1"_s);
    });
}

// The grid validates, and Save and Cancel come on, at exactly these moments after the
// user changed a value.
void TestEditing::validationMoments()
{
    QFETCH(Session, moment);
    QFETCH(bool, enables);
    QFETCH(Session, then);
    open();
    clickSection(1);
    typeValue(0, u"9"_s);
    moment(*this);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(buttonStates().left(1), enables ? u"1"_s : u"0"_s);
    if (then)
        then(*this);
}

// A section of 100,000 keys saves whole (the look-up by name is not quadratic).
void TestEditing::largeSave()
{
    QByteArray bytes = "[Big]\n";
    for (int i = 0; i < 100000; ++i)
        bytes += "key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
    open(bytes);
    clickSection(0);
    QCOMPARE(gridLines().size(), 100000);
    typeValue(0, u"changed"_s);
    QTest::keyClick(grid()->InplaceEditor(), Qt::Key_Tab);
    press("BitBtn2");
    QVERIFY(FDialogs.errors.isEmpty());
    bytes.replace("key0=0\n", "key0=changed\n");
    QCOMPARE(readFile(FPath), bytes);
}

// The real prompts, driven through their widgets: New Key's input dialog, then the
// confirmation box declined and confirmed.
void TestEditing::realPrompts()
{
    kestrane::widgets::QtDialogs realDialogs;
    const kestrane::widgets::ScopedDialogs useReal(realDialogs);
    open();
    clickSection(1);

    QString caption, prompt, initial;
    {
        auto answer = answerModal<QInputDialog>([&](QInputDialog *Dialog) {
            caption = Dialog->windowTitle();
            prompt = Dialog->labelText();
            auto *edit = Dialog->findChild<QLineEdit *>();
            initial = edit->text();
            QTest::keyClicks(edit, u" Depth "_s);
            QTest::keyClick(edit, Qt::Key_Return); // OK is the default
        });
        press("BitBtn4");
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    QCOMPARE(caption, u"Enter the name of new key"_s);
    QCOMPARE(prompt, u"Key"_s);
    QVERIFY(initial.isEmpty());
    QCOMPARE(gridLines(), (QStringList{u"Width=640"_s, u"Height=480"_s, u"Depth="_s}));
    QCOMPARE(buttonStates(), u"1111"_s);

    {
        auto answer = answerModal<QInputDialog>([&](QInputDialog *Dialog) {
            QTest::keyClicks(Dialog->findChild<QLineEdit *>(), u"Ignored"_s);
            QTest::keyClick(Dialog, Qt::Key_Escape);
        });
        press("BitBtn5");
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    QCOMPARE(list()->Items().size(), 4);

    QStringList seen;
    const auto answer = [&](QMessageBox::StandardButton Button) {
        return answerModal<QMessageBox>([&seen, Button](QMessageBox *Box) {
            seen = {Box->windowTitle(), Box->text()};
            Box->button(Button)->click();
        });
    };
    {
        auto no = answer(QMessageBox::No);
        rightClickList();
        KESTRANE_VERIFY_ANSWERED(no);
    }
    QCOMPARE(seen, (QStringList{u"Confirm"_s, u"Delete this section?"_s}));
    QCOMPARE(list()->Items().size(), 4);
    {
        auto yes = answer(QMessageBox::Yes);
        rightClickList();
        KESTRANE_VERIFY_ANSWERED(yes);
    }
    QCOMPARE(list()->Items(), (QStringList{u"General"_s, u"Empty"_s, u"Twice"_s}));
    QVERIFY(!readFile(FPath).contains("[Window]"));
}

// Run a second time with a Portuguese user (KESTRANE_TEST_LANGUAGE=Portuguese): the
// prompts and refusals are Portuguese. An English window there is the fault this
// looks for, so it fails rather than skips.
void TestEditing::portugueseTexts()
{
    if (qEnvironmentVariable("KESTRANE_TEST_LANGUAGE") != u"Portuguese"_s)
        QSKIP("runs in the Portuguese registration only (KESTRANE_TEST_LANGUAGE=Portuguese)");
    QCOMPARE(control<QPushButton>("BitBtn4")->text(), u"Nova Chave"_s);
    open();
    clickSection(1);
    FDialogs.inputAnswers.push_back({true, u"a=b"_s});
    press("BitBtn4");
    FDialogs.inputAnswers.push_back({false, {}});
    press("BitBtn5");
    FDialogs.confirmAnswers.push_back(false);
    rightClickList();
    QCOMPARE(FDialogs.inputs,
             (QStringList{u"Entre o nome da nova chave|Chave|"_s, u"Entre o nome da nova seção|Seção|"_s}));
    QCOMPARE(FDialogs.questions, QStringList{u"Excluir esta seção?"_s});
    QCOMPARE(FDialogs.errors,
             QStringList{u"A chave \"a=b\" não pode ser criada: o nome de uma chave não pode conter \"=\"."_s});
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    app.SetTitle(u"Kestrane"_s);
    TestEditing test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_editing.moc"
