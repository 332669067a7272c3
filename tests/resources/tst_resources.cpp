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

const QList<int> IconSizes{16, 32, 48, 64, 128, 256};

// The entries of the [Desktop Entry] group, key (with its [locale]) to value.
QMap<QString, QString> DesktopEntry(const QString &Path)
{
    QFile File(Path);
    QMap<QString, QString> Entries;
    if (!File.open(QIODevice::ReadOnly | QIODevice::Text))
        return Entries;
    bool InGroup = false;
    const QStringList Lines = QString::fromUtf8(File.readAll()).split(u'\n');
    for (const QString &Line : Lines) {
        if (Line.startsWith(u'[')) {
            InGroup = Line == u"[Desktop Entry]"_s;
            continue;
        }
        const kestrane::LineParts Parts = kestrane::splitLine(Line);
        if (InGroup && Parts.HasEquals && !Parts.Key.isEmpty())
            Entries.insert(Parts.Key.trimmed().toString(), Parts.Value.trimmed().toString());
    }
    return Entries;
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
    QProcess Install;
    Install.setProcessChannelMode(QProcess::MergedChannels);
    Install.start(qEnvironmentVariable("KESTRANE_CMAKE"),
                  {u"--install"_s, qEnvironmentVariable("KESTRANE_BUILD_DIR"), u"--prefix"_s, FPrefix.path()});
    QVERIFY(Install.waitForFinished(120000));
    QVERIFY2(Install.exitCode() == 0, Install.readAll().constData());
    FInstalled = true;
}

void TestResources::applicationIcon()
{
    const QIcon Icon = kestrane::resources::ApplicationIcon();
    for (const int Size : IconSizes) {
        const QImage Image = Icon.pixmap(QSize(Size, Size)).toImage();
        QCOMPARE(Image.size(), QSize(Size, Size));
        // A tile with rounded corners: transparent at the corner, opaque in the middle.
        QCOMPARE(qAlpha(Image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(Image.pixel(Size / 2, Size / 2)), 255);
    }
}

void TestResources::informationPicture()
{
    const QImage Picture = kestrane::resources::InformationPicture().toImage();
    QCOMPARE(Picture.size(), QSize(18, 18));
    QCOMPARE(qAlpha(Picture.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(Picture.pixel(17, 17)), 0);
    // Blue disc, white letter.
    const QColor Disc = Picture.pixelColor(4, 9);
    QVERIFY2(Disc.blue() > Disc.red() + 80 && Disc.alpha() == 255, qPrintable(Disc.name()));
    QCOMPARE(Picture.pixelColor(9, 11), QColor(Qt::white));
}

void TestResources::logo()
{
    const QPixmap Logo = kestrane::resources::Logo();
    QCOMPARE(Logo.size(), QSize(200, 24));
    QVERIFY(!Logo.hasAlphaChannel());
    // Drawn on one flat colour, which fills the corners.
    const QImage Image = Logo.toImage();
    const QRgb Key = Image.pixel(0, 23);
    QCOMPARE(Image.pixel(199, 0), Key);
    QCOMPARE(Image.pixel(199, 23), Key);
}

void TestResources::installedTree()
{
    install();
    if (!FInstalled)
        return; // skipped or failed, with the reason

    const QDir Prefix(FPrefix.path());
    const QFileInfo Program(Prefix.filePath(u"bin/kestrane"_s));
    QVERIFY(Program.isFile() && Program.isExecutable());

    const QMap<QString, QString> Entry = DesktopEntry(Prefix.filePath(u"share/applications/kestrane.desktop"_s));
    QCOMPARE(Entry.value(u"Type"_s), u"Application"_s);
    QCOMPARE(Entry.value(u"Exec"_s), u"kestrane"_s);
    QCOMPARE(Entry.value(u"Icon"_s), u"kestrane"_s);
    QCOMPARE(Entry.value(u"Name"_s), u"Kestrane"_s);
    for (const QString &Key : {u"Name[pt]"_s, u"Comment"_s, u"Comment[pt]"_s, u"Categories"_s})
        QVERIFY2(!Entry.value(Key).isEmpty(), qPrintable(Key));
    QVERIFY(Entry.value(u"Comment[pt]"_s) != Entry.value(u"Comment"_s));
    // The program opens no file given to it, so it claims no file type.
    QVERIFY(!Entry.contains(u"MimeType"_s));
    QVERIFY(!Entry.value(u"Exec"_s).contains(u'%'));

    for (const int Size : IconSizes) {
        const QString Path = Prefix.filePath(u"share/icons/hicolor/%1x%1/apps/kestrane.png"_s.arg(Size));
        QCOMPARE(QImage(Path).size(), QSize(Size, Size));
    }
    QFile Scalable(Prefix.filePath(u"share/icons/hicolor/scalable/apps/kestrane.svg"_s));
    QVERIFY(Scalable.open(QIODevice::ReadOnly));
    QVERIFY(Scalable.readAll().contains("<svg"));
}

void TestResources::desktopEntryValidates()
{
    install();
    if (!FInstalled)
        return; // skipped or failed, with the reason
    const QString Validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    if (Validator.isEmpty())
        QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
    QProcess Validate;
    Validate.setProcessChannelMode(QProcess::MergedChannels);
    Validate.start(Validator, {QDir(FPrefix.path()).filePath(u"share/applications/kestrane.desktop"_s)});
    QVERIFY(Validate.waitForFinished(30000));
    const QByteArray Output = Validate.readAll();
    QVERIFY2(Validate.exitCode() == 0 && Output.trimmed().isEmpty(), Output.constData());
}

int main(int argc, char *argv[])
{
    QGuiApplication App(argc, argv);
    TestResources Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_resources.moc"
