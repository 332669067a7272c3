// The pictures on a screen scaled by 2 (run with QT_SCALE_FACTOR=2): drawn from
// twice as many pixels at the same size in the layout, so they are not blurred, and
// the About box's logo keeps its place and size.
#include "about/UAbout.h"
#include "resources/artwork.h"

#include <QLabel>
#include <QTest>

class TestHiDpi : public QObject {
    Q_OBJECT

private slots:
    void pictures_data();
    void pictures();
    void aboutLogo();
};

void TestHiDpi::pictures_data()
{
    QTest::addColumn<QPixmap>("picture");
    QTest::addColumn<QSize>("size");
    QTest::newRow("information") << kestrane::resources::informationPicture() << QSize(18, 18);
    QTest::newRow("logo") << kestrane::resources::logo() << QSize(200, 24);
}

void TestHiDpi::pictures()
{
    QFETCH(QPixmap, picture);
    QFETCH(QSize, size);
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    QCOMPARE(picture.devicePixelRatio(), 2.0);
    QCOMPARE(picture.size(), size * 2);
    QCOMPARE(picture.deviceIndependentSize().toSize(), size);
}

void TestHiDpi::aboutLogo()
{
    TAbout box;
    QCOMPARE(box.Image1->geometry(), QRect(10, 10, 200, 24));
    QCOMPARE(box.Image1->pixmap().devicePixelRatio(), 2.0);
}

QTEST_MAIN(TestHiDpi)
#include "tst_hidpi.moc"
