// The program's pictures as it loads them, and the installed tree: the executable, the
// desktop entry and the icon theme's files.
#include "platform/base/stringlists.h"
#include "resources/artwork.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QList<int> kIconSizes{16, 32, 48, 64, 128, 256};

// The entries of the [Desktop Entry] group, key (with its [locale]) to value.
QMap<QString, QString> desktopEntry(const QString &Path)
{
    QFile file(Path);
    QMap<QString, QString> entries;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    bool inGroup = false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString &line : lines) {
        if (line.startsWith(u'[')) {
            inGroup = line == u"[Desktop Entry]"_s;
            continue;
        }
        const kestrane::LineParts parts = kestrane::splitLine(line);
        if (inGroup && parts.hasEquals && !parts.key.isEmpty())
            entries.insert(parts.key.trimmed().toString(), parts.value.trimmed().toString());
    }
    return entries;
}

} // namespace

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void applicationIcon();
    void informationPicture();
    void logo();
    void installedTree();
    void desktopEntryValidates();

private:
    // Lays the tree out under FPrefix once; the cases that read it each call this, so
    // that any one of them can run alone.
    void install();

    QTemporaryDir FPrefix;
    bool FInstalled = false;
};

void TestResources::initTestCase()
{
    QVERIFY(FPrefix.isValid());
}

void TestResources::install()
{
    if (FInstalled)
        return;
    if (!QFileInfo(qEnvironmentVariable("KESTRANE_BUILD_DIR")).isWritable())
        QSKIP("needs a build folder this user can write: cmake --install writes its manifest there");
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(qEnvironmentVariable("KESTRANE_CMAKE"),
                  {u"--install"_s, qEnvironmentVariable("KESTRANE_BUILD_DIR"), u"--prefix"_s, FPrefix.path()});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    FInstalled = true;
}

void TestResources::applicationIcon()
{
    const QIcon icon = kestrane::resources::applicationIcon();
    for (const int size : kIconSizes) {
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // A tile with rounded corners: transparent at the corner, opaque in the middle.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

void TestResources::informationPicture()
{
    const QImage picture = kestrane::resources::informationPicture().toImage();
    QCOMPARE(picture.size(), QSize(18, 18));
    QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(picture.pixel(17, 17)), 0);
    // Blue disc, white letter.
    const QColor disc = picture.pixelColor(4, 9);
    QVERIFY2(disc.blue() > disc.red() + 80 && disc.alpha() == 255, qPrintable(disc.name()));
    QCOMPARE(picture.pixelColor(9, 11), QColor(Qt::white));
}

void TestResources::logo()
{
    const QPixmap logo = kestrane::resources::logo();
    QCOMPARE(logo.size(), QSize(200, 24));
    QVERIFY(!logo.hasAlphaChannel());
    // Drawn on one flat colour, which fills the corners.
    const QImage image = logo.toImage();
    const QRgb key = image.pixel(0, 23);
    QCOMPARE(image.pixel(199, 0), key);
    QCOMPARE(image.pixel(199, 23), key);
}

void TestResources::installedTree()
{
    install();
    if (!FInstalled)
        return; // skipped or failed, with the reason

    const QDir prefix(FPrefix.path());
    const QFileInfo program(prefix.filePath(u"bin/kestrane"_s));
    QVERIFY(program.isFile() && program.isExecutable());

    const QMap<QString, QString> entry = desktopEntry(prefix.filePath(u"share/applications/kestrane.desktop"_s));
    QCOMPARE(entry.value(u"Type"_s), u"Application"_s);
    QCOMPARE(entry.value(u"Exec"_s), u"kestrane"_s);
    QCOMPARE(entry.value(u"Icon"_s), u"kestrane"_s);
    QCOMPARE(entry.value(u"Name"_s), u"Kestrane"_s);
    for (const QString &key : {u"Name[pt]"_s, u"Comment"_s, u"Comment[pt]"_s, u"Categories"_s})
        QVERIFY2(!entry.value(key).isEmpty(), qPrintable(key));
    QVERIFY(entry.value(u"Comment[pt]"_s) != entry.value(u"Comment"_s));
    // The program opens no file given to it, so it claims no file type.
    QVERIFY(!entry.contains(u"MimeType"_s));
    QVERIFY(!entry.value(u"Exec"_s).contains(u'%'));

    for (const int size : kIconSizes) {
        const QString path = prefix.filePath(u"share/icons/hicolor/%1x%1/apps/kestrane.png"_s.arg(size));
        QCOMPARE(QImage(path).size(), QSize(size, size));
    }
    QFile scalable(prefix.filePath(u"share/icons/hicolor/scalable/apps/kestrane.svg"_s));
    QVERIFY(scalable.open(QIODevice::ReadOnly));
    QVERIFY(scalable.readAll().contains("<svg"));
}

void TestResources::desktopEntryValidates()
{
    install();
    if (!FInstalled)
        return; // skipped or failed, with the reason
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    if (validator.isEmpty())
        QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {QDir(FPrefix.path()).filePath(u"share/applications/kestrane.desktop"_s)});
    QVERIFY(validate.waitForFinished(30000));
    const QByteArray output = validate.readAll();
    QVERIFY2(validate.exitCode() == 0 && output.trimmed().isEmpty(), output.constData());
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    TestResources test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resources.moc"
