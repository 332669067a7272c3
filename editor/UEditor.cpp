#include "editor/UEditor.h"

#include "about/UAbout.h"
#include "editor/editortexts.h"
#include "platform/base/exceptions.h"
#include "platform/base/stringlists.h"
#include "ini/format/profilerules.h"
#include "ini/session/tinifile.h"
#include "platform/locale/language.h"
#include "platform/widgets/accessibility.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "platform/widgets/listbox.h"
#include "platform/widgets/valuelisteditor.h"
#include "resources/artwork.h"
#include "versinfo/VersInfo.h"

#include <QColor>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using kestrane::editor::EditorTexts;
using kestrane::widgets::SetLeft;
using kestrane::widgets::SetWidth;
using kestrane::widgets::TAlign;

namespace {

// A regular file (after following links) at Name, a relative name resolved against
// the current directory. Folders, FIFOs, devices and sockets do not count, so that
// no read can hang on them.
bool fileExists(const QString &Name)
{
    return !Name.isEmpty() && QFileInfo(Name).isFile();
}

// Name without the blanks and control characters (codes 32 and below) at its ends.
QString trimBlanks(const QString &Name)
{
    qsizetype first = 0;
    qsizetype last = Name.size();
    while (first < last && Name.at(first).unicode() <= 32)
        ++first;
    while (last > first && Name.at(last - 1).unicode() <= 32)
        --last;
    return Name.mid(first, last - first);
}

// For each line, the index of the first line whose name is the same ignoring case, as
// the file rules match names (by case folding): that line stands for the first entry
// of the name, which the rules read and write for all of them. -1 for a line without
// a key.
std::vector<qsizetype> firstLinesOfNames(const QStringList &Lines)
{
    const qsizetype count = Lines.size();
    std::vector<qsizetype> first(size_t(count), -1);
    // An open-addressed table of first lines by a hash of the folded name, so that a
    // section of any size costs no string copy; names of one hash are then compared.
    std::vector<quint64> hashes(static_cast<size_t>(count));
    size_t tableSize = 16;
    while (tableSize < size_t(count) * 2)
        tableSize *= 2;
    std::vector<qsizetype> table(tableSize, -1);
    for (qsizetype i = 0; i < count; ++i) {
        const QStringView name = kestrane::splitLine(Lines.at(i)).key;
        if (name.isEmpty())
            continue;
        quint64 hash = 14695981039346656037ULL;
        for (const QChar c : name) {
            const char16_t unit = c.unicode();
            const char16_t folded =
                unit < 0x80 ? (unit >= u'A' && unit <= u'Z' ? unit + 32 : unit) : c.toCaseFolded().unicode();
            hash = (hash ^ folded) * 1099511628211ULL;
        }
        hashes[size_t(i)] = hash;
        for (size_t slot = size_t(hash ^ (hash >> 32)) & (tableSize - 1);; slot = (slot + 1) & (tableSize - 1)) {
            const qsizetype other = table[slot];
            if (other < 0) {
                table[slot] = first[size_t(i)] = i;
                break;
            }
            if (hashes[size_t(other)] == hash
                && kestrane::splitLine(Lines.at(other)).key.compare(name, Qt::CaseInsensitive) == 0) {
                first[size_t(i)] = other;
                break;
            }
        }
    }
    return first;
}

// The notes of the rows whose key the section holds more than once.
QStringList repeatedKeyNotes(const QStringList &Lines, const EditorTexts &Texts)
{
    const std::vector<qsizetype> first = firstLinesOfNames(Lines);
    std::vector<qsizetype> count(first.size(), 0);
    for (const qsizetype f : first)
        if (f >= 0)
            ++count[size_t(f)];
    QStringList notes;
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        const qsizetype f = first[size_t(i)];
        if (f >= 0 && count[size_t(f)] > 1) {
            if (notes.isEmpty())
                notes.resize(Lines.size());
            notes[i] = Texts.repeatedKeyNote.toString().arg(kestrane::Names(Lines, i)).arg(count[size_t(f)]);
        }
    }
    return notes;
}

// One WriteString of a save.
struct PendingWrite {
    QString key;
    QString value;
};

// What Save writes of the grid's lines (Loaded: as they were read, line for line; the
// grid only changes values and adds lines), each name once, at its first line: the
// value the user changed last in any line of that name, else the first line's. A
// name whose value is the one read with the section is left out (unless Every), so
// that a change another program made to it since stands. A line without a key is
// never written.
std::vector<PendingWrite> sectionWrites(const QStringList &Lines, const QStringList &Loaded, bool Every)
{
    const std::vector<qsizetype> first = firstLinesOfNames(Lines);
    const auto unchanged = [&](qsizetype I) { return I < Loaded.size() && Lines.at(I) == Loaded.at(I); };
    std::vector<qsizetype> changed(first.size(), -1);
    for (qsizetype i = 0; i < Lines.size(); ++i)
        if (first[size_t(i)] >= 0 && !unchanged(i))
            changed[size_t(first[size_t(i)])] = i;
    std::vector<PendingWrite> writes;
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        if (first[size_t(i)] != i)
            continue;
        const qsizetype from = changed[size_t(i)] >= 0 ? changed[size_t(i)] : i;
        if (!Every && unchanged(from))
            continue;
        writes.push_back({kestrane::Names(Lines, i), kestrane::splitLine(Lines.at(from)).value.toString()});
    }
    return writes;
}

void openOwnExecutable(TVersionInfo &Info)
{
    Info.OpenFile(TApplication::ExeName());
}

QPushButton *newButton(QWidget *Parent, const char *Name, QRect Bounds)
{
    auto *button = new QPushButton(QString::fromLatin1(Name), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(Bounds);
    return button;
}

// The text of a failure, as the error box shows it.
QString failureText(const std::exception &E)
{
    if (const auto *failure = dynamic_cast<const Exception *>(&E))
        return failure->Message();
    return QString::fromLocal8Bit(E.what());
}

TPanel *newPanel(QWidget *Parent, const char *Name, QRect Bounds, TAlign Align)
{
    auto *panel = new TPanel(Parent);
    panel->setObjectName(QString::fromLatin1(Name));
    panel->SetCaption(QString::fromLatin1(Name));
    panel->setGeometry(Bounds);
    kestrane::widgets::SetAlign(panel, Align);
    return panel;
}

} // namespace

TEditor::TEditor(QWidget *Parent)
    : TEditor(openOwnExecutable, Parent)
{
}

TEditor::TEditor(kestrane::editor::VersionOpener Opener, QWidget *Parent)
    : TForm(Parent)
    , FVersionOpener(std::move(Opener))
    , FTexts(&kestrane::editor::kEnglishTexts)
{
    setObjectName(u"Editor"_s);
    setWindowTitle(u"Editor"_s);
    QFont font;
    font.setFamilies({u"Tahoma"_s, u"DejaVu Sans"_s});
    font.setPointSize(8);
    setFont(font);
    setWindowIcon(kestrane::resources::applicationIcon());
    resize(624, 444);
    createControls();
    connectHandlers();
    kestrane::widgets::runSafely([this] { FormCreate(this); });
}

TEditor::~TEditor()
{
    if (FReader.joinable())
        FReader.join();
}

// The controls at their designed bounds; the alignment and FormResize place them for
// the window's real size.
void TEditor::createControls()
{
    Panel1 = newPanel(this, "Panel1", {0, 0, 624, 61}, TAlign::alTop);
    Label1 = new QLabel(u"Label1"_s, Panel1);
    Label1->setObjectName(u"Label1"_s);
    Label1->move(10, 10);
    Label1->adjustSize();
    Edit1 = new QLineEdit(u"Edit1"_s, Panel1);
    Edit1->setObjectName(u"Edit1"_s);
    Edit1->setMaxLength(std::numeric_limits<int>::max());
    Edit1->setGeometry(10, 25, 121, 21);
    Label1->setBuddy(Edit1);
    BitBtn1 = newButton(Panel1, "BitBtn1", {150, 21, 75, 25});
    FReadNotice = new QLabel(Panel1);
    FReadNotice->setObjectName(u"ReadNotice"_s);
    QPalette notice = FReadNotice->palette();
    notice.setColor(QPalette::WindowText, QColor(0xA0, 0x10, 0x10));
    FReadNotice->setPalette(notice);
    FReadNotice->hide();
    FTypingPause = new QTimer(this);
    FTypingPause->setSingleShot(true);
    // The pause from which the user counts as having stopped typing: type-ahead's.
    FTypingPause->setInterval(TListBox::kSearchInterval);

    Panel2 = newPanel(this, "Panel2", {0, 61, 624, 338}, TAlign::alClient);
    ListBox1 = new TListBox(Panel2);
    ListBox1->setObjectName(u"ListBox1"_s);
    ListBox1->setGeometry(1, 1, 121, 336);
    ListBox1->SetItemHeight(13);
    kestrane::widgets::SetAlign(ListBox1, TAlign::alLeft);
    ValueListEditor1 = new TValueListEditor(Panel2);
    ValueListEditor1->setObjectName(u"ValueListEditor1"_s);
    ValueListEditor1->setGeometry(122, 1, 501, 336);
    ValueListEditor1->SetKeyColumnWidth(150);
    kestrane::widgets::SetAlign(ValueListEditor1, TAlign::alClient);

    Panel3 = newPanel(this, "Panel3", {0, 399, 624, 45}, TAlign::alBottom);
    SpeedButton1 = new QToolButton(Panel3);
    SpeedButton1->setObjectName(u"SpeedButton1"_s);
    SpeedButton1->setGeometry(190, 10, 25, 25);
    SpeedButton1->setIcon(kestrane::resources::informationPicture());
    SpeedButton1->setIconSize(QSize(18, 18));
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    // Its click opens the modal About box: a screen reader's press must not wait for it.
    kestrane::widgets::deferAccessiblePress(SpeedButton1);
    BitBtn2 = newButton(Panel3, "BitBtn2", {10, 10, 75, 25});
    BitBtn3 = newButton(Panel3, "BitBtn3", {100, 10, 75, 25});
    BitBtn4 = newButton(Panel3, "BitBtn4", {370, 10, 75, 25});
    BitBtn5 = newButton(Panel3, "BitBtn5", {455, 10, 75, 25});

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(u"OpenDialog1"_s);

    // Panel by panel, each in its own order.
    setTabOrder(Edit1, BitBtn1);
    setTabOrder(BitBtn1, ListBox1);
    setTabOrder(ListBox1, ValueListEditor1);
    setTabOrder(ValueListEditor1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);
    setTabOrder(BitBtn3, BitBtn4);
    setTabOrder(BitBtn4, BitBtn5);
}

void TEditor::connectHandlers()
{
    using kestrane::widgets::safeHandler;
    // While runFileWork waits, user input is held back; what reaches an action anyway
    // (a screen reader's press) is dropped, so that no action starts inside another.
    const auto action = [this](auto Handler) {
        return safeHandler([this, handler = std::move(Handler)] {
            if (!FFileWork)
                handler();
        });
    };
    connect(this, &TForm::Resize, this, safeHandler([this] { FormResize(this); }));
    connect(FTypingPause, &QTimer::timeout, this, safeHandler([this] { showReadFailure(); }));
    connect(Edit1, &QLineEdit::textChanged, this, action([this] { Edit1Change(Edit1); }));
    connect(BitBtn1, &QPushButton::clicked, this, action([this] { BitBtn1Click(BitBtn1); }));
    connect(ListBox1, &TListBox::Click, this, action([this] { ListBox1Click(ListBox1); }));
    connect(ListBox1, &TListBox::MouseDown, this,
            [this](Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) noexcept {
                if (!FFileWork)
                    kestrane::widgets::runSafely([&] { ListBox1MouseDown(ListBox1, Button, Shift, X, Y); });
            });
    connect(ValueListEditor1, &TValueListEditor::Validate, this,
            [this](int ACol, int ARow, const QString &KeyName, const QString &KeyValue) noexcept {
                kestrane::widgets::runSafely(
                    [&] { ValueListEditor1Validate(ValueListEditor1, ACol, ARow, KeyName, KeyValue); });
            });
    connect(BitBtn2, &QPushButton::clicked, this, action([this] { BitBtn2Click(BitBtn2); }));
    connect(BitBtn3, &QPushButton::clicked, this, action([this] { BitBtn3Click(BitBtn3); }));
    connect(BitBtn4, &QPushButton::clicked, this, action([this] { BitBtn4Click(BitBtn4); }));
    connect(BitBtn5, &QPushButton::clicked, this, action([this] { BitBtn5Click(BitBtn5); }));
    connect(SpeedButton1, &QToolButton::clicked, this, action([this] { SpeedButton1Click(SpeedButton1); }));
}

// The window title and every text of the window in the interface language.
// Controls whose text names them (the label, the buttons) are named by it for screen
// readers too; the others get a name of their own.
void TEditor::applyLanguage()
{
    const EditorTexts &texts = *FTexts;
    setWindowTitle(FAppName + texts.titleVersion.toString() + FAppVersion);
    Label1->setText(texts.fileLabel.toString());
    Label1->adjustSize();
    ValueListEditor1->SetTitleCaption(0, texts.keyTitle.toString());
    ValueListEditor1->SetTitleCaption(1, texts.valueTitle.toString());
    BitBtn1->setText(texts.locate.toString());
    BitBtn2->setText(texts.save.toString());
    BitBtn3->setText(texts.cancel.toString());
    BitBtn4->setText(texts.newKey.toString());
    BitBtn5->setText(texts.newSection.toString());
    OpenDialog1->SetFilter(texts.openFilter.toString());

    Panel1->setAccessibleName(texts.fileBarName.toString());
    Edit1->setAccessibleName(texts.fileNameBoxName.toString());
    FReadNotice->setAccessibleName(texts.readNoticeName.toString());
    Panel2->setAccessibleName(texts.workAreaName.toString());
    ListBox1->setAccessibleName(texts.sectionListName.toString());
    ValueListEditor1->setAccessibleName(texts.gridName.toString());
    // The grid's cell editor edits the value column.
    for (QLineEdit *cellEditor : ValueListEditor1->findChildren<QLineEdit *>())
        cellEditor->setAccessibleName(texts.cellEditorName.toString());
    Panel3->setAccessibleName(texts.buttonBarName.toString());
    SpeedButton1->setAccessibleName(texts.aboutButtonName.toString());
    SpeedButton1->setToolTip(texts.aboutButtonName.toString());
}

void TEditor::showError(const std::exception &E)
{
    const auto *failure = dynamic_cast<const Exception *>(&E);
    kestrane::widgets::dialogs().showError(this, failureText(E), failure ? failure->HelpContext() : 0);
}

// The enabled flags of Save, Cancel, New Key and New Section, in that order.
void TEditor::setActions(bool Save, bool Cancel, bool NewKey, bool NewSection)
{
    BitBtn2->setEnabled(Save);
    BitBtn3->setEnabled(Cancel);
    BitBtn4->setEnabled(NewKey);
    BitBtn5->setEnabled(NewSection);
}

void TEditor::FormCreate(QObject *Sender)
{
    Q_UNUSED(Sender)
    SetConstraints(640, 480);
    // The English name of the user's first interface language picks the texts.
    FTexts = &kestrane::editor::textsFor(kestrane::locale::userLanguageName());
    Panel1->SetCaption({});
    Edit1->clear();
    Panel2->SetCaption({});
    Panel3->SetCaption({});
    setActions(false, false, false, false);
    SpeedButton1->setAutoRaise(true);
    {
        // Owned by the window, and freed however the reading ends; a failure ends the
        // window's creation steps here.
        const std::unique_ptr<TVersionInfo> info = std::make_unique<TVersionInfo>(this);
        FVersionOpener(*info);
        FAppName = info->ProductName();
        FAppDescription = info->FileDescription();
        FAppVersion = info->FileVersion();
        FAppCopyright = info->LegalCopyRight();
        info->Close();
    }
    applyLanguage();
}

// Fills the About box with the product details in the interface language and shows it
// over this window.
void TEditor::SpeedButton1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    if (!About)
        About = new TAbout(this);
    TAbout *box = About;
    const EditorTexts &texts = *FTexts;
    box->Label1->setText(FAppName);
    box->Label2->setText(FAppDescription);
    box->Label4->setText(u"Copyright "_s + FAppCopyright);
    box->setWindowTitle(texts.aboutTitle.toString());
    box->Label3->setText(texts.aboutVersion.toString() + FAppVersion);
    box->Memo1->setPlainText(texts.aboutNotice.toString());
    box->Image1->setAccessibleName(texts.aboutLogoName.toString());
    box->Memo1->setAccessibleName(texts.aboutNoticeName.toString());
    box->ShowModal();
}

void TEditor::FormResize(QObject *Sender)
{
    Q_UNUSED(Sender)
    // New Section and About would share one place at the bar's left end: New Section
    // goes right of About instead, so both stay visible and usable at every width.
    constexpr int kAboutLeft = 10;
    SetLeft(BitBtn5, std::max(ListBox1->x() + 10, kAboutLeft + SpeedButton1->width() + 10));
    SetLeft(BitBtn1, Panel1->ClientWidth() - BitBtn1->width() - 10);
    SetWidth(Edit1, BitBtn1->x() - Edit1->x() - 10);
    // Beside the label, over the box.
    const int noticeLeft = Label1->x() + Label1->width() + 10;
    FReadNotice->setGeometry(noticeLeft, Label1->y(), std::max(0, Edit1->x() + Edit1->width() - noticeLeft),
                             Label1->height());
    SetWidth(ListBox1, Panel2->ClientWidth() / 4);
    SetLeft(BitBtn4, ValueListEditor1->x() + 10);
    SetLeft(BitBtn3, Panel3->ClientWidth() - BitBtn3->width() - 10);
    SetLeft(BitBtn2, BitBtn3->x() - BitBtn2->width() - 10);
    SetLeft(SpeedButton1, kAboutLeft);
}

// Each change empties the window; a name of a file starts the read of its sections,
// which ends in sectionsRead. Cancel and New Section wait for it.
void TEditor::Edit1Change(QObject *Sender)
{
    Q_UNUSED(Sender)
    ListBox1->Clear();
    ValueListEditor1->ClearStrings();
    FLoadedLines.clear();
    FAddedSections.clear();
    setActions(false, false, false, false);
    ++FNameChange;
    FNextRead.reset();
    FReadFailure.clear();
    FReadNotice->hide();
    Edit1->setAccessibleDescription({});
    FTypingPause->start();
    if (fileExists(Edit1->text()))
        readSections(Edit1->text());
}

// Reads FileName's sections on a thread of its own, so that no file, however large,
// keeps the window from taking the next keystroke. One read runs at a time, under a
// busy cursor on the list: a name typed meanwhile is read when it ends, and only the
// latest.
void TEditor::readSections(const QString &FileName)
{
    if (FReader.joinable()) {
        FNextRead = FileName;
        return;
    }
    ListBox1->setCursor(Qt::BusyCursor);
    const quint64 change = FNameChange;
    FReader = std::thread([this, FileName, change] {
        QStringList sections;
        std::exception_ptr failure;
        try {
            TIniFile ini(FileName);
            ini.ReadSections(sections);
        } catch (...) {
            failure = std::current_exception();
        }
        // Dropped with the window if it is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, change, sections = std::move(sections), failure]() mutable noexcept {
                kestrane::widgets::runSafely([&] { sectionsRead(change, std::move(sections), failure); });
            },
            Qt::QueuedConnection);
    });
}

// A read has ended: its result is shown if the name has not changed since.
void TEditor::sectionsRead(quint64 NameChange, QStringList Sections, const std::exception_ptr &Failure)
{
    FReader.join();
    if (FNextRead) {
        const QString next = *std::exchange(FNextRead, std::nullopt);
        readSections(next);
        return;
    }
    ListBox1->unsetCursor();
    if (NameChange != FNameChange)
        return;
    BitBtn3->setEnabled(true);
    BitBtn5->setEnabled(true);
    if (!Failure) {
        ListBox1->SetItems(std::move(Sections));
        return;
    }
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception &e) {
        FReadFailure = failureText(e);
    }
    showReadFailure();
}

// Says why the typed name cannot be read, once the user has paused on it: in the file
// bar, not in a box, so that no keystroke typed meanwhile goes astray.
void TEditor::showReadFailure()
{
    if (FReadFailure.isEmpty() || FTypingPause->isActive())
        return;
    FReadNotice->setText(FReadFailure);
    FReadNotice->setToolTip(FReadFailure);
    FReadNotice->setAccessibleDescription(FReadFailure);
    FReadNotice->show();
    Edit1->setAccessibleDescription(FReadFailure);
}

void TEditor::BitBtn1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    if (OpenDialog1->Execute())
        Edit1->setText(OpenDialog1->FileName());
}

void TEditor::ListBox1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    ValueListEditor1->ClearStrings();
    FLoadedLines.clear();
    const bool open = fileExists(Edit1->text());
    setActions(false, open, false, open);
    if (ListBox1->ItemIndex() < 0)
        return;
    try {
        TIniFile ini(Edit1->text());
        QStringList lines;
        ini.ReadSectionValues(ListBox1->SelectedItem(), lines);
        showSection(std::move(lines));
        BitBtn4->setEnabled(true);
        BitBtn5->setEnabled(true);
    } catch (const std::exception &e) {
        showError(e);
    }
}

void TEditor::ValueListEditor1Validate(QObject *Sender, int ACol, int ARow, const QString &KeyName,
                                       const QString &KeyValue)
{
    Q_UNUSED(Sender)
    Q_UNUSED(ACol)
    Q_UNUSED(ARow)
    Q_UNUSED(KeyName)
    Q_UNUSED(KeyValue)
    BitBtn2->setEnabled(true);
    BitBtn3->setEnabled(true);
}

// Save: the section's lines written through one INI-file object, so that the file
// changes once, or not at all.
void TEditor::BitBtn2Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    bool saved = true;
    if (ListBox1->ItemIndex() >= 0 && ValueListEditor1->LineCount() > 0) {
        saved = false;
        try {
            saveSection();
            saved = true;
        } catch (const std::exception &e) {
            showError(e);
        }
        BitBtn4->setEnabled(true);
    }
    // After a failure the section is not in the file: Save and Cancel stay usable.
    BitBtn2->setEnabled(!saved);
    BitBtn3->setEnabled(!saved);
}

// Writes what sectionWrites picks, each value so that it reads back as typed: one the
// file holds between quotes keeps them, and one whose outer blanks or quotes a read
// would take off is quoted. A file that vanished meanwhile holds nobody's changes: it
// is made anew with every line shown. The grid then shows what the file holds for the
// section, the current row kept.
void TEditor::saveSection()
{
    const QStringList lines = ValueListEditor1->Strings();
    // A value the file cannot hold is refused before anything is written. The rule is
    // the engine's own (checkText); it is asked here, before any write, so that the
    // refusal names the key in the window's language rather than the engine's text.
    for (const QString &line : lines) {
        const kestrane::LineParts parts = kestrane::splitLine(line);
        if (parts.hasEquals && kestrane::ini::checkText(parts.value) != kestrane::ini::TextProblem::None)
            throw Exception(FTexts->valueRefused.toString().arg(parts.key));
    }
    const QString fileName = Edit1->text();
    const QString section = ListBox1->SelectedItem();
    const bool madeAnew = !QFileInfo::exists(fileName);
    const std::vector<PendingWrite> writes = sectionWrites(lines, FLoadedLines, madeAnew);
    QStringList saved;
    QStringList inFile;
    runFileWork([&] {
        TIniFile ini(fileName);
        for (const PendingWrite &write : writes) {
            // Written so that it reads back as shown (kestrane::ini::storedValue).
            const QChar quote = madeAnew ? QChar() : ini.ValueQuote(section, write.key);
            ini.WriteString(section, write.key, *kestrane::ini::storedValue(write.value, quote));
        }
        ini.UpdateFile();
        TIniFile after(fileName);
        after.ReadSections(inFile);
        after.ReadSectionValues(section, saved);
    });
    listFileSections(std::move(inFile), {});
    ListBox1->SetItemIndex(ListBox1->IndexOf(section));
    const int row = ValueListEditor1->Row();
    showSection(std::move(saved));
    ValueListEditor1->SetRow(row);
}

// After a save or a deletion, the list names the sections InFile, as the file now
// holds them (another program may have replaced it), then those added with New Section
// that the file still lacks, but Gone, the one deleted. No section is selected.
void TEditor::listFileSections(QStringList InFile, const QString &Gone)
{
    QSet<QString> names;
    for (const QString &name : std::as_const(InFile))
        names.insert(name.toCaseFolded());
    QStringList added;
    for (const QString &name : std::as_const(FAddedSections))
        if (!names.contains(name.toCaseFolded()) && name.toCaseFolded() != Gone.toCaseFolded())
            added.append(name);
    FAddedSections = added;
    InFile.append(added);
    ListBox1->SetItems(std::move(InFile));
}

// The section's lines as read: shown, noted where a key repeats, and kept for Save.
void TEditor::showSection(QStringList Lines)
{
    FLoadedLines = Lines;
    QStringList notes = repeatedKeyNotes(Lines, *FTexts);
    ValueListEditor1->SetStrings(std::move(Lines));
    if (!notes.isEmpty())
        ValueListEditor1->SetNotes(std::move(notes));
}

// Runs Work, the file operations of a save or a deletion, on a thread of its own and
// returns when it ends: a save may wait seconds for another program's lock, and the
// window keeps painting meanwhile, under a busy cursor, taking no input. Work touches
// no widget. A failure of Work is raised again here.
void TEditor::runFileWork(const std::function<void()> &Work)
{
    std::exception_ptr failure;
    QEventLoop loop;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    FFileWork = true;
    const auto idle = qScopeGuard([this] {
        FFileWork = false;
        QGuiApplication::restoreOverrideCursor();
    });
    std::thread worker([&] {
        try {
            Work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the application quits: the work still ends first.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Cancel: drops unsaved edits by reloading the section; with nothing unsaved, closes
// the file.
void TEditor::BitBtn3Click(QObject *Sender)
{
    if (BitBtn2->isEnabled()) {
        ListBox1Click(Sender);
        return;
    }
    Edit1->clear();
    ListBox1->Clear();
    ValueListEditor1->ClearStrings();
    FLoadedLines.clear();
    setActions(false, false, false, false);
}

// The name typed into the input dialog, without blanks and control characters at its
// ends; empty when the user cancelled or typed nothing else.
QString TEditor::askNewName(QStringView Caption, QStringView Prompt)
{
    QString name;
    if (!kestrane::widgets::dialogs().inputQuery(this, Caption.toString(), Prompt.toString(), name))
        return QString();
    return trimBlanks(name);
}

// New Key: a row with an empty value, written by the next Save.
void TEditor::BitBtn4Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    const QString name = askNewName(FTexts->newKeyCaption, FTexts->newKeyPrompt);
    if (name.isEmpty())
        return;
    // A name the file cannot hold as one key is refused, not split or broken.
    QString refusal;
    switch (kestrane::ini::checkNewKey(name)) {
    case kestrane::ini::TextProblem::None:
        break;
    case kestrane::ini::TextProblem::LineBreakOrNul:
        refusal = FTexts->keyLineBreakRefused.toString();
        break;
    case kestrane::ini::TextProblem::Equals:
        refusal = FTexts->keyEqualsRefused.toString().arg(name);
        break;
    case kestrane::ini::TextProblem::LeadingMarker:
        refusal = FTexts->keyMarkerRefused.toString().arg(name);
        break;
    }
    if (!refusal.isEmpty()) {
        kestrane::widgets::dialogs().showError(this, refusal, 0);
        return;
    }
    if (kestrane::IndexOfName(ValueListEditor1->Strings(), name) >= 0)
        return;
    ValueListEditor1->InsertRow(name, QString(), true);
    BitBtn2->setEnabled(true);
    BitBtn3->setEnabled(true);
}

// New Section: an item of the section list only, until a key is saved under it.
void TEditor::BitBtn5Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    const QString name = askNewName(FTexts->newSectionCaption, FTexts->newSectionPrompt);
    if (name.isEmpty())
        return;
    if (kestrane::ini::checkText(name) != kestrane::ini::TextProblem::None) {
        kestrane::widgets::dialogs().showError(this, FTexts->sectionLineBreakRefused.toString(), 0);
        return;
    }
    if (ListBox1->IndexOf(name) >= 0)
        return;
    ListBox1->Add(name);
    FAddedSections.append(name);
    BitBtn2->setEnabled(true);
    BitBtn3->setEnabled(true);
}

// A right-button press deletes the selected section, wherever the pointer is, once
// the user confirms.
void TEditor::ListBox1MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    Q_UNUSED(Sender)
    Q_UNUSED(Shift)
    Q_UNUSED(X)
    Q_UNUSED(Y)
    if (ListBox1->ItemIndex() < 0 || Button != Qt::RightButton
        || !kestrane::widgets::dialogs().confirm(this, FTexts->deleteSectionQuestion.toString()))
        return;
    try {
        const QString fileName = Edit1->text();
        const QString section = ListBox1->SelectedItem();
        QStringList after;
        runFileWork([&] {
            TIniFile ini(fileName);
            ini.EraseSection(section);
            ini.UpdateFile();
            TIniFile(fileName).ReadSections(after);
        });
        // On disk first: a failure leaves the item selected.
        listFileSections(std::move(after), section);
    } catch (const std::exception &e) {
        showError(e);
    }
    ListBox1Click(ListBox1);
}
