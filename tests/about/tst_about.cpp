// The About box on its own: its controls and their settings, the logo and its click,
// the keys that close it or not, and where it appears.
#include "about/UAbout.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "tests/common/modalanswer.h"
#include "tests/common/scripteddialogs.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

// How a row of the closing table closes the box.
using CloseBox = std::function<void(TAbout *)>;
Q_DECLARE_METATYPE(CloseBox)

// Catches the addresses handed to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &Url) { urls.append(Url); }
};

class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void settings();
    void logo();
    void logoClick();
    void closing_data();
    void closing();
    void placement_data();
    void placement();

private:
    // Shows the box modally, runs Body once it is up, and returns ShowModal's result.
    int whileShown(const std::function<void()> &Body);

    std::unique_ptr<QWidget> FOwner;
    TAbout *FBox = nullptr;
    // The box must report nothing.
    kestrane::testing::ScriptedDialogs FDialogs;
    std::optional<kestrane::widgets::ScopedDialogs> FDialogsInUse;
};

void TestAbout::init()
{
    FDialogs = kestrane::testing::ScriptedDialogs();
    FDialogsInUse.emplace(FDialogs);
    FOwner = std::make_unique<QWidget>();
    FOwner->setGeometry(100, 80, 800, 500);
    FOwner->show();
    QVERIFY(QTest::qWaitForWindowExposed(FOwner.get()));
    FBox = new TAbout(FOwner.get());
}

void TestAbout::cleanup()
{
    FOwner.reset();
    FDialogsInUse.reset();
    QCOMPARE(FDialogs.errors, QStringList());
    QCOMPARE(FDialogs.exceptions, QStringList());
}

int TestAbout::whileShown(const std::function<void()> &Body)
{
    auto answer = kestrane::testing::answerModal<TAbout>([&](TAbout *Box) {
        QCOMPARE(Box, FBox);
        QVERIFY(QTest::qWaitForWindowExposed(FBox));
        Body();
        if (FBox->isVisible())
            FBox->Button1->click();
    });
    const int result = FBox->ShowModal();
    return answer.answered() ? result : -1;
}

void TestAbout::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("placeholder");

    QTest::newRow("Label1") << u"Label1"_s << QRect(10, 45, 331, 13) << u"Label1"_s;
    QTest::newRow("Label2") << u"Label2"_s << QRect(10, 60, 331, 13) << u"Label2"_s;
    QTest::newRow("Label3") << u"Label3"_s << QRect(10, 75, 331, 13) << u"Label3"_s;
    QTest::newRow("Label4") << u"Label4"_s << QRect(10, 90, 331, 13) << u"Label4"_s;
    QTest::newRow("Image1") << u"Image1"_s << QRect(10, 10, 200, 24) << QString();
    QTest::newRow("Memo1") << u"Memo1"_s << QRect(10, 115, 331, 71) << u"Memo1"_s;
    QTest::newRow("Button1") << u"Button1"_s << QRect(270, 195, 75, 25) << u"OK"_s;
}

void TestAbout::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(QString, placeholder);

    auto *control = FBox->findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), bounds);
    QString text;
    if (auto *label = qobject_cast<QLabel *>(control))
        text = label->text();
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(control))
        text = memo->toPlainText();
    else if (auto *button = qobject_cast<QPushButton *>(control))
        text = button->text();
    QCOMPARE(text, placeholder);

    // The labels cut a long text at their edge instead of growing, also once shown.
    if (auto *label = qobject_cast<QLabel *>(control); label && name != u"Image1"_s) {
        label->setText(QString(200, u'W'));
        whileShown([&] { QCOMPARE(label->geometry(), bounds); });
    }
}

void TestAbout::settings()
{
    QCOMPARE(FBox->objectName(), u"About"_s);
    QCOMPARE(FBox->windowTitle(), u"About this software"_s);
    QCOMPARE(FBox->size(), QSize(358, 232));
    QCOMPARE(FBox->minimumSize(), FBox->maximumSize());
    QVERIFY(FBox->isHidden());
    QCOMPARE(FBox->parentWidget(), FOwner.get());
    const Qt::WindowFlags flags = FBox->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(FBox->Label1->font().bold());
    QVERIFY(!FBox->Label2->font().bold());

    // The notice: read-only, frameless, on the dialog's colour, skipped by Tab.
    QPlainTextEdit *memo = FBox->Memo1;
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->frameShape(), QFrame::NoFrame);
    QCOMPARE(memo->palette().color(QPalette::Base), FBox->palette().color(QPalette::Window));
    QVERIFY(!(memo->focusPolicy() & Qt::TabFocus));
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // OK is the one tab stop and holds the focus; it is not the default button.
    QVERIFY(!FBox->Button1->isDefault());
    whileShown([&] {
        QTRY_COMPARE(QApplication::focusWidget(), FBox->Button1);
        QTest::keyClick(FBox, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), FBox->Button1);
    });
}

void TestAbout::logo()
{
    QLabel *image = FBox->Image1;
    const QPixmap shown = image->pixmap();
    QCOMPARE(shown.size(), QSize(200, 24));
    QCOMPARE(image->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(image->toolTip(), WebAddress());
    QVERIFY(QUrl(WebAddress(), QUrl::StrictMode).isValid());

    // The background colour (the bottom-left pixel's) is transparent; the drawing is not.
    const QImage picture = shown.toImage();
    QCOMPARE(qAlpha(picture.pixel(0, 23)), 0);
    QCOMPARE(qAlpha(picture.pixel(199, 0)), 0);
    int opaque = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            opaque += qAlpha(picture.pixel(x, y)) == 255 ? 1 : 0;
    QVERIFY2(opaque > 200 * 24 / 5, qPrintable(QString::number(opaque)));

    // Drawn over the dialog, the dialog's colour shows through at the corner.
    whileShown([&] {
        const QImage grabbed = FBox->grab().toImage();
        QCOMPARE(grabbed.pixelColor(image->geometry().bottomLeft()), FBox->palette().color(QPalette::Window));
    });
}

void TestAbout::logoClick()
{
    const QString scheme = QUrl(WebAddress()).scheme();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    whileShown([&] {
        QTest::mouseClick(FBox->Image1, Qt::LeftButton, {}, QPoint(100, 12));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(WebAddress())});
        QVERIFY(FBox->isVisible());
        // Another button, or a release outside the logo, opens nothing.
        QTest::mouseClick(FBox->Image1, Qt::RightButton, {}, QPoint(100, 12));
        QTest::mouseClick(FBox->Label2, Qt::LeftButton);
        QCOMPARE(catcher.urls.size(), 1);
    });
    QDesktopServices::unsetUrlHandler(scheme);

    // Without a handler the desktop cannot open it here: nothing is reported (checked
    // in cleanup) and the box stays open.
    whileShown([&] {
        QTest::mouseClick(FBox->Image1, Qt::LeftButton, {}, QPoint(100, 12));
        QVERIFY(FBox->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), FBox);
    });
}

void TestAbout::closing_data()
{
    QTest::addColumn<CloseBox>("close");
    QTest::addColumn<int>("result");

    QTest::newRow("OK clicked") << CloseBox([](TAbout *Box) { QTest::mouseClick(Box->Button1, Qt::LeftButton); })
                                << int(QDialog::Accepted);
    QTest::newRow("Enter on OK") << CloseBox([](TAbout *Box) { QTest::keyClick(Box->Button1, Qt::Key_Return); })
                                 << int(QDialog::Accepted);
    QTest::newRow("Space on OK") << CloseBox([](TAbout *Box) { QTest::keyClick(Box->Button1, Qt::Key_Space); })
                                 << int(QDialog::Accepted);
    QTest::newRow("close command") << CloseBox([](TAbout *Box) { Box->close(); }) << int(QDialog::Rejected);
}

void TestAbout::closing()
{
    QFETCH(CloseBox, close);
    QFETCH(int, result);

    const int shown = whileShown([&] {
        QTRY_COMPARE(QApplication::focusWidget(), FBox->Button1);
        // Escape closes nothing.
        QTest::keyClick(FBox->Button1, Qt::Key_Escape);
        QVERIFY(FBox->isVisible());
        close(FBox);
        QVERIFY(!FBox->isVisible());
    });
    QCOMPARE(shown, result);
    QVERIFY(FBox->isHidden());
}

void TestAbout::placement_data()
{
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<bool>("clamped");

    QTest::newRow("inside the desktop") << QRect(100, 80, 800, 500) << false;
    QTest::newRow("odd difference") << QRect(10, 10, 641, 481) << false;
    QTest::newRow("box larger than owner") << QRect(300, 300, 200, 100) << false;
    QTest::newRow("beyond the left and top") << QRect(-400, -300, 640, 480) << true;
}

void TestAbout::placement()
{
    QFETCH(QRect, owner);
    QFETCH(bool, clamped);

    FOwner->setGeometry(owner);
    QTRY_COMPARE(FOwner->geometry(), owner);
    whileShown([&] {
        // Outer bounds: left = owner's left + (owner's width - box's width) / 2, the
        // remainder dropped; top likewise; neither beyond the desktop's left or top.
        const QRect frame = FOwner->frameGeometry();
        const QRect box = FBox->frameGeometry();
        const QRect desktop = FOwner->screen()->availableVirtualGeometry();
        const QPoint centred(frame.left() + (frame.width() - box.width()) / 2,
                             frame.top() + (frame.height() - box.height()) / 2);
        QCOMPARE(box.topLeft(), clamped ? desktop.topLeft() : centred);
        if (!clamped)
            QVERIFY((FBox->geometry().center() - FOwner->geometry().center()).manhattanLength() <= 2);
    });

    // Moved by the user, then shown again after the owner moved: where it was left.
    whileShown([&] { FBox->move(30, 40); });
    FOwner->move(owner.topLeft() + QPoint(50, 50));
    whileShown([&] { QCOMPARE(FBox->pos(), QPoint(30, 40)); });
    whileShown([&] { QCOMPARE(FBox->pos(), QPoint(30, 40)); });
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    app.SetTitle(u"Kestrane"_s);
    TestAbout test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_about.moc"
