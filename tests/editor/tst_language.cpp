// The editor window in the interface language of its environment: this program runs
// once with a Portuguese and once with a Spanish user (KESTRANE_TEST_LANGUAGE names the
// one expected). Every text of the window, the title from the product details, the
// About box, and a version read that fails while the window is created.
#include "about/UAbout.h"
#include "editor/UEditor.h"
#include "editor/editortexts.h"
#include "tests/common/editortests.h"
#include "platform/base/exceptions.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/valuelisteditor.h"
#include "versinfo/VersInfo.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Reads the name Qt's accessibility layer gives Control, the text a screen reader says for it; an
// empty string when Qt returns no accessible interface.
QString nameOf(QObject *Control)
{
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(Control);
    return interface ? interface->text(QAccessible::Name) : QString();
}

// Opens a file that carries no version information.
void openNoResource(TVersionInfo &Info)
{
    // Passed to createEditor by titleWithoutVersion, so the window and its About box are built
    // from a file with no version information instead of the program's own details.
    Info.OpenFile(qEnvironmentVariable("KESTRANE_TEST_DATA") + u"/versionres/13-no-resource.exe"_s);
}

// How a row of windowTexts reads its text off the window, and the table's field for it.
using ShownText = std::function<QString(TEditor &)>;
using TextField = QStringView kestrane::editor::EditorTexts::*;

} // namespace

// Registering both aliases as metatypes lets QTest carry the reader lambdas and the EditorTexts
// member pointers in windowTexts_data's columns.
Q_DECLARE_METATYPE(ShownText)
Q_DECLARE_METATYPE(TextField)

class TestLanguage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowTexts_data();
    void windowTexts();
    void everyControlNamed();
    void openDialogFilter();
    void qtDialogTexts();
    void title();
    void titleWithoutVersion();
    void failingVersionRead_data();
    void failingVersionRead();
    void aboutBox();
    void aboutBoxPlacement();

private:
    // The window, reading the product details through Opener (the program's own by
    // default).
    void createEditor(kestrane::editor::VersionOpener Opener = {});
    // Clicks the About button and runs Body while the box is up; closes it with OK.
    void whileAboutShown(const std::function<void(TAbout *)> &Body);
    // Looks a control up by object name in the current window, so it can only be used after
    // createEditor has built FEditor.
    template <class T>
    T *control(const char *Name) const
    {
        return kestrane::testing::findControl<T>(FEditor.get(), Name);
    }
    // Portuguese or English, as the environment asks.
    [[nodiscard]] QString pick(const QString &Portuguese, const QString &English) const
    {
        return FPortuguese ? Portuguese : English;
    }

    // Set once in initTestCase from KESTRANE_TEST_LANGUAGE; every pick() call and the choice of
    // text table in windowTexts depend on it.
    bool FPortuguese = false;
    std::unique_ptr<TEditor> FEditor;
    // Records what the window reports through the dialogs, such as exception messages and open
    // filters. The tests read these lists after they act.
    ScriptedDialogs FDialogs;
    // Optional so that init can construct it over a fresh FDialogs for each test and cleanup can
    // end it.
    std::optional<kestrane::widgets::ScopedDialogs> FDialogsInUse;
};

void TestLanguage::initTestCase()
{
    const QString expected = qEnvironmentVariable("KESTRANE_TEST_LANGUAGE");
    // Any value other than these two fails the whole run here, before a single test compares a
    // text.
    QVERIFY2(expected == u"Portuguese"_s || expected == u"English"_s, "KESTRANE_TEST_LANGUAGE is not set");
    FPortuguese = expected == u"Portuguese"_s;
}

void TestLanguage::init()
{
    // Replaced before each test so that exceptions and filters recorded by the previous test never
    // count toward this one.
    FDialogs = ScriptedDialogs();
    FDialogsInUse.emplace(FDialogs);
}

void TestLanguage::cleanup()
{
    // The window is destroyed first, while the scripted dialogs are still in use, and only then is
    // the scope over FDialogs ended.
    FEditor.reset();
    FDialogsInUse.reset();
}

void TestLanguage::createEditor(kestrane::editor::VersionOpener Opener)
{
    // An empty Opener uses TEditor's default constructor. Otherwise the opener is moved in, and
    // TEditor reads the version details through it.
    FEditor = Opener ? std::make_unique<TEditor>(std::move(Opener)) : std::make_unique<TEditor>();
    FEditor->show();
    // Waiting for the window to be exposed means the checks that follow see a window that is
    // really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(FEditor.get()));
}

void TestLanguage::whileAboutShown(const std::function<void(TAbout *)> &Body)
{
    {
        // The answer is set up before the click because the About box is modal. Body runs while
        // the box is up, and then OK closes it.
        auto answer = answerModal<TAbout>([&](TAbout *Box) {
            QVERIFY(QTest::qWaitForWindowExposed(Box));
            Body(Box);
            Box->Button1->click();
        });
        QTest::mouseClick(control<QToolButton>("SpeedButton1"), Qt::LeftButton);
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    // Confirms that clicking OK ended the modal box, so the next step or the next showing starts
    // with no modal widget left.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestLanguage::windowTexts_data()
{
    QTest::addColumn<ShownText>("shown");
    QTest::addColumn<TextField>("field");
    QTest::addColumn<QString>("portuguese");
    QTest::addColumn<QString>("english");

    // Tries a QLabel of that name first and falls back to a button. One helper therefore serves
    // both Label1 and the BitBtn buttons.
    const auto text = [](const char *Name) {
        return ShownText([Name](TEditor &Editor) {
            if (auto *label = Editor.findChild<QLabel *>(QString::fromLatin1(Name)))
                return label->text();
            return kestrane::testing::findControl<QAbstractButton>(&Editor, Name)->text();
        });
    };
    // Reads the grid's column caption: column 0 is the key column and column 1 the value column.
    const auto title = [](int Column) {
        return ShownText([Column](TEditor &Editor) {
            return kestrane::testing::findControl<TValueListEditor>(&Editor, "ValueListEditor1")->TitleCaption(Column);
        });
    };
    const auto named = [](const char *Name) {
        return ShownText(
            [Name](TEditor &Editor) { return nameOf(kestrane::testing::findControl<QWidget>(&Editor, Name)); });
    };
    // Returns the filter in the table's "description|pattern" form, for example "Configuration
    // Parameters (*.ini)|*.INI".
    const ShownText filter = [](TEditor &Editor) {
        return Editor.findChild<TOpenDialog *>(u"OpenDialog1"_s)->Filter();
    };
    using T = kestrane::editor::EditorTexts;

    QTest::newRow("file label") << text("Label1") << &T::fileLabel << u"Arquivo"_s << u"File"_s;
    QTest::newRow("key column") << title(0) << &T::keyTitle << u"Chave"_s << u"Key"_s;
    QTest::newRow("value column") << title(1) << &T::valueTitle << u"Valor"_s << u"Value"_s;
    QTest::newRow("Locate") << text("BitBtn1") << &T::locate << u"Localizar"_s << u"Locate"_s;
    QTest::newRow("Save") << text("BitBtn2") << &T::save << u"Gravar"_s << u"Save"_s;
    QTest::newRow("Cancel") << text("BitBtn3") << &T::cancel << u"Cancelar"_s << u"Cancel"_s;
    QTest::newRow("New Key") << text("BitBtn4") << &T::newKey << u"Nova Chave"_s << u"New Key"_s;
    QTest::newRow("New Section") << text("BitBtn5") << &T::newSection << u"Nova Seção"_s << u"New Section"_s;
    QTest::newRow("open filter") << filter << &T::openFilter << u"Parâmetros de Configuração (*.ini)|*.INI"_s
                                 << u"Configuration Parameters (*.ini)|*.INI"_s;
    // Screen-reader names of the controls whose text does not name them.
    QTest::newRow("name: file bar") << named("Panel1") << &T::fileBarName << u"Arquivo"_s << u"File"_s;
    QTest::newRow("name: file box") << named("Edit1") << &T::fileNameBoxName << u"Nome do arquivo"_s << u"File name"_s;
    QTest::newRow("name: read notice") << named("ReadNotice") << &T::readNoticeName
                                       << u"Por que o arquivo não pode ser lido"_s << u"Why the file cannot be read"_s;
    QTest::newRow("name: work area") << named("Panel2") << &T::workAreaName << u"Seções e chaves"_s
                                     << u"Sections and keys"_s;
    QTest::newRow("name: section list") << named("ListBox1") << &T::sectionListName << u"Seções"_s << u"Sections"_s;
    QTest::newRow("name: grid") << named("ValueListEditor1") << &T::gridName << u"Chaves e valores"_s
                                << u"Keys and values"_s;
    QTest::newRow("name: button bar") << named("Panel3") << &T::buttonBarName << u"Ações"_s << u"Actions"_s;
    QTest::newRow("name: About") << named("SpeedButton1") << &T::aboutButtonName << u"Sobre"_s << u"About"_s;
    // These two rows reuse the caption fields, so each button's accessible name must be exactly
    // its visible text.
    QTest::newRow("name: Locate") << named("BitBtn1") << &T::locate << u"Localizar"_s << u"Locate"_s;
    QTest::newRow("name: New Section") << named("BitBtn5") << &T::newSection << u"Nova Seção"_s << u"New Section"_s;
}

// Each row: the text as the window shows it, as the language's table holds it, and as
// it must read.
void TestLanguage::windowTexts()
{
    QFETCH(ShownText, shown);
    QFETCH(TextField, field);
    QFETCH(QString, portuguese);
    QFETCH(QString, english);

    createEditor();
    const kestrane::editor::EditorTexts &table =
        FPortuguese ? kestrane::editor::kPortugueseTexts : kestrane::editor::kEnglishTexts;
    // Compares the language's table first, and then the window. A mismatch can then be told apart:
    // either the table is wrong, or the window did not use the table.
    QCOMPARE((table.*field).toString(), pick(portuguese, english));
    QCOMPARE(shown(*FEditor), pick(portuguese, english));
    // Building the window must not report any exception through the dialogs.
    QVERIFY(FDialogs.exceptions.isEmpty());
}

// Each widget of the window and of the About box has a name a screen reader can say.
void TestLanguage::everyControlNamed()
{
    createEditor();
    // The window's accessible name must be its title.
    QCOMPARE(nameOf(FEditor.get()), FEditor->windowTitle());
    for (QWidget *child : FEditor->findChildren<QWidget *>()) {
        // Skips widgets with no object name, Qt's internal "qt_" parts and separate windows. The
        // failure message gives the name of the widget that has no accessible name.
        if (child->objectName().isEmpty() || child->objectName().startsWith(u"qt_"_s) || child->isWindow())
            continue; // the parts Qt builds inside its widgets, and other windows
        QVERIFY2(!nameOf(child).isEmpty(), qPrintable(child->objectName()));
    }
    QCOMPARE(control<QToolButton>("SpeedButton1")->toolTip(), pick(u"Sobre"_s, u"About"_s));

    whileAboutShown([&](TAbout *Box) {
        QCOMPARE(nameOf(Box), pick(u"Sobre este software"_s, u"About this software"_s));
        QCOMPARE(nameOf(Box->Image1), pick(u"Abrir o site do produto"_s, u"Open the product's web site"_s));
        QCOMPARE(nameOf(Box->Memo1), pick(u"Aviso legal"_s, u"Legal notice"_s));
        // Both labels must be named by the text they show.
        QCOMPARE(nameOf(Box->Label1), Box->Label1->text());
        QCOMPARE(nameOf(Box->Label3), Box->Label3->text());
        QCOMPARE(nameOf(Box->Button1), u"OK"_s);
    });
}

void TestLanguage::openDialogFilter()
{
    createEditor();
    QTest::mouseClick(control<QPushButton>("BitBtn1"), Qt::LeftButton);
    // The scripted dialog records only the description part of the filter. The "|*.INI" pattern
    // that the table's text carries does not appear in what it receives.
    QCOMPARE(
        FDialogs.filters,
        QList<QStringList>{{pick(u"Parâmetros de Configuração (*.ini)"_s, u"Configuration Parameters (*.ini)"_s)}});
}

// With Qt's own translations installed, as the program installs them, the open dialog
// speaks the user's language (Spanish for the English run's Spanish user), while the
// message and input dialogs keep their fixed English texts.
void TestLanguage::qtDialogTexts()
{
    // An English locale needs no translating, so the test has nothing to check there.
    if (QLocale::system().language() == QLocale::English)
        QSKIP("English is Qt's own language: nothing to translate (ctest runs this for a Spanish user)");
    // A throwaway QTranslator checks whether qtbase's translation file for the locale exists, so
    // that a missing package leads to a skip rather than a failure.
    if (!QTranslator().load(QLocale::system(), u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QSKIP("Qt's translations are not installed (qt6-translations-l10n; scripts/install-deps.sh installs it)");
    // From here on the translations are installed the same way the program installs them.
    QVERIFY(kestrane::widgets::installQtTranslations());
    // The control: they do translate the buttons Qt names itself.
    QVERIFY(QCoreApplication::translate("QPlatformTheme", "Cancel") != u"Cancel"_s);
    QVERIFY(QCoreApplication::translate("QPlatformTheme", "&Yes") != u"&Yes"_s);

    kestrane::widgets::QtDialogs realDialogs;
    // The real Qt dialogs are used until this function returns, so the file dialog's own widgets
    // can be inspected.
    const kestrane::widgets::ScopedDialogs useReal(realDialogs);
    createEditor();
    QString lookIn, open;
    {
        // Captures the "Look in" label and the Open button text, then rejects the dialog to end
        // its modal loop.
        auto answer = answerModal<QFileDialog>([&](QFileDialog *Dialog) {
            auto *label = Dialog->findChild<QLabel *>(u"lookInLabel"_s);
            QVERIFY(label);
            lookIn = label->text();
            open = Dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open)->text();
            Dialog->reject();
        });
        QTest::mouseClick(control<QPushButton>("BitBtn1"), Qt::LeftButton);
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    QCOMPARE(lookIn, QCoreApplication::translate("QFileDialog", "Look in:"));
    QVERIFY2(lookIn != u"Look in:"_s, qPrintable(lookIn));
    QVERIFY2(open != u"&Open"_s && open != u"Open"_s, qPrintable(open));

    // Title and button texts of a message box or an input dialog.
    const auto texts = [](QDialog *Dialog) {
        QStringList found{Dialog->windowTitle()};
        for (QAbstractButton *button : Dialog->findChild<QDialogButtonBox *>()->buttons())
            found.append(button->text());
        return found;
    };
    QStringList error, confirm, input;
    {
        auto answer = answerModal<QMessageBox>([&](QMessageBox *Box) {
            error = texts(Box);
            Box->reject();
        });
        kestrane::widgets::dialogs().showError(FEditor.get(), u"x"_s, 0);
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    {
        auto answer = answerModal<QMessageBox>([&](QMessageBox *Box) {
            confirm = texts(Box);
            Box->reject();
        });
        kestrane::widgets::dialogs().confirm(FEditor.get(), u"x"_s);
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    {
        auto answer = answerModal<QInputDialog>([&](QInputDialog *Dialog) {
            input = texts(Dialog);
            Dialog->reject();
        });
        QString value;
        kestrane::widgets::dialogs().inputQuery(FEditor.get(), u"Caption"_s, u"Prompt"_s, value);
        KESTRANE_VERIFY_ANSWERED(answer);
    }
    // All three dialogs keep these English texts even though Qt's translations are installed.
    QCOMPARE(error, (QStringList{u"Error"_s, u"OK"_s}));
    QCOMPARE(confirm, (QStringList{u"Confirm"_s, u"&Yes"_s, u"&No"_s}));
    QCOMPARE(input, (QStringList{u"Caption"_s, u"OK"_s, u"Cancel"_s}));
}

// This program carries the product's version information, as the program does.
void TestLanguage::title()
{
    createEditor();
    // Builds the title from the product name, the separator for the language and the file version,
    // for example name + " version " + file version.
    QCOMPARE(FEditor->windowTitle(),
             QString::fromUtf8(EXPECTED_PRODUCT_NAME) + pick(u" versão "_s, u" version "_s)
                 + QString::fromUtf8(EXPECTED_FILE_VERSION));
    const QList<QSize> sizes = FEditor->windowIcon().availableSizes();
    // The window icon must provide every one of these square sizes.
    for (const int size : {16, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
}

void TestLanguage::titleWithoutVersion()
{
    createEditor(openNoResource);
    // With empty product details only the separator is left: " versão " in the Portuguese run, "
    // version " in the English run.
    QCOMPARE(FEditor->windowTitle(), pick(u" versão "_s, u" version "_s));
    QVERIFY(FDialogs.exceptions.isEmpty());
    whileAboutShown([&](TAbout *Box) {
        // In the About box each label keeps just its fixed prefix, and the name and description
        // labels stay empty.
        QCOMPARE(Box->Label1->text(), QString());
        QCOMPARE(Box->Label2->text(), QString());
        QCOMPARE(Box->Label3->text(), pick(u"Versão "_s, u"Version "_s));
        QCOMPARE(Box->Label4->text(), u"Copyright "_s);
    });
}

void TestLanguage::failingVersionRead_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // A message with no final full stop gains one, and every message is prefixed with the
    // application title set in main, "Kestrane: ".
    QTest::newRow("full stop appended") << u"Cannot retrieve Version Information for /opt/kestrane"_s
                                        << u"Kestrane: Cannot retrieve Version Information for /opt/kestrane."_s;
    // A message that already ends in a full stop is not given a second one.
    QTest::newRow("ends in a full stop") << u"Unreadable."_s << u"Kestrane: Unreadable."_s;
}

// The standard error box reports it; the window's remaining creation steps are
// skipped, so the texts are the layout's placeholders, and the window opens all the same.
void TestLanguage::failingVersionRead()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);

    // The opener opens a path that does not exist and then throws, so the version read fails while
    // the window is being created.
    createEditor([message](TVersionInfo &Info) {
        Info.OpenFile(u"/no/such/file"_s);
        throw Exception(message);
    });
    // Exactly one exception is reported, in the form shown in the data row.
    QCOMPARE(FDialogs.exceptions, QStringList{shown});
    QVERIFY(FEditor->isVisible());
    // The title and the control texts stay as the layout's object names, which shows that the
    // steps after the read did not run.
    QCOMPARE(FEditor->windowTitle(), u"Editor"_s);
    QCOMPARE(control<QLabel>("Label1")->text(), u"Label1"_s);
    QCOMPARE(control<QPushButton>("BitBtn1")->text(), u"BitBtn1"_s);
    QCOMPARE(control<QPushButton>("BitBtn5")->text(), u"BitBtn5"_s);
    // The steps before the read did run.
    QVERIFY(!control<QPushButton>("BitBtn2")->isEnabled());
    QVERIFY(!control<QPushButton>("BitBtn5")->isEnabled());
    QVERIFY(control<QToolButton>("SpeedButton1")->autoRaise());
    QCOMPARE(control<QLineEdit>("Edit1")->text(), QString());
    // No version-information component is left behind.
    QVERIFY(FEditor->findChildren<TVersionInfo *>().isEmpty());
}

void TestLanguage::aboutBox()
{
    createEditor();
    // After creation the window keeps no version-information child.
    QVERIFY(FEditor->findChildren<TVersionInfo *>().isEmpty());
    // The box is shown twice, and the second showing must read exactly like the first.
    for (int showing = 0; showing < 2; ++showing) {
        whileAboutShown([&](TAbout *Box) {
            QCOMPARE(Box->windowTitle(), pick(u"Sobre este software"_s, u"About this software"_s));
            QCOMPARE(Box->Label1->text(), QString::fromUtf8(EXPECTED_PRODUCT_NAME));
            QCOMPARE(Box->Label2->text(), QString::fromUtf8(EXPECTED_FILE_DESCRIPTION));
            QCOMPARE(Box->Label3->text(), pick(u"Versão "_s, u"Version "_s) + QString::fromUtf8(EXPECTED_FILE_VERSION));
            // The stored text begins with the copyright sign: the word and the sign show.
            const QString stored = QString::fromUtf8(EXPECTED_LEGAL_COPYRIGHT);
            // This guards the Label4 comparison: that comparison only shows both the word and the
            // sign if the stored text really begins with the sign.
            QVERIFY2(stored.startsWith(u'\u00A9'), "the product's copyright text begins with the sign");
            QCOMPARE(Box->Label4->text(), u"Copyright "_s + stored);
            const QString notice = Box->Memo1->toPlainText();
            QVERIFY2(notice.contains(pick(u"direitos autorais"_s, u"copyright"_s)), qPrintable(notice));
            QVERIFY2(notice.contains(pick(u"sem garantia"_s, u"without warranty"_s)), qPrintable(notice));
            // Modal over the editor window, which takes no input meanwhile.
            QCOMPARE(Box->parentWidget(), FEditor.get());
            QCOMPARE(QApplication::activeModalWidget(), Box);
            // Keyboard focus starts on OK.
            QCOMPARE(QApplication::focusWidget(), Box->Button1);
        });
    }
}

void TestLanguage::aboutBoxPlacement()
{
    createEditor();
    FEditor->setGeometry(60, 50, 700, 520);
    // QTRY waits because the window system may apply the new geometry after setGeometry has
    // returned.
    QTRY_COMPARE(FEditor->geometry(), QRect(60, 50, 700, 520));
    whileAboutShown([&](TAbout *Box) {
        // The first showing is centred over the window, within 2 pixels in total along the two
        // axes.
        QVERIFY((Box->geometry().center() - FEditor->geometry().center()).manhattanLength() <= 2);
        // The box is moved away from the centre before OK closes it.
        Box->move(20, 30);
    });
    FEditor->move(120, 90);
    // After the window moves, the second showing stays at the position it was given, not centred
    // over the window again.
    whileAboutShown([&](TAbout *Box) { QCOMPARE(Box->pos(), QPoint(20, 30)); });
}

int main(int argc, char *argv[])
{
    // The title set here is the "Kestrane: " prefix that failingVersionRead expects in its error
    // messages.
    TApplication app(argc, argv);
    app.SetTitle(u"Kestrane"_s);
    TestLanguage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_language.moc"
