// The platform layer under the windows: the handler guard and the standard error box,
// the dialogs' filters and boxes, panel alignment, the list box and the grid.
#include "platform/base/exceptions.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/form.h"
#include "platform/widgets/listbox.h"
#include "platform/widgets/valuelisteditor.h"
#include "tests/common/modalanswer.h"
#include "tests/common/scripteddialogs.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;
using kestrane::widgets::TAlign;

using kestrane::testing::answerModal;

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void standardErrorText_data();
    void standardErrorText();
    void guardShowsEscapedFailures();
    void nameFilters_data();
    void nameFilters();
    void realErrorBoxes();
    void bringToFront();
    void alignment();
    void listBoxCodeChangesRaiseNothing();
    void listBoxMouse();
    void gridLines_data();
    void gridLines();
    void gridEditing();
    void gridValidation();
    void insertRow_data();
    void insertRow();
    void realPrompts();
};

// The rows fix the rule for the full stop. It is added only when the last character's code lies
// above the full stop's: '/' is just above '.', and '-' and the space are below it. Empty text
// stays empty, and an accented letter counts as above.
void TestWidgets::standardErrorText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << u"Disk full"_s << u"Disk full."_s;
    QTest::newRow("digit") << u"Code 7"_s << u"Code 7."_s;
    QTest::newRow("slash, above the full stop") << u"a/"_s << u"a/."_s;
    QTest::newRow("full stop") << u"Done."_s << u"Done."_s;
    QTest::newRow("space") << u"Trailing "_s << u"Trailing "_s;
    QTest::newRow("hyphen, below the full stop") << u"a-"_s << u"a-"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("accented letter") << u"Falhou ç"_s << u"Falhou ç."_s;
}

void TestWidgets::standardErrorText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::StandardErrorText(message), shown);
}

// A failure that escapes a handler reaches the standard error box, and the event
// loop goes on.
void TestWidgets::guardShowsEscapedFailures()
{
    // While useDialogs lives, the error box text is recorded in dialogs.exceptions, which the
    // comparisons below read, instead of a box being shown.
    kestrane::testing::ScriptedDialogs dialogs;
    const kestrane::widgets::ScopedDialogs useDialogs(dialogs);

    QPushButton button;
    int runs = 0;
    // The first click throws the program's own exception type and the second a std::runtime_error.
    // runs reaching 2 shows the button still works after an escaped failure.
    QObject::connect(&button, &QPushButton::clicked, &button, kestrane::widgets::safeHandler([&] {
        ++runs;
        if (runs == 1)
            throw EIniFileException(u"Unable to write to x.ini"_s);
        throw std::runtime_error("out of luck");
    }));
    button.click();
    button.click();
    QCOMPARE(runs, 2);
    // Each message carries the "Kestrane" title set in main, then ": ", then the full stop from
    // StandardErrorText.
    QCOMPARE(dialogs.exceptions, (QStringList{u"Kestrane: Unable to write to x.ini."_s, u"Kestrane: out of luck."_s}));

    // A Qt event bridge guarded the same way.
    kestrane::widgets::runSafely([] { throw Exception(u"bridge"_s); });
    QCOMPARE(dialogs.exceptions.last(), u"Kestrane: bridge."_s);
}

void TestWidgets::nameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("qt");
    QTest::newRow("pattern in description")
        << u"Configuration Parameters (*.ini)|*.INI"_s << QStringList{u"Configuration Parameters (*.ini)"_s};
    QTest::newRow("bare description") << u"Settings|*.INI"_s << QStringList{u"Settings (*.INI)"_s};
    QTest::newRow("two types, two masks")
        << u"Ini|*.ini;*.cfg|All|*"_s << QStringList{u"Ini (*.ini *.cfg)"_s, u"All (*)"_s};
    QTest::newRow("empty") << QString() << QStringList();
}

void TestWidgets::nameFilters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, qt);
    QCOMPARE(kestrane::widgets::qtNameFilters(filter), qt);
}

// Qt's own boxes, read through their widgets: the error box keeps the message as it is;
// the standard error box takes the title as caption and appends the full stop.
void TestWidgets::realErrorBoxes()
{
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        bool okDefault = false;
        QWidget *parent = nullptr;
    } s;
    // Must be called before the call that opens the box. The returned answer is then checked with
    // KESTRANE_VERIFY_ANSWERED after that call returns.
    const auto read = [&] {
        return answerModal<QMessageBox>([&s](QMessageBox *Box) {
            // The button list and okDefault are reset here, so nothing from an earlier box carries
            // over.
            s = {Box->windowTitle(), Box->text(), Box->icon(), {}, false, Box->parentWidget()};
            for (QAbstractButton *b : Box->buttons())
                s.buttons.append(b->text());
            s.okDefault = Box->defaultButton() == Box->button(QMessageBox::Ok);
            QTest::keyClick(Box, Qt::Key_Return);
        });
    };

    {
        auto answer = read();
        kestrane::widgets::dialogs().showError(&owner, u"Unable to read a.ini: Permission denied"_s, 0);
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    // showError uses the caption "Error" and its text unchanged, with no title prefix and no added
    // full stop.
    QCOMPARE(s.title, u"Error"_s);
    QCOMPARE(s.text, u"Unable to read a.ini: Permission denied"_s);
    QCOMPARE(s.icon, QMessageBox::Critical);
    QCOMPARE(s.buttons, QStringList{u"OK"_s});
    QVERIFY(s.okDefault);
    QCOMPARE(s.parent, &owner);

    {
        auto answer = read();
        kestrane::widgets::runSafely([] { throw Exception(u"Escaped"_s); });
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    // runSafely's box takes the application title as its caption instead, and appends the full
    // stop.
    QCOMPARE(s.title, u"Kestrane"_s);
    QCOMPARE(s.text, u"Escaped."_s);
    QCOMPARE(s.icon, QMessageBox::Critical);
}

// A later start's request: the main form comes back from minimised and is activated,
// or the dialog open in front of it is.
void TestWidgets::bringToFront()
{
    // The first form created becomes MainForm, which is what BringToFront restores from minimised.
    QWidget *main = Application()->CreateForm<QWidget>();
    QCOMPARE(Application()->MainForm(), main);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    main->showMinimized();
    QTRY_VERIFY(main->isMinimized());
    Application()->BringToFront();
    QTRY_VERIFY(!main->isMinimized());
    QTRY_VERIFY(main->isActiveWindow());

    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    // With a modal box open over main, BringToFront must activate the box, not main. The handler
    // first hands the focus to another window, so the check cannot pass just because the box
    // already had it.
    auto answer = answerModal<QMessageBox>([&](QMessageBox *Box) {
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        Application()->BringToFront();
        QTRY_VERIFY(Box->isActiveWindow());
        QTest::keyClick(Box, Qt::Key_Return);
    });
    // information blocks until the armed handler presses Return.
    QMessageBox::information(main, u"t"_s, u"in front"_s);
    KESTRANE_VERIFY_ANSWERED(answer);
}

void TestWidgets::alignment()
{
    TForm form;
    auto *top = new TPanel(&form);
    top->resize(10, 61);
    kestrane::widgets::SetAlign(top, TAlign::alTop);
    auto *client = new TPanel(&form);
    kestrane::widgets::SetAlign(client, TAlign::alClient);
    auto *bottom = new TPanel(&form);
    bottom->resize(10, 45);
    kestrane::widgets::SetAlign(bottom, TAlign::alBottom);
    auto *left = new QWidget(client);
    left->resize(100, 5);
    kestrane::widgets::SetAlign(left, TAlign::alLeft);
    auto *fill = new QWidget(client);
    kestrane::widgets::SetAlign(fill, TAlign::alClient);
    auto *free = new QWidget(bottom);
    free->setGeometry(10, 10, 75, 25);

    // Worked numbers: bottom sits at 500 − 45 = 455, and client fills 61..455, so it is 394 high.
    // Inside the client's one-pixel bevel, left is 392 high at x 1, and fill starts at 101 with
    // width 700 − 2 − 100 = 598.
    form.resize(700, 500);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(top->geometry(), QRect(0, 0, 700, 61));
    QCOMPARE(bottom->geometry(), QRect(0, 455, 700, 45));
    QCOMPARE(client->geometry(), QRect(0, 61, 700, 394));
    // One pixel of bevel inside the panel.
    QCOMPARE(left->geometry(), QRect(1, 1, 100, 392));
    QCOMPARE(fill->geometry(), QRect(101, 1, 598, 392));
    QCOMPARE(free->geometry(), QRect(10, 10, 75, 25));

    // Widening left to 175 moves fill to x 176, with width 698 − 175 = 523.
    kestrane::widgets::SetWidth(left, 175);
    QCOMPARE(fill->geometry(), QRect(176, 1, 523, 392));

    QSignalSpy resized(&form, &TForm::Resize);
    form.resize(900, 600);
    QTRY_COMPARE(resized.count(), 1);
    // At 900x600 the client is 600 − 61 − 45 = 494 high, so fill is 492 high and 898 − 175 = 723
    // wide.
    QCOMPARE(fill->geometry(), QRect(176, 1, 723, 492));

    // Limits on the outer size.
    form.SetConstraints(640, 480);
    form.resize(10, 10);
    QCoreApplication::processEvents();
    // expandedTo leaves the size unchanged only when it is already at least 640x480, so this
    // passes only if the constraint stopped the 10x10 resize.
    QCOMPARE(form.frameGeometry().size().expandedTo(QSize(640, 480)), form.frameGeometry().size());
}

void TestWidgets::listBoxCodeChangesRaiseNothing()
{
    TListBox list(nullptr);
    QSignalSpy clicks(&list, &TListBox::Click);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Every change in this test is made in code: SetItems, SetItemIndex, Add, DeleteSelected,
    // Clear and the focus change. The zero Click count at the end covers all of them.
    list.SetItems({u"a"_s, u"B"_s, u"c"_s});
    list.setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(list.ItemIndex(), -1); // focus selects nothing
    list.SetItemIndex(1);
    QCOMPARE(list.SelectedItem(), u"B"_s);
    list.Add(u"d"_s);
    QCOMPARE(list.ItemIndex(), 1);
    // IndexOf ignores case, so "b" finds "B" at 1.
    QCOMPARE(list.IndexOf(u"b"_s), 1);
    QCOMPARE(list.IndexOf(u"x"_s), -1);
    list.DeleteSelected();
    QCOMPARE(list.Items(), (QStringList{u"a"_s, u"c"_s, u"d"_s}));
    // DeleteSelected removes "B" and leaves nothing selected.
    QCOMPARE(list.ItemIndex(), -1);
    list.SetItemIndex(0);
    list.Clear();
    QCOMPARE(list.Count(), 0);
    QCOMPARE(clicks.count(), 0);
    // Keys on an empty list raise nothing.
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClicks(&list, u"a"_s);
    QCOMPARE(clicks.count(), 0);
}

void TestWidgets::listBoxMouse()
{
    TListBox list(nullptr);
    list.resize(200, 200);
    list.SetItems({u"a"_s, u"b"_s, u"c"_s});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QStringList events;
    connect(&list, &TListBox::Click, this, [&] { events.append(u"click %1"_s.arg(list.ItemIndex())); });
    connect(&list, &TListBox::MouseDown, this, [&](Qt::MouseButton Button, Qt::KeyboardModifiers, int, int Y) {
        events.append(u"down %1 %2"_s.arg(Button == Qt::RightButton ? u"right"_s : u"left"_s).arg(Y));
    });
    const QPoint second = list.visualRect(list.model()->index(1, 0)).center();
    const QPoint third = list.visualRect(list.model()->index(2, 0)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, third);
    // A left click raises Click before MouseDown. Clicking the already current row raises Click
    // again. A right click raises only MouseDown and does not move the selection, so ItemIndex
    // stays 1.
    QCOMPARE(events,
             (QStringList{u"click 1"_s, u"down left %1"_s.arg(second.y()), u"click 1"_s,
                          u"down left %1"_s.arg(second.y()), u"down right %1"_s.arg(third.y())}));
    QCOMPARE(list.ItemIndex(), 1);
}

void TestWidgets::gridLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("cells");
    // Cells are read row by row, key then value. With no lines the grid still shows one empty row.
    QTest::newRow("none: one empty row") << QStringList() << QStringList{u""_s, u""_s};
    QTest::newRow("pairs") << QStringList{u"a=1"_s, u"b=2"_s} << QStringList{u"a"_s, u"1"_s, u"b"_s, u"2"_s};
    // A line is split at its first '=' only.
    QTest::newRow("equals in value") << QStringList{u"a=b=c"_s} << QStringList{u"a"_s, u"b=c"_s};
    QTest::newRow("empty key and value") << QStringList{u"="_s} << QStringList{u""_s, u""_s};
    QTest::newRow("no equals") << QStringList{u"bare"_s} << QStringList{u"bare"_s, u""_s};
}

void TestWidgets::gridLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, cells);
    TValueListEditor grid(nullptr);
    grid.SetStrings(lines);
    QStringList shown;
    for (int row = 0; row < grid.model()->rowCount(); ++row)
        for (int column = 0; column < 2; ++column)
            shown.append(grid.model()->index(row, column).data().toString());
    QCOMPARE(shown, cells);
    // Strings must return exactly the lines loaded. So the empty case's placeholder row adds no
    // line, "=" comes back as "=", and "bare" comes back without an '='.
    QCOMPARE(grid.Strings(), lines);
    QVERIFY(!(grid.model()->flags(grid.model()->index(0, 0)) & Qt::ItemIsSelectable));
}

namespace {

// A grid in a window with a control before and after it.
struct GridWindow {
    QWidget window;
    QLineEdit *before = new QLineEdit(&window);
    TValueListEditor *grid = new TValueListEditor(&window);
    QLineEdit *after = new QLineEdit(&window);
    // Filled from Validate as "Col,Row Key=Value", for example "1,2 b=5".
    QStringList validated; // "row key=value" per event

    GridWindow()
    {
        before->setGeometry(0, 0, 100, 20);
        grid->setGeometry(0, 30, 400, 200);
        after->setGeometry(0, 240, 100, 20);
        // The tab order before → grid → after is what gridEditing walks with Tab and Backtab.
        QWidget::setTabOrder(before, grid);
        QWidget::setTabOrder(grid, after);
        QObject::connect(grid, &TValueListEditor::Validate, &window,
                         [this](int Col, int Row, const QString &Key, const QString &Value) {
                             validated.append(u"%1,%2 %3=%4"_s.arg(Col).arg(Row).arg(Key, Value));
                         });
        window.resize(400, 270);
        window.show();
        window.activateWindow();
    }
    // The centre of a cell in viewport coordinates, which is where the mouse clicks land.
    [[nodiscard]] QPoint cell(int Row, int Column) const
    {
        return grid->visualRect(grid->model()->index(Row, Column)).center();
    }
    [[nodiscard]] QLineEdit *editor() const { return grid->InplaceEditor(); }
};

} // namespace

// Values are edited in the one cell editor, line by line as typed; keys never; no key
// adds or removes a row; Escape puts back the loaded text; Tab leaves the grid.
void TestWidgets::gridEditing()
{
    GridWindow w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.grid->SetStrings({u"a=1"_s, u"b=2"_s, u"c=x=y"_s});
    w.before->setFocus();
    // Tabbing in puts the focus in the editor on row 0 with the whole value selected, so the typed
    // "9" replaces it and gives "a=9".
    QTest::keyClick(w.before, Qt::Key_Tab);
    QVERIFY(w.editor()->hasFocus());
    QCOMPARE(w.grid->Row(), 0);
    QCOMPARE(w.editor()->selectedText(), u"1"_s);
    QTest::keyClicks(w.editor(), u"9"_s);
    QCOMPARE(w.grid->Strings().value(0), u"a=9"_s);
    QTest::keyClicks(w.editor(), u"8"_s);
    QCOMPARE(w.grid->Strings().value(0), u"a=98"_s);
    // Escape puts back the "1" loaded when the editor reached this row, undoing both keystrokes at
    // once.
    QTest::keyClick(w.editor(), Qt::Key_Escape);
    QCOMPARE(w.grid->Strings().value(0), u"a=1"_s);
    QCOMPARE(w.editor()->text(), u"1"_s);

    // Rows: the keys move, nothing adds or removes a row.
    QTest::keyClick(w.editor(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(w.grid->Row(), 2);
    // The value reads "x=y" because the line "c=x=y" is split at its first '='.
    QCOMPARE(w.editor()->text(), u"x=y"_s);
    // Down on the last row, Insert, Ctrl+Delete and Return must leave the three lines and row 2
    // unchanged.
    for (const auto &[Key, Modifiers] : {std::pair{Qt::Key_Down, Qt::NoModifier},
                                         {Qt::Key_Insert, Qt::NoModifier},
                                         {Qt::Key_Delete, Qt::ControlModifier},
                                         {Qt::Key_Return, Qt::NoModifier}})
        QTest::keyClick(w.editor(), Key, Modifiers);
    QCOMPARE(w.grid->Strings(), (QStringList{u"a=1"_s, u"b=2"_s, u"c=x=y"_s}));
    QCOMPARE(w.grid->Row(), 2);
    QTest::keyClick(w.editor(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(w.grid->Row(), 0);
    QTest::keyClick(w.editor(), Qt::Key_PageDown);
    QCOMPARE(w.grid->Row(), 2);

    // A click on a key cell makes its row current, the editor on its value.
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, w.cell(0, 0));
    QCOMPARE(w.grid->Row(), 0);
    QCOMPARE(w.editor()->text(), u"1"_s);
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, w.cell(1, 1));
    QCOMPARE(w.grid->Row(), 1);
    QCOMPARE(w.editor()->geometry(), w.grid->visualRect(w.grid->model()->index(1, 1)));
    QVERIFY(!(w.grid->model()->flags(w.grid->model()->index(1, 0)) & Qt::ItemIsEditable));

    // Tab leaves the grid for the next control rather than moving between cells.
    QTest::keyClick(w.editor(), Qt::Key_Tab);
    QVERIFY(w.after->hasFocus());
    QTest::keyClick(w.after, Qt::Key_Backtab);
    QVERIFY(w.editor()->hasFocus());
    QTest::keyClick(w.editor(), Qt::Key_Backtab);
    QVERIFY(w.before->hasFocus());
    QVERIFY(w.validated.isEmpty()); // nothing was changed and kept
}

// Raised only after a user change since the editor was loaded, at each move, press
// and focus change, with the current row's line; changes made in code raise nothing.
void TestWidgets::gridValidation()
{
    GridWindow w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.grid->SetStrings({u"a=1"_s, u"b=2"_s});
    w.grid->setFocus();
    // Moving with nothing changed raises nothing.
    QTest::keyClick(w.editor(), Qt::Key_Down);
    QVERIFY(w.validated.isEmpty());
    QTest::keyClicks(w.editor(), u"5"_s);
    // A click on the current row's key and a press on the title row, both with the
    // change still there.
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, w.cell(1, 0));
    QTest::mouseClick(w.grid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTest::keyClick(w.editor(), Qt::Key_Up);
    // The click on the key cell, the press on the title row and the Up move each raise one event,
    // all carrying the changed second line. Its row reads 2 here, while Row() gave 0 for the first
    // line, so the event's row is one above Row().
    QCOMPARE(w.validated, (QStringList{u"1,2 b=5"_s, u"1,2 b=5"_s, u"1,2 b=5"_s}));
    // Loaded again by the move: no more events.
    QTest::keyClick(w.editor(), Qt::Key_Tab);
    QCOMPARE(w.validated.size(), 3);

    w.grid->setFocus();
    // The typed "7" is a user change. The InsertRow and SetStrings that follow are code changes,
    // and after them Tab raises nothing, so the count stays 3.
    QTest::keyClicks(w.editor(), u"7"_s);
    w.grid->InsertRow(u"c"_s, QString(), true);
    w.grid->SetStrings({u"x=1"_s});
    QTest::keyClick(w.editor(), Qt::Key_Tab);
    QCOMPARE(w.validated.size(), 3);
}

void TestWidgets::insertRow_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("no lines: the empty row becomes the line") << QStringList() << 0 << QStringList{u"k="_s};
    QTest::newRow("appended, current cell stays")
        << QStringList{u"a=1"_s, u"b=2"_s} << 0 << QStringList{u"a=1"_s, u"b=2"_s, u"k="_s};
    // A current line with both key and value empty is filled in place instead of appending. "=v"
    // has a value, so the next row appends instead.
    QTest::newRow("empty current line filled in place")
        << QStringList{u"a=1"_s, u"="_s, u"b=2"_s} << 1 << QStringList{u"a=1"_s, u"k="_s, u"b=2"_s};
    QTest::newRow("empty key only: appended") << QStringList{u"=v"_s} << 0 << QStringList{u"=v"_s, u"k="_s};
}

void TestWidgets::insertRow()
{
    QFETCH(QStringList, lines);
    QFETCH(int, current);
    QFETCH(QStringList, after);
    GridWindow w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.grid->SetStrings(lines);
    w.grid->setFocus();
    for (int i = 0; i < current; ++i)
        QTest::keyClick(w.editor(), Qt::Key_Down);
    // The scroll position is taken before the insert, to show that InsertRow neither scrolls nor
    // moves the current row.
    const int scrolled = w.grid->verticalScrollBar()->value();
    w.grid->InsertRow(u"k"_s, QString(), true);
    QCOMPARE(w.grid->Strings(), after);
    QCOMPARE(w.grid->Row(), current);
    QCOMPARE(w.grid->verticalScrollBar()->value(), scrolled);
    // The row count equals the line count. With no lines loaded, the placeholder row became the
    // new line instead of a second row being added.
    QCOMPARE(w.grid->model()->rowCount(), after.size());
    QVERIFY(w.validated.isEmpty());
}

// Qt's own prompts, read and answered through their widgets.
void TestWidgets::realPrompts()
{
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    // The prompt's answer; a prompt Act did not answer fails the test.
    const auto input = [&](const std::function<void(QInputDialog *)> &Act, QString &Value) {
        auto answer = answerModal<QInputDialog>(Act);
        const bool ok =
            kestrane::widgets::dialogs().inputQuery(&owner, u"Enter the name of new key"_s, u"Key"_s, Value);
        return answer.answered() && ok;
    };

    // 300 characters typed, then pasted: 255 are kept; OK by Enter.
    QString seen;
    QString value;
    QVERIFY(input(
        [&](QInputDialog *Dialog) {
            auto *Edit = Dialog->findChild<QLineEdit *>();
            seen = Dialog->windowTitle() + u"|"_s + Dialog->labelText() + u"|"_s + Edit->text() + u"|"_s
                + (Dialog->parentWidget() == &owner ? u"owned"_s : u"free"_s);
            QTest::keyClicks(Edit, QString(300, u'a'));
            QTest::keyClick(Edit, Qt::Key_Return);
        },
        value));
    QCOMPARE(seen, u"Enter the name of new key|Key||owned"_s);
    // 300 characters typed, 255 kept: the editor's length limit.
    QCOMPARE(value, QString(255, u'a'));

    value.clear();
    // The clipboard holds 303 characters with a line break, and the paste is cut to 255 with the
    // break still in it.
    QGuiApplication::clipboard()->setText(u"x\ny"_s + QString(300, u'b'));
    QVERIFY(input(
        [&](QInputDialog *Dialog) {
            QTest::keyClick(Dialog->findChild<QLineEdit *>(), Qt::Key_V, Qt::ControlModifier);
            QTest::keyClick(Dialog->findChild<QLineEdit *>(), Qt::Key_Return);
        },
        value));
    QCOMPARE(value.size(), 255);
    QVERIFY(value.startsWith(u"x\ny"_s)); // the line break is kept for the caller to refuse

    // Escape: false, the value untouched.
    value = u"kept"_s;
    // The Escape case must return false and leave value as it was, even though text was typed
    // first.
    QVERIFY(!input(
        [&](QInputDialog *Dialog) {
            QTest::keyClicks(Dialog->findChild<QLineEdit *>(), u"typed"_s);
            QTest::keyClick(Dialog, Qt::Key_Escape);
        },
        value));
    QCOMPARE(value, u"kept"_s);

    // The confirmation box: Yes is the default; No and Escape say no.
    struct Answer {
        bool byEscape;
        QMessageBox::StandardButton button;
        bool yes;
    };
    // Return takes the default Yes and gives true; clicking No and pressing Escape both give
    // false.
    for (const Answer &a : {Answer{false, QMessageBox::NoButton, true}, Answer{false, QMessageBox::No, false},
                            Answer{true, QMessageBox::NoButton, false}}) {
        QStringList box;
        auto answer = answerModal<QMessageBox>([&](QMessageBox *M) {
            box = {M->windowTitle(),
                   M->text(),
                   M->button(QMessageBox::Yes)->text(),
                   M->button(QMessageBox::No)->text(),
                   M->defaultButton() == M->button(QMessageBox::Yes) ? u"Yes default"_s : u"?"_s,
                   M->icon() == QMessageBox::Question ? u"question"_s : u"?"_s,
                   M->parentWidget() == &owner ? u"owned"_s : u"free"_s};
            if (a.byEscape)
                QTest::keyClick(M, Qt::Key_Escape);
            else if (a.button == QMessageBox::NoButton)
                QTest::keyClick(M, Qt::Key_Return);
            else
                M->button(a.button)->click();
        });
        const bool yes = kestrane::widgets::dialogs().confirm(&owner, u"Delete this section?"_s);
        KESTRANE_VERIFY_ANSWERED(answer);
        QCOMPARE(yes, a.yes);
        // The title, text, button labels, default button, icon and owner must read the same for
        // all three answers.
        QCOMPARE(box,
                 (QStringList{u"Confirm"_s, u"Delete this section?"_s, u"&Yes"_s, u"&No"_s, u"Yes default"_s,
                              u"question"_s, u"owned"_s}));
    }
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    // SetTitle supplies the "Kestrane" caption and prefix that guardShowsEscapedFailures and
    // realErrorBoxes expect.
    app.SetTitle(u"Kestrane"_s);
    TestWidgets test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_widgets.moc"
