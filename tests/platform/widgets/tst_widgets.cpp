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
    kestrane::testing::ScriptedDialogs Dialogs;
    const kestrane::widgets::ScopedDialogs UseDialogs(Dialogs);

    QPushButton Button;
    int Runs = 0;
    QObject::connect(&Button, &QPushButton::clicked, &Button, kestrane::widgets::safeHandler([&] {
                         ++Runs;
                         if (Runs == 1)
                             throw EIniFileException(u"Unable to write to x.ini"_s);
                         throw std::runtime_error("out of luck");
                     }));
    Button.click();
    Button.click();
    QCOMPARE(Runs, 2);
    QCOMPARE(Dialogs.Exceptions,
             (QStringList{u"Kestrane: Unable to write to x.ini."_s, u"Kestrane: out of luck."_s}));

    // A Qt event bridge guarded the same way.
    kestrane::widgets::runSafely([] { throw Exception(u"bridge"_s); });
    QCOMPARE(Dialogs.Exceptions.last(), u"Kestrane: bridge."_s);
}

void TestWidgets::nameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("qt");
    QTest::newRow("pattern in description") << u"Configuration Parameters (*.ini)|*.INI"_s
                                            << QStringList{u"Configuration Parameters (*.ini)"_s};
    QTest::newRow("bare description") << u"Settings|*.INI"_s << QStringList{u"Settings (*.INI)"_s};
    QTest::newRow("two types, two masks") << u"Ini|*.ini;*.cfg|All|*"_s
                                          << QStringList{u"Ini (*.ini *.cfg)"_s, u"All (*)"_s};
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
    QWidget Owner;
    Owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Owner));

    struct Seen {
        QString Title, Text;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
        QStringList Buttons;
        bool OkDefault = false;
        QWidget *Parent = nullptr;
    } S;
    const auto Read = [&] {
        return answerModal<QMessageBox>([&S](QMessageBox *Box) {
        S = {Box->windowTitle(), Box->text(), Box->icon(), {}, false, Box->parentWidget()};
        for (QAbstractButton *B : Box->buttons())
            S.Buttons.append(B->text());
        S.OkDefault = Box->defaultButton() == Box->button(QMessageBox::Ok);
        QTest::keyClick(Box, Qt::Key_Return);
        });
    };

    {
        auto Answer = Read();
        kestrane::widgets::dialogs().showError(&Owner, u"Unable to read a.ini: Permission denied"_s, 0);
        KESTRANE_VERIFY_ANSWERED(Answer);
    }
    QCOMPARE(S.Title, u"Error"_s);
    QCOMPARE(S.Text, u"Unable to read a.ini: Permission denied"_s);
    QCOMPARE(S.Icon, QMessageBox::Critical);
    QCOMPARE(S.Buttons, QStringList{u"OK"_s});
    QVERIFY(S.OkDefault);
    QCOMPARE(S.Parent, &Owner);

    {
        auto Answer = Read();
        kestrane::widgets::runSafely([] { throw Exception(u"Escaped"_s); });
        KESTRANE_VERIFY_ANSWERED(Answer);
    }
    QCOMPARE(S.Title, u"Kestrane"_s);
    QCOMPARE(S.Text, u"Escaped."_s);
    QCOMPARE(S.Icon, QMessageBox::Critical);
}

// A later start's request: the main form comes back from minimised and is activated,
// or the dialog open in front of it is.
void TestWidgets::bringToFront()
{
    QWidget *Main = Application()->CreateForm<QWidget>();
    QCOMPARE(Application()->MainForm(), Main);
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    Main->showMinimized();
    QTRY_VERIFY(Main->isMinimized());
    Application()->BringToFront();
    QTRY_VERIFY(!Main->isMinimized());
    QTRY_VERIFY(Main->isActiveWindow());

    QWidget Other;
    Other.show();
    Other.activateWindow();
    QTRY_VERIFY(Other.isActiveWindow());
    auto Answer = answerModal<QMessageBox>([&](QMessageBox *Box) {
        Other.activateWindow();
        QTRY_VERIFY(Other.isActiveWindow());
        Application()->BringToFront();
        QTRY_VERIFY(Box->isActiveWindow());
        QTest::keyClick(Box, Qt::Key_Return);
    });
    QMessageBox::information(Main, u"t"_s, u"in front"_s);
    KESTRANE_VERIFY_ANSWERED(Answer);
}

void TestWidgets::alignment()
{
    TForm Form;
    auto *Top = new TPanel(&Form);
    Top->resize(10, 61);
    kestrane::widgets::SetAlign(Top, TAlign::alTop);
    auto *Client = new TPanel(&Form);
    kestrane::widgets::SetAlign(Client, TAlign::alClient);
    auto *Bottom = new TPanel(&Form);
    Bottom->resize(10, 45);
    kestrane::widgets::SetAlign(Bottom, TAlign::alBottom);
    auto *Left = new QWidget(Client);
    Left->resize(100, 5);
    kestrane::widgets::SetAlign(Left, TAlign::alLeft);
    auto *Fill = new QWidget(Client);
    kestrane::widgets::SetAlign(Fill, TAlign::alClient);
    auto *Free = new QWidget(Bottom);
    Free->setGeometry(10, 10, 75, 25);

    Form.resize(700, 500);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    QCOMPARE(Top->geometry(), QRect(0, 0, 700, 61));
    QCOMPARE(Bottom->geometry(), QRect(0, 455, 700, 45));
    QCOMPARE(Client->geometry(), QRect(0, 61, 700, 394));
    // One pixel of bevel inside the panel.
    QCOMPARE(Left->geometry(), QRect(1, 1, 100, 392));
    QCOMPARE(Fill->geometry(), QRect(101, 1, 598, 392));
    QCOMPARE(Free->geometry(), QRect(10, 10, 75, 25));

    kestrane::widgets::SetWidth(Left, 175);
    QCOMPARE(Fill->geometry(), QRect(176, 1, 523, 392));

    QSignalSpy Resized(&Form, &TForm::Resize);
    Form.resize(900, 600);
    QTRY_COMPARE(Resized.count(), 1);
    QCOMPARE(Fill->geometry(), QRect(176, 1, 723, 492));

    // Limits on the outer size.
    Form.SetConstraints(640, 480);
    Form.resize(10, 10);
    QCoreApplication::processEvents();
    QCOMPARE(Form.frameGeometry().size().expandedTo(QSize(640, 480)), Form.frameGeometry().size());
}

void TestWidgets::listBoxCodeChangesRaiseNothing()
{
    TListBox List(nullptr);
    QSignalSpy Clicks(&List, &TListBox::Click);
    List.show();
    QVERIFY(QTest::qWaitForWindowExposed(&List));
    List.SetItems({u"a"_s, u"B"_s, u"c"_s});
    List.setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(List.ItemIndex(), -1); // focus selects nothing
    List.SetItemIndex(1);
    QCOMPARE(List.SelectedItem(), u"B"_s);
    List.Add(u"d"_s);
    QCOMPARE(List.ItemIndex(), 1);
    QCOMPARE(List.IndexOf(u"b"_s), 1);
    QCOMPARE(List.IndexOf(u"x"_s), -1);
    List.DeleteSelected();
    QCOMPARE(List.Items(), (QStringList{u"a"_s, u"c"_s, u"d"_s}));
    QCOMPARE(List.ItemIndex(), -1);
    List.SetItemIndex(0);
    List.Clear();
    QCOMPARE(List.Count(), 0);
    QCOMPARE(Clicks.count(), 0);
    // Keys on an empty list raise nothing.
    QTest::keyClick(&List, Qt::Key_Down);
    QTest::keyClicks(&List, u"a"_s);
    QCOMPARE(Clicks.count(), 0);
}

void TestWidgets::listBoxMouse()
{
    TListBox List(nullptr);
    List.resize(200, 200);
    List.SetItems({u"a"_s, u"b"_s, u"c"_s});
    List.show();
    QVERIFY(QTest::qWaitForWindowExposed(&List));
    QStringList Events;
    connect(&List, &TListBox::Click, this, [&] { Events.append(u"click %1"_s.arg(List.ItemIndex())); });
    connect(&List, &TListBox::MouseDown, this, [&](Qt::MouseButton Button, Qt::KeyboardModifiers, int, int Y) {
        Events.append(u"down %1 %2"_s.arg(Button == Qt::RightButton ? u"right"_s : u"left"_s).arg(Y));
    });
    const QPoint Second = List.visualRect(List.model()->index(1, 0)).center();
    const QPoint Third = List.visualRect(List.model()->index(2, 0)).center();
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, Second);
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, Second);
    QTest::mouseClick(List.viewport(), Qt::RightButton, {}, Third);
    QCOMPARE(Events, (QStringList{u"click 1"_s, u"down left %1"_s.arg(Second.y()), u"click 1"_s,
                                  u"down left %1"_s.arg(Second.y()), u"down right %1"_s.arg(Third.y())}));
    QCOMPARE(List.ItemIndex(), 1);
}

void TestWidgets::gridLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("none: one empty row") << QStringList() << QStringList{u""_s, u""_s};
    QTest::newRow("pairs") << QStringList{u"a=1"_s, u"b=2"_s} << QStringList{u"a"_s, u"1"_s, u"b"_s, u"2"_s};
    QTest::newRow("equals in value") << QStringList{u"a=b=c"_s} << QStringList{u"a"_s, u"b=c"_s};
    QTest::newRow("empty key and value") << QStringList{u"="_s} << QStringList{u""_s, u""_s};
    QTest::newRow("no equals") << QStringList{u"bare"_s} << QStringList{u"bare"_s, u""_s};
}

void TestWidgets::gridLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, cells);
    TValueListEditor Grid(nullptr);
    Grid.SetStrings(lines);
    QStringList Shown;
    for (int Row = 0; Row < Grid.model()->rowCount(); ++Row)
        for (int Column = 0; Column < 2; ++Column)
            Shown.append(Grid.model()->index(Row, Column).data().toString());
    QCOMPARE(Shown, cells);
    QCOMPARE(Grid.Strings(), lines);
    QVERIFY(!(Grid.model()->flags(Grid.model()->index(0, 0)) & Qt::ItemIsSelectable));
}

namespace {

// A grid in a window with a control before and after it.
struct GridWindow {
    QWidget Window;
    QLineEdit *Before = new QLineEdit(&Window);
    TValueListEditor *Grid = new TValueListEditor(&Window);
    QLineEdit *After = new QLineEdit(&Window);
    QStringList Validated; // "row key=value" per event

    GridWindow()
    {
        Before->setGeometry(0, 0, 100, 20);
        Grid->setGeometry(0, 30, 400, 200);
        After->setGeometry(0, 240, 100, 20);
        QWidget::setTabOrder(Before, Grid);
        QWidget::setTabOrder(Grid, After);
        QObject::connect(Grid, &TValueListEditor::Validate, &Window,
                         [this](int Col, int Row, const QString &Key, const QString &Value) {
                             Validated.append(u"%1,%2 %3=%4"_s.arg(Col).arg(Row).arg(Key, Value));
                         });
        Window.resize(400, 270);
        Window.show();
        Window.activateWindow();
    }
    [[nodiscard]] QPoint Cell(int Row, int Column) const
    {
        return Grid->visualRect(Grid->model()->index(Row, Column)).center();
    }
    [[nodiscard]] QLineEdit *Editor() const { return Grid->InplaceEditor(); }
};

} // namespace

// Values are edited in the one cell editor, line by line as typed; keys never; no key
// adds or removes a row; Escape puts back the loaded text; Tab leaves the grid.
void TestWidgets::gridEditing()
{
    GridWindow W;
    QVERIFY(QTest::qWaitForWindowActive(&W.Window));
    W.Grid->SetStrings({u"a=1"_s, u"b=2"_s, u"c=x=y"_s});
    W.Before->setFocus();
    QTest::keyClick(W.Before, Qt::Key_Tab);
    QVERIFY(W.Editor()->hasFocus());
    QCOMPARE(W.Grid->Row(), 0);
    QCOMPARE(W.Editor()->selectedText(), u"1"_s);
    QTest::keyClicks(W.Editor(), u"9"_s);
    QCOMPARE(W.Grid->Strings().value(0), u"a=9"_s);
    QTest::keyClicks(W.Editor(), u"8"_s);
    QCOMPARE(W.Grid->Strings().value(0), u"a=98"_s);
    QTest::keyClick(W.Editor(), Qt::Key_Escape);
    QCOMPARE(W.Grid->Strings().value(0), u"a=1"_s);
    QCOMPARE(W.Editor()->text(), u"1"_s);

    // Rows: the keys move, nothing adds or removes a row.
    QTest::keyClick(W.Editor(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(W.Grid->Row(), 2);
    QCOMPARE(W.Editor()->text(), u"x=y"_s);
    for (const auto &[Key, Modifiers] : {std::pair{Qt::Key_Down, Qt::NoModifier}, {Qt::Key_Insert, Qt::NoModifier},
                                         {Qt::Key_Delete, Qt::ControlModifier}, {Qt::Key_Return, Qt::NoModifier}})
        QTest::keyClick(W.Editor(), Key, Modifiers);
    QCOMPARE(W.Grid->Strings(), (QStringList{u"a=1"_s, u"b=2"_s, u"c=x=y"_s}));
    QCOMPARE(W.Grid->Row(), 2);
    QTest::keyClick(W.Editor(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(W.Grid->Row(), 0);
    QTest::keyClick(W.Editor(), Qt::Key_PageDown);
    QCOMPARE(W.Grid->Row(), 2);

    // A click on a key cell leaves the current cell where it is.
    QTest::mouseClick(W.Grid->viewport(), Qt::LeftButton, {}, W.Cell(1, 0));
    QCOMPARE(W.Grid->Row(), 2);
    QTest::mouseClick(W.Grid->viewport(), Qt::LeftButton, {}, W.Cell(1, 1));
    QCOMPARE(W.Grid->Row(), 1);
    QCOMPARE(W.Editor()->geometry(), W.Grid->visualRect(W.Grid->model()->index(1, 1)));
    QVERIFY(!(W.Grid->model()->flags(W.Grid->model()->index(1, 0)) & Qt::ItemIsEditable));

    QTest::keyClick(W.Editor(), Qt::Key_Tab);
    QVERIFY(W.After->hasFocus());
    QTest::keyClick(W.After, Qt::Key_Backtab);
    QVERIFY(W.Editor()->hasFocus());
    QTest::keyClick(W.Editor(), Qt::Key_Backtab);
    QVERIFY(W.Before->hasFocus());
    QVERIFY(W.Validated.isEmpty()); // nothing was changed and kept
}

// Raised only after a user change since the editor was loaded, at each move, press
// and focus change, with the current row's line; changes made in code raise nothing.
void TestWidgets::gridValidation()
{
    GridWindow W;
    QVERIFY(QTest::qWaitForWindowActive(&W.Window));
    W.Grid->SetStrings({u"a=1"_s, u"b=2"_s});
    W.Grid->setFocus();
    QTest::keyClick(W.Editor(), Qt::Key_Down);
    QVERIFY(W.Validated.isEmpty());
    QTest::keyClicks(W.Editor(), u"5"_s);
    // A refused move and a press on the title row, both with the change still there.
    QTest::mouseClick(W.Grid->viewport(), Qt::LeftButton, {}, W.Cell(0, 0));
    QTest::mouseClick(W.Grid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTest::keyClick(W.Editor(), Qt::Key_Up);
    QCOMPARE(W.Validated, (QStringList{u"1,2 b=5"_s, u"1,2 b=5"_s, u"1,2 b=5"_s}));
    // Loaded again by the move: no more events.
    QTest::keyClick(W.Editor(), Qt::Key_Tab);
    QCOMPARE(W.Validated.size(), 3);

    W.Grid->setFocus();
    QTest::keyClicks(W.Editor(), u"7"_s);
    W.Grid->InsertRow(u"c"_s, QString(), true);
    W.Grid->SetStrings({u"x=1"_s});
    QTest::keyClick(W.Editor(), Qt::Key_Tab);
    QCOMPARE(W.Validated.size(), 3);
}

void TestWidgets::insertRow_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("no lines: the empty row becomes the line") << QStringList() << 0 << QStringList{u"k="_s};
    QTest::newRow("appended, current cell stays") << QStringList{u"a=1"_s, u"b=2"_s} << 0
                                                  << QStringList{u"a=1"_s, u"b=2"_s, u"k="_s};
    QTest::newRow("empty current line filled in place") << QStringList{u"a=1"_s, u"="_s, u"b=2"_s} << 1
                                                        << QStringList{u"a=1"_s, u"k="_s, u"b=2"_s};
    QTest::newRow("empty key only: appended") << QStringList{u"=v"_s} << 0 << QStringList{u"=v"_s, u"k="_s};
}

void TestWidgets::insertRow()
{
    QFETCH(QStringList, lines);
    QFETCH(int, current);
    QFETCH(QStringList, after);
    GridWindow W;
    QVERIFY(QTest::qWaitForWindowActive(&W.Window));
    W.Grid->SetStrings(lines);
    W.Grid->setFocus();
    for (int I = 0; I < current; ++I)
        QTest::keyClick(W.Editor(), Qt::Key_Down);
    const int Scrolled = W.Grid->verticalScrollBar()->value();
    W.Grid->InsertRow(u"k"_s, QString(), true);
    QCOMPARE(W.Grid->Strings(), after);
    QCOMPARE(W.Grid->Row(), current);
    QCOMPARE(W.Grid->verticalScrollBar()->value(), Scrolled);
    QCOMPARE(W.Grid->model()->rowCount(), after.size());
    QVERIFY(W.Validated.isEmpty());
}

// Qt's own prompts, read and answered through their widgets.
void TestWidgets::realPrompts()
{
    QWidget Owner;
    Owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Owner));
    // The prompt's answer; a prompt Act did not answer fails the test.
    const auto Input = [&](const std::function<void(QInputDialog *)> &Act, QString &Value) {
        auto Answer = answerModal<QInputDialog>(Act);
        const bool Ok =
            kestrane::widgets::dialogs().inputQuery(&Owner, u"Enter the name of new key"_s, u"Key"_s, Value);
        return Answer.answered() && Ok;
    };

    // 300 characters typed, then pasted: 255 are kept; OK by Enter.
    QString Seen;
    QString Value;
    QVERIFY(Input(
        [&](QInputDialog *Dialog) {
            auto *Edit = Dialog->findChild<QLineEdit *>();
            Seen = Dialog->windowTitle() + u"|"_s + Dialog->labelText() + u"|"_s + Edit->text() + u"|"_s
                 + (Dialog->parentWidget() == &Owner ? u"owned"_s : u"free"_s);
            QTest::keyClicks(Edit, QString(300, u'a'));
            QTest::keyClick(Edit, Qt::Key_Return);
        },
        Value));
    QCOMPARE(Seen, u"Enter the name of new key|Key||owned"_s);
    QCOMPARE(Value, QString(255, u'a'));

    Value.clear();
    QGuiApplication::clipboard()->setText(u"x\ny"_s + QString(300, u'b'));
    QVERIFY(Input(
        [&](QInputDialog *Dialog) {
            QTest::keyClick(Dialog->findChild<QLineEdit *>(), Qt::Key_V, Qt::ControlModifier);
            QTest::keyClick(Dialog->findChild<QLineEdit *>(), Qt::Key_Return);
        },
        Value));
    QCOMPARE(Value.size(), 255);
    QVERIFY(Value.startsWith(u"x\ny"_s)); // the line break is kept for the caller to refuse

    // Escape: false, the value untouched.
    Value = u"kept"_s;
    QVERIFY(!Input(
        [&](QInputDialog *Dialog) {
            QTest::keyClicks(Dialog->findChild<QLineEdit *>(), u"typed"_s);
            QTest::keyClick(Dialog, Qt::Key_Escape);
        },
        Value));
    QCOMPARE(Value, u"kept"_s);

    // The confirmation box: Yes is the default; No and Escape say no.
    struct Answer {
        bool ByEscape;
        QMessageBox::StandardButton Button;
        bool Yes;
    };
    for (const Answer &A : {Answer{false, QMessageBox::NoButton, true}, Answer{false, QMessageBox::No, false},
                            Answer{true, QMessageBox::NoButton, false}}) {
        QStringList Box;
        auto Answer = answerModal<QMessageBox>([&](QMessageBox *M) {
            Box = {M->windowTitle(), M->text(), M->button(QMessageBox::Yes)->text(), M->button(QMessageBox::No)->text(),
                   M->defaultButton() == M->button(QMessageBox::Yes) ? u"Yes default"_s : u"?"_s,
                   M->icon() == QMessageBox::Question ? u"question"_s : u"?"_s,
                   M->parentWidget() == &Owner ? u"owned"_s : u"free"_s};
            if (A.ByEscape)
                QTest::keyClick(M, Qt::Key_Escape);
            else if (A.Button == QMessageBox::NoButton)
                QTest::keyClick(M, Qt::Key_Return);
            else
                M->button(A.Button)->click();
        });
        const bool Yes = kestrane::widgets::dialogs().confirm(&Owner, u"Delete this section?"_s);
        KESTRANE_VERIFY_ANSWERED(Answer);
        QCOMPARE(Yes, A.Yes);
        QCOMPARE(Box, (QStringList{u"Confirm"_s, u"Delete this section?"_s, u"&Yes"_s, u"&No"_s, u"Yes default"_s,
                                   u"question"_s, u"owned"_s}));
    }
}

int main(int argc, char *argv[])
{
    TApplication App(argc, argv);
    App.SetTitle(u"Kestrane"_s);
    TestWidgets Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_widgets.moc"
