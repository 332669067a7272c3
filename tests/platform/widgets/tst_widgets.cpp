// The platform layer under the windows: the handler guard and the standard error box,
// the dialogs' filters and boxes, panel alignment, the list box and the grid.
#include "platform/base/exceptions.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/form.h"
#include "platform/widgets/listbox.h"
#include "platform/widgets/valuelisteditor.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using kestrane::widgets::TAlign;

namespace {

class RecordingDialogs : public kestrane::widgets::TDialogs {
public:
    void ShowError(QWidget *, const QString &Message, int) override { Errors.append(Message); }
    void ShowException(QWidget *, const QString &Caption, const QString &Message) override
    {
        Exceptions.append(Caption + u"|"_s + Message);
    }
    std::optional<QString> ExecuteOpen(QWidget *, const kestrane::widgets::OpenDialogRequest &) override
    {
        return std::nullopt;
    }
    QStringList Errors;
    QStringList Exceptions;
};

} // namespace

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
    RecordingDialogs Dialogs;
    kestrane::widgets::SetDialogs(&Dialogs);
    const auto Restore = qScopeGuard([] { kestrane::widgets::SetDialogs(nullptr); });

    QPushButton Button;
    int Runs = 0;
    QObject::connect(&Button, &QPushButton::clicked, &Button, kestrane::widgets::Guard([&] {
                         ++Runs;
                         if (Runs == 1)
                             throw EIniFileException(u"Unable to write to x.ini"_s);
                         throw std::runtime_error("out of luck");
                     }));
    Button.click();
    Button.click();
    QCOMPARE(Runs, 2);
    QCOMPARE(Dialogs.Exceptions,
             (QStringList{u"Kestrane|Unable to write to x.ini."_s, u"Kestrane|out of luck."_s}));

    // A Qt event bridge guarded the same way.
    kestrane::widgets::GuardCall([] { throw Exception(u"bridge"_s); });
    QCOMPARE(Dialogs.Exceptions.last(), u"Kestrane|bridge."_s);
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
    QCOMPARE(kestrane::widgets::QtNameFilters(filter), qt);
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
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        S = {Box->windowTitle(), Box->text(), Box->icon(), {}, false, Box->parentWidget()};
        for (QAbstractButton *B : Box->buttons())
            S.Buttons.append(B->text());
        S.OkDefault = Box->defaultButton() == Box->button(QMessageBox::Ok);
        QTest::keyClick(Box, Qt::Key_Return);
    };

    QTimer::singleShot(0, this, Read);
    kestrane::widgets::Dialogs().ShowError(&Owner, u"Unable to read a.ini: Permission denied"_s, 0);
    QCOMPARE(S.Title, u"Error"_s);
    QCOMPARE(S.Text, u"Unable to read a.ini: Permission denied"_s);
    QCOMPARE(S.Icon, QMessageBox::Critical);
    QCOMPARE(S.Buttons, QStringList{u"OK"_s});
    QVERIFY(S.OkDefault);
    QCOMPARE(S.Parent, &Owner);

    QTimer::singleShot(0, this, Read);
    kestrane::widgets::GuardCall([] { throw Exception(u"Escaped"_s); });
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
    bool DialogActive = false;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        QWidget *Box = QApplication::activeModalWidget();
        Other.activateWindow();
        QTRY_VERIFY(Other.isActiveWindow());
        Application()->BringToFront();
        QTRY_VERIFY(Box->isActiveWindow());
        DialogActive = true;
        QTest::keyClick(Box, Qt::Key_Return);
    });
    QMessageBox::information(Main, u"t"_s, u"in front"_s);
    QVERIFY(DialogActive);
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

int main(int argc, char *argv[])
{
    TApplication App(argc, argv);
    App.SetTitle(u"Kestrane"_s);
    TestWidgets Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_widgets.moc"
