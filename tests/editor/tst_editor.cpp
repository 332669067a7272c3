// The editor window driven headless: start state, browsing states, typing, the open
// dialog, the section list by mouse, keys and type-ahead, the error box and layout.
#include "editor/UEditor.h"
#include "tests/common/editortests.h"
#include "platform/base/exceptions.h"
#include "platform/ini/tinifile.h"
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

const QByteArray Sample = "; settings\n"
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

const QStringList SampleSections{u"General"_s, u"Window"_s, u"Empty"_s, u"Recent"_s, u"Twice"_s};

// A regular file that cannot be opened for reading, also by root: a write-only kernel
// attribute stands in when permissions do not apply.
QString UnreadableFile(const QString &Folder)
{
    const QString Path = Folder + u"/locked.ini"_s;
    writeFile(Path, Sample);
    QFile::setPermissions(Path, QFile::WriteOwner);
    if (!QFile(Path).open(QIODevice::ReadOnly))
        return Path;
    for (const QString &Candidate : {u"/sys/bus/cpu/uevent"_s, u"/sys/bus/platform/uevent"_s, u"/sys/bus/pci/rescan"_s,
                                     u"/sys/class/zram-control/hot_remove"_s}) {
        if (QFileInfo(Candidate).isFile() && !QFile(Candidate).open(QIODevice::ReadOnly))
            return Candidate;
    }
    return {};
}

// What a row of fileNameStates makes its file in, and a server to own a socket.
struct FileScene {
    explicit FileScene(const QTemporaryDir &Folder)
        : Dir(Folder)
    {
    }
    const QTemporaryDir &Dir;
    QLocalServer Server;
    // Why the row cannot run here, when its file could not be made for want of
    // something the machine lacks; empty: not being made is a failure.
    QString skipReason;
};
// Makes a row's file and returns the name to type; none when that failed.
using FileSetup = std::function<std::optional<QString>(FileScene &)>;

} // namespace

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
    template <class T>
    T *Control(const char *Name) const
    {
        return kestrane::testing::findControl<T>(FEditor.get(), Name);
    }
    [[nodiscard]] States ButtonStates() const;
    [[nodiscard]] QStringList Sections() const { return Control<TListBox>("ListBox1")->Items(); }
    [[nodiscard]] QStringList Lines() const { return Control<TValueListEditor>("ValueListEditor1")->Strings(); }
    void ClickSection(int Row);
    QString SamplePath();

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TEditor> FEditor;
    ScriptedDialogs FDialogs;
    std::optional<kestrane::widgets::ScopedDialogs> FDialogsInUse;
};

void TestEditor::initTestCase()
{
    QApplication::setKeyboardInputInterval(500);
}

void TestEditor::init()
{
    FDialogs = ScriptedDialogs();
    FDialogsInUse.emplace(FDialogs);
    FDir = std::make_unique<QTemporaryDir>();
    FEditor = std::make_unique<TEditor>();
    FEditor->show();
    QVERIFY(QTest::qWaitForWindowExposed(FEditor.get()));
}

void TestEditor::cleanup()
{
    FEditor.reset();
    FDialogsInUse.reset();
    FDir.reset();
}

States TestEditor::ButtonStates() const
{
    return kestrane::testing::buttonStates(FEditor.get());
}

void TestEditor::ClickSection(int Row)
{
    auto *List = Control<TListBox>("ListBox1");
    const QModelIndex Item = List->model()->index(Row, 0);
    List->scrollTo(Item);
    QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, List->visualRect(Item).center());
}

QString TestEditor::SamplePath()
{
    const QString Path = FDir->filePath(u"sample.ini"_s);
    if (!QFileInfo::exists(Path))
        writeFile(Path, Sample);
    return Path;
}

void TestEditor::startState()
{
    QCOMPARE(FEditor->objectName(), u"Editor"_s);
    for (const char *Name : {"Panel1", "Panel2", "Panel3", "Label1", "Edit1", "BitBtn1", "BitBtn2", "BitBtn3",
                             "BitBtn4", "BitBtn5", "SpeedButton1", "ListBox1", "ValueListEditor1", "OpenDialog1"})
        QVERIFY2(FEditor->findChild<QObject *>(QString::fromLatin1(Name)), Name);

    QVERIFY(Control<QLineEdit>("Edit1")->text().isEmpty());
    QVERIFY(Sections().isEmpty());
    auto *Grid = Control<TValueListEditor>("ValueListEditor1");
    QVERIFY(Lines().isEmpty());
    QCOMPARE(Grid->model()->rowCount(), 1);
    QCOMPARE(Grid->model()->headerData(0, Qt::Horizontal).toString(), u"Key"_s);
    QCOMPARE(Grid->model()->headerData(1, Qt::Horizontal).toString(), u"Value"_s);
    QCOMPARE(ButtonStates(), u"0000"_s);
    QVERIFY(Control<QPushButton>("BitBtn1")->isEnabled());
    QVERIFY(Control<QToolButton>("SpeedButton1")->isEnabled());
    QVERIFY(Control<QToolButton>("SpeedButton1")->autoRaise());
    QCOMPARE(Control<QToolButton>("SpeedButton1")->focusPolicy(), Qt::NoFocus);

    const QStringList Captions{Control<QLabel>("Label1")->text(),     Control<QPushButton>("BitBtn1")->text(),
                               Control<QPushButton>("BitBtn2")->text(), Control<QPushButton>("BitBtn3")->text(),
                               Control<QPushButton>("BitBtn4")->text(), Control<QPushButton>("BitBtn5")->text()};
    QCOMPARE(Captions, (QStringList{u"File"_s, u"Locate"_s, u"Save"_s, u"Cancel"_s, u"New Key"_s, u"New Section"_s}));
    for (const char *Name : {"Panel1", "Panel2", "Panel3"})
        QVERIFY(Control<TPanel>(Name)->Caption().isEmpty());
    // Enter and Escape press none of the buttons.
    for (QPushButton *Button : FEditor->findChildren<QPushButton *>())
        QVERIFY(!Button->isDefault() && !Button->autoDefault());
    QVERIFY(FDialogs.Errors.isEmpty());
}

void TestEditor::fileNameStates_data()
{
    QTest::addColumn<FileSetup>("setup");
    QTest::addColumn<States>("states");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<bool>("error");

    const auto Named = [](const QString &Name) {
        return FileSetup([Name](FileScene &) -> std::optional<QString> { return Name; });
    };
    const auto InFolder = [](const char *Name, const QByteArray &Bytes) {
        return FileSetup([Name, Bytes](FileScene &Scene) -> std::optional<QString> {
            const QString Path = Scene.Dir.filePath(QString::fromLatin1(Name));
            return writeFile(Path, Bytes) ? std::optional(Path) : std::nullopt;
        });
    };
    QByteArray Binary;
    for (int I = 0; I < 4096; ++I)
        Binary.append(char((I * 37) % 256));

    QTest::newRow("no file") << FileSetup([](FileScene &Scene) -> std::optional<QString> {
        return Scene.Dir.filePath(u"missing.ini"_s);
    })
                             << u"0000"_s << QStringList() << false;
    QTest::newRow("empty name") << Named(QString()) << u"0000"_s << QStringList() << false;
    QTest::newRow("folder") << FileSetup([](FileScene &Scene) -> std::optional<QString> { return Scene.Dir.path(); })
                            << u"0000"_s
                            << QStringList() << false;
    QTest::newRow("fifo") << FileSetup([](FileScene &Scene) -> std::optional<QString> {
        const QString Path = Scene.Dir.filePath(u"fifo.ini"_s);
        return ::mkfifo(QFile::encodeName(Path).constData(), 0600) == 0 ? std::optional(Path) : std::nullopt;
    }) << u"0000"_s << QStringList() << false;
    QTest::newRow("device") << Named(u"/dev/zero"_s) << u"0000"_s << QStringList() << false;
    QTest::newRow("socket") << FileSetup([](FileScene &Scene) -> std::optional<QString> {
        const QString Path = Scene.Dir.filePath(u"socket.ini"_s);
        return Scene.Server.listen(Path) ? std::optional(Path) : std::nullopt;
    }) << u"0000"_s << QStringList() << false;
    QTest::newRow("empty file") << InFolder("empty.ini", {}) << u"0101"_s << QStringList() << false;
    QTest::newRow("no sections") << InFolder("bare.ini", "; only a comment\nk=v\n") << u"0101"_s << QStringList()
                                 << false;
    QTest::newRow("sections") << InFolder("sample.ini", Sample) << u"0101"_s << SampleSections << false;
    QTest::newRow("relative name") << FileSetup([](FileScene &Scene) -> std::optional<QString> {
        if (!writeFile(Scene.Dir.filePath(u"sample.ini"_s), Sample) || !QDir::setCurrent(Scene.Dir.path()))
            return std::nullopt;
        return u"sample.ini"_s;
    }) << u"0101"_s << SampleSections << false;
    QTest::newRow("binary") << InFolder("binary.ini", "[x]\n" + Binary.replace('[', '(')) << u"0101"_s
                            << QStringList{u"x"_s} << false;
    QTest::newRow("unreadable") << FileSetup([](FileScene &Scene) -> std::optional<QString> {
        const QString Path = UnreadableFile(Scene.Dir.path());
        if (!Path.isEmpty())
            return Path;
        Scene.skipReason = u"needs a file that cannot be read: as root, a write-only kernel attribute under /sys"_s;
        return std::nullopt;
    })
                                << u"0101"_s << QStringList() << true;
}

void TestEditor::fileNameStates()
{
    QFETCH(FileSetup, setup);
    QFETCH(States, states);
    QFETCH(QStringList, sections);
    QFETCH(bool, error);

    const QString Cwd = QDir::currentPath();
    const auto RestoreCwd = qScopeGuard([&] { QDir::setCurrent(Cwd); });
    FileScene Scene{*FDir};
    const std::optional<QString> Made = setup(Scene);
    if (!Made) {
        if (!Scene.skipReason.isEmpty())
            QSKIP(qPrintable(Scene.skipReason));
        QFAIL("the row's file could not be made");
    }
    const QString Name = *Made;

    auto *Edit = Control<QLineEdit>("Edit1");
    Edit->setText(u"placeholder"_s);
    Edit->setText(Name);
    QCOMPARE(Edit->text(), Name);
    QCOMPARE(ButtonStates(), states);
    QCOMPARE(Sections(), sections);
    QVERIFY(Lines().isEmpty());
    QCOMPARE(Control<TListBox>("ListBox1")->ItemIndex(), -1);
    if (!error) {
        QCOMPARE(FDialogs.Errors, QStringList());
        return;
    }
    // The message exactly as raised.
    QString Raised;
    try {
        TIniFile Ini(Name);
        QStringList Ignored;
        Ini.ReadSections(Ignored);
    } catch (const Exception &E) {
        Raised = E.Message();
    }
    QVERIFY(!Raised.isEmpty());
    QCOMPARE(FDialogs.Errors, QStringList{Raised});
    QCOMPARE(FDialogs.Owners.value(0), FEditor.get());
}

void TestEditor::sectionClick_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("keys in file order") << 1 << QStringList{u"Width=640"_s, u"Height=480"_s};
    QTest::newRow("quotes and blanks dropped") << 0 << QStringList{u"Name=Kestrane"_s, u"Path=/usr/share/kestrane"_s};
    QTest::newRow("no entries") << 2 << QStringList();
    QTest::newRow("key twice, first value") << 4 << QStringList{u"k=first"_s, u"K=first"_s, u"Ção=a"_s, u"ção=a"_s};
}

void TestEditor::sectionClick()
{
    QFETCH(int, row);
    QFETCH(QStringList, lines);

    Control<QLineEdit>("Edit1")->setText(SamplePath());
    ClickSection(row);
    QCOMPARE(Control<TListBox>("ListBox1")->ItemIndex(), row);
    QCOMPARE(Lines(), lines);
    QCOMPARE(Control<TValueListEditor>("ValueListEditor1")->model()->rowCount(), std::max<int>(1, int(lines.size())));
    QCOMPARE(ButtonStates(), u"0111"_s);
    QVERIFY(FDialogs.Errors.isEmpty());
}

// A file removed after loading: an empty grid, no message, New Key and New Section on.
void TestEditor::vanishedFile()
{
    Control<QLineEdit>("Edit1")->setText(SamplePath());
    QVERIFY(QFile::remove(SamplePath()));
    ClickSection(1);
    QVERIFY(Lines().isEmpty());
    QCOMPARE(ButtonStates(), u"0011"_s);
    QVERIFY(FDialogs.Errors.isEmpty());
}

// However many sections and keys, all are listed, in file order.
void TestEditor::everySectionAndKey()
{
    QByteArray Bytes;
    for (int I = 0; I < 20000; ++I)
        Bytes += "[S" + QByteArray::number(I) + "]\nk=" + QByteArray::number(I) + "\n";
    Bytes += "[Big]\n";
    for (int I = 0; I < 50000; ++I)
        Bytes += "key" + QByteArray::number(I) + "=" + QByteArray::number(I) + "\n";
    const QString Path = FDir->filePath(u"large.ini"_s);
    QVERIFY(writeFile(Path, Bytes));
    Control<QLineEdit>("Edit1")->setText(Path);
    QCOMPARE(Sections().size(), 20001);
    QCOMPARE(Sections().value(19999), u"S19999"_s);
    ClickSection(20000);
    QCOMPARE(Lines().size(), 50000);
    QCOMPARE(Lines().constFirst(), u"key0=0"_s);
    QCOMPARE(Lines().constLast(), u"key49999=49999"_s);
}

void TestEditor::typingPathCharacterByCharacter()
{
    const QString Path = SamplePath();
    auto *Edit = Control<QLineEdit>("Edit1");
    Edit->setFocus();
    for (const QChar C : Path) {
        QTest::keyClick(Edit, C.toLatin1());
        const bool Complete = Edit->text() == Path;
        QCOMPARE(Sections(), Complete ? SampleSections : QStringList());
        QCOMPARE(ButtonStates(), Complete ? u"0101"_s : u"0000"_s);
    }
    ClickSection(0);
    QCOMPARE(Lines().size(), 2);
    QTest::keyClick(Edit, 'x');
    QVERIFY(Sections().isEmpty());
    QVERIFY(Lines().isEmpty());
    QCOMPARE(ButtonStates(), u"0000"_s);
    QTest::keyClick(Edit, Qt::Key_Backspace);
    QCOMPARE(Sections(), SampleSections);
    QCOMPARE(Control<TListBox>("ListBox1")->ItemIndex(), -1);
    QVERIFY(FDialogs.Errors.isEmpty());
}

void TestEditor::openDialog()
{
    const QString Path = SamplePath();
    auto *Edit = Control<QLineEdit>("Edit1");
    auto *Locate = Control<QPushButton>("BitBtn1");

    // Confirmed: the path goes into the box and the file loads.
    FDialogs.OpenAnswers.push_back(Path);
    QTest::mouseClick(Locate, Qt::LeftButton);
    QCOMPARE(Edit->text(), Path);
    QCOMPARE(Sections(), SampleSections);
    QCOMPARE(FDialogs.Requests.size(), size_t(1));
    QCOMPARE(FDialogs.Requests[0].Filters, QStringList{u"Configuration Parameters (*.ini)"_s});
    QVERIFY(FDialogs.Requests[0].FileName.isEmpty());
    QCOMPARE(FDialogs.Owners.value(0), FEditor.get());

    // Cancelled: nothing changes.
    ClickSection(1);
    FDialogs.OpenAnswers.push_back(std::nullopt);
    QTest::mouseClick(Locate, Qt::LeftButton);
    QCOMPARE(FDialogs.Requests.back().FileName, Path);
    QCOMPARE(Edit->text(), Path);
    QCOMPARE(Control<TListBox>("ListBox1")->ItemIndex(), 1);
    QCOMPARE(Lines(), (QStringList{u"Width=640"_s, u"Height=480"_s}));
    QCOMPARE(ButtonStates(), u"0111"_s);

    // The same path again: no reload, though the file has changed.
    QVERIFY(writeFile(Path, "[Other]\nk=v\n"));
    FDialogs.OpenAnswers.push_back(Path);
    QTest::mouseClick(Locate, Qt::LeftButton);
    QCOMPARE(Sections(), SampleSections);
    QCOMPARE(Control<TListBox>("ListBox1")->ItemIndex(), 1);
    QCOMPARE(Lines(), (QStringList{u"Width=640"_s, u"Height=480"_s}));

    // A name that does not exist is taken as it is.
    const QString Missing = FDir->filePath(u"new.ini"_s);
    FDialogs.OpenAnswers.push_back(Missing);
    QTest::mouseClick(Locate, Qt::LeftButton);
    QCOMPARE(Edit->text(), Missing);
    QVERIFY(Sections().isEmpty());
    QCOMPARE(ButtonStates(), u"0000"_s);
    QVERIFY(FDialogs.Errors.isEmpty());
}

void TestEditor::listByMouse()
{
    const QString Path = SamplePath();
    Control<QLineEdit>("Edit1")->setText(Path);
    auto *List = Control<TListBox>("ListBox1");

    ClickSection(1);
    QCOMPARE(Lines(), (QStringList{u"Width=640"_s, u"Height=480"_s}));
    // A click on the selected item reloads it from the file.
    QByteArray Changed = Sample;
    Changed.replace("Width=640", "Width=800");
    QVERIFY(writeFile(Path, Changed));
    ClickSection(1);
    QCOMPARE(Lines(), (QStringList{u"Width=800"_s, u"Height=480"_s}));

    // A right-button press moves nothing and loads nothing.
    QTest::mousePress(List->viewport(), Qt::RightButton, {}, List->visualRect(List->model()->index(3, 0)).center());
    QTest::mouseRelease(List->viewport(), Qt::RightButton, {}, List->visualRect(List->model()->index(3, 0)).center());
    QCOMPARE(List->ItemIndex(), 1);
    QCOMPARE(Lines(), (QStringList{u"Width=800"_s, u"Height=480"_s}));

    // A press below the last item changes nothing either.
    QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, QPoint(5, List->viewport()->height() - 3));
    QCOMPARE(List->ItemIndex(), 1);
}

void TestEditor::listByKeyboard()
{
    Control<QLineEdit>("Edit1")->setText(SamplePath());
    auto *List = Control<TListBox>("ListBox1");
    List->setFocus();
    QVERIFY(Lines().isEmpty()); // the focus alone selects nothing
    QCOMPARE(List->ItemIndex(), -1);

    struct Step {
        Qt::Key Key;
        int Row;
        qsizetype LineCount;
    };
    for (const Step &S : {Step{Qt::Key_Down, 0, 2}, Step{Qt::Key_Down, 1, 2}, Step{Qt::Key_End, 4, 4},
                          Step{Qt::Key_Up, 3, 1}, Step{Qt::Key_Home, 0, 2}, Step{Qt::Key_PageDown, 4, 4},
                          Step{Qt::Key_PageUp, 0, 2}}) {
        QTest::keyClick(List, S.Key);
        QCOMPARE(List->ItemIndex(), S.Row);
        QCOMPARE(Lines().size(), S.LineCount);
        QCOMPARE(ButtonStates(), u"0111"_s);
    }
}

void TestEditor::listTypeAhead()
{
    const QString Path = FDir->filePath(u"names.ini"_s);
    QVERIFY(writeFile(Path, "[Alpha]\na=1\n[beta]\nb=1\n[Bravo]\nb=2\n[brown]\nb=3\n[Charlie]\nc=1\n"));
    Control<QLineEdit>("Edit1")->setText(Path);
    auto *List = Control<TListBox>("ListBox1");
    List->setFocus();

    QTest::keyClicks(List, u"br"_s);
    QCOMPARE(List->SelectedItem(), u"Bravo"_s);
    QCOMPARE(Lines(), QStringList{u"b=2"_s});
    QTest::keyClicks(List, u"o"_s);
    QCOMPARE(List->SelectedItem(), u"brown"_s);
    QCOMPARE(Lines(), QStringList{u"b=3"_s});

    // After a pause of 500 ms a new search starts.
    QTest::qWait(600);
    QTest::keyClicks(List, u"c"_s);
    QCOMPARE(List->SelectedItem(), u"Charlie"_s);
    QTest::qWait(600);
    QTest::keyClicks(List, u"B"_s);
    QCOMPARE(List->SelectedItem(), u"beta"_s);

    // Reaching the selected item again reloads it.
    QByteArray Changed = "[Alpha]\na=1\n[beta]\nb=changed\n";
    QVERIFY(writeFile(Path, Changed));
    QTest::qWait(600);
    QTest::keyClicks(List, u"b"_s);
    QCOMPARE(Lines(), QStringList{u"b=changed"_s});

    // No match: the selection stays.
    QTest::qWait(600);
    QTest::keyClicks(List, u"z"_s);
    QCOMPARE(List->SelectedItem(), u"beta"_s);
}

void TestEditor::layout_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("minimum") << QSize(640, 480);
    QTest::newRow("odd width") << QSize(801, 600);
    QTest::newRow("wide") << QSize(1280, 720);
    QTest::newRow("very wide") << QSize(2500, 1400);
}

void TestEditor::layout()
{
    QFETCH(QSize, size);
    Control<QLineEdit>("Edit1")->setText(SamplePath());
    ClickSection(0);
    FEditor->resize(size);
    QTRY_COMPARE(FEditor->size(), size);

    auto *Panel1 = Control<TPanel>("Panel1");
    auto *Panel2 = Control<TPanel>("Panel2");
    auto *Panel3 = Control<TPanel>("Panel3");
    QCOMPARE(Panel1->geometry(), QRect(0, 0, size.width(), 61));
    QCOMPARE(Panel3->geometry(), QRect(0, size.height() - 45, size.width(), 45));
    QCOMPARE(Panel2->geometry(), QRect(0, 61, size.width(), size.height() - 61 - 45));

    auto *Locate = Control<QPushButton>("BitBtn1");
    auto *Edit = Control<QLineEdit>("Edit1");
    QCOMPARE(Locate->geometry(), QRect(size.width() - 75 - 10, 21, 75, 25));
    QCOMPARE(Edit->geometry(), QRect(10, 25, Locate->x() - 10 - 10, 21));

    auto *List = Control<TListBox>("ListBox1");
    auto *Grid = Control<TValueListEditor>("ValueListEditor1");
    QCOMPARE(List->geometry(), QRect(1, 1, size.width() / 4, Panel2->height() - 2));
    QCOMPARE(Grid->geometry(), QRect(1 + size.width() / 4, 1, size.width() - 2 - size.width() / 4, Panel2->height() - 2));
    QCOMPARE(Grid->columnWidth(0), 150);
    QCOMPARE(Grid->columnWidth(0) + Grid->columnWidth(1), Grid->viewport()->width());

    QCOMPARE(Control<QPushButton>("BitBtn3")->geometry(), QRect(size.width() - 85, 10, 75, 25));
    QCOMPARE(Control<QPushButton>("BitBtn2")->geometry(), QRect(size.width() - 170, 10, 75, 25));
    QCOMPARE(Control<QPushButton>("BitBtn4")->geometry(), QRect(Grid->x() + 10, 10, 75, 25));
    QCOMPARE(Control<QToolButton>("SpeedButton1")->geometry(), QRect(10, 10, 25, 25));
    // New Section and About both whole and apart, left of New Key.
    const QRect NewSection = Control<QPushButton>("BitBtn5")->geometry();
    QCOMPARE(NewSection.top(), 10);
    QVERIFY(NewSection.left() >= 11);
    QVERIFY(!NewSection.intersects(Control<QToolButton>("SpeedButton1")->geometry()));
    QVERIFY(NewSection.right() < Control<QPushButton>("BitBtn4")->x());
    QVERIFY(Control<QPushButton>("BitBtn4")->geometry().right() < Control<QPushButton>("BitBtn2")->x());

    // The key column keeps a width the user gave it; the value column follows.
    Grid->horizontalHeader()->resizeSection(0, 200);
    QCOMPARE(Grid->columnWidth(0) + Grid->columnWidth(1), Grid->viewport()->width());
    FEditor->resize(size + QSize(37, 0));
    QTRY_COMPARE(FEditor->width(), size.width() + 37);
    QCOMPARE(Grid->columnWidth(0), 200);
    QCOMPARE(Grid->columnWidth(0) + Grid->columnWidth(1), Grid->viewport()->width());
    // Dragging the value column's right edge is undone.
    Grid->horizontalHeader()->resizeSection(1, 10);
    QCOMPARE(Grid->columnWidth(0) + Grid->columnWidth(1), Grid->viewport()->width());
}

void TestEditor::refusedShrink()
{
    FEditor->resize(300, 200);
    QCoreApplication::processEvents();
    QVERIFY(FEditor->frameGeometry().width() >= 640);
    QVERIFY(FEditor->frameGeometry().height() >= 480);
    // Enlarging and maximising are free.
    FEditor->resize(1500, 1000);
    QTRY_COMPARE(FEditor->size(), QSize(1500, 1000));
    FEditor->showMaximized();
    QTRY_VERIFY(FEditor->isMaximized());
}

// The real dialogs, driven through their widgets: the error box for a file that cannot
// be read, then the open dialog confirmed with a typed name.
void TestEditor::realErrorBox()
{
    kestrane::widgets::QtDialogs RealDialogs;
    const kestrane::widgets::ScopedDialogs UseReal(RealDialogs);
    const QString Locked = UnreadableFile(FDir->path());
    if (Locked.isEmpty())
        QSKIP("needs a file that cannot be read: as root, a write-only kernel attribute under /sys");
    {
        QString Title, Text;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
        int Buttons = 0;
        QWidget *Parent = nullptr;
        auto Answer = answerModal<QMessageBox>([&](QMessageBox *Box) {
            Title = Box->windowTitle();
            Text = Box->text();
            Icon = Box->icon();
            Buttons = int(Box->buttons().size());
            Parent = Box->parentWidget();
            QTest::keyClick(Box, Qt::Key_Return); // OK is the default
        });
        Control<QLineEdit>("Edit1")->setText(Locked);
        KESTRANE_VERIFY_ANSWERED(Answer);
        QCOMPARE(Parent, FEditor.get());
        QCOMPARE(Title, u"Error"_s);
        QVERIFY2(Text.startsWith(u"Unable to read "_s + Locked), qPrintable(Text));
        QCOMPARE(Icon, QMessageBox::Critical);
        QCOMPARE(Buttons, 1);
        QCOMPARE(ButtonStates(), u"0101"_s);
    }
}

void TestEditor::realOpenDialog()
{
    kestrane::widgets::QtDialogs RealDialogs;
    const kestrane::widgets::ScopedDialogs UseReal(RealDialogs);
    const QString Path = SamplePath();
    QStringList Filters;
    {
        auto Answer = answerModal<QFileDialog>([&](QFileDialog *Dialog) {
            Filters = Dialog->nameFilters();
            auto *Name = Dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
            QVERIFY(Name);
            Name->setText(Path);
            QTest::keyClick(Name, Qt::Key_Return);
        });
        QTest::mouseClick(Control<QPushButton>("BitBtn1"), Qt::LeftButton);
        KESTRANE_VERIFY_ANSWERED(Answer);
    }
    QCOMPARE(Filters, QStringList{u"Configuration Parameters (*.ini)"_s});
    QCOMPARE(Control<QLineEdit>("Edit1")->text(), Path);
    QCOMPARE(Sections(), SampleSections);

    // Cancelled: the box keeps its text.
    {
        auto Answer = answerModal<QFileDialog>([&](QFileDialog *Dialog) {
            Dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        });
        QTest::mouseClick(Control<QPushButton>("BitBtn1"), Qt::LeftButton);
        KESTRANE_VERIFY_ANSWERED(Answer);
    }
    QCOMPARE(Control<QLineEdit>("Edit1")->text(), Path);
    QCOMPARE(Sections(), SampleSections);
}

int main(int argc, char *argv[])
{
    TApplication App(argc, argv);
    App.SetTitle(u"Kestrane"_s);
    TestEditor Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_editor.moc"
