// The editor window: a file-name bar along the top, the section list and the
// key/value grid filling the middle, a button bar along the bottom.
//
// Every control carries its form name as its object name. The handlers are plain
// member functions, entered through safeHandler(); connectHandlers() holds every
// connection. Nothing is kept between events but the file-name box's text, the section
// list and which of its names were added and not saved, the grid's lines, the section's
// lines as they were read or last saved, the enabled flags of the four action buttons,
// and the read of the typed name that runs.
//
// Saves and deletions, which may wait for another program's lock, run their file work
// on a thread of their own while the window stays painted (runFileWork). The typed
// name's sections are read on a thread of their own too, while the window takes input
// (readSections): a read that a later change of the name makes stale is dropped, and
// why a name cannot be read is said in the file bar once the user stops typing.
#pragma once

#include "platform/widgets/form.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <thread>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TListBox;
class TOpenDialog;
class TValueListEditor;
class TVersionInfo;

namespace kestrane::editor {
struct EditorTexts;
// Opens the version information that window creation reads the product details from.
using VersionOpener = std::function<void(TVersionInfo &Info)>;
} // namespace kestrane::editor

class TEditor : public TForm {
    Q_OBJECT
public:
    // Reads the product details from the running program's own executable.
    explicit TEditor(QWidget *Parent = nullptr);
    // Reads them through Opener instead: another file, or a failing read.
    explicit TEditor(kestrane::editor::VersionOpener Opener, QWidget *Parent = nullptr);
    // Waits for a read of the typed name that is still running.
    ~TEditor() override;

private:
    void createControls();
    void connectHandlers();
    void applyLanguage();
    void showError(const std::exception &E);
    void setActions(bool Save, bool Cancel, bool NewKey, bool NewSection);
    QString askNewName(QStringView Caption, QStringView Prompt);
    void saveSection();
    void showSection(QStringList Lines);
    void runFileWork(const std::function<void()> &Work);
    void readSections(const QString &FileName);
    void sectionsRead(quint64 NameChange, QStringList Sections, const std::exception_ptr &Failure);
    void showReadFailure();
    void listFileSections(QStringList InFile, const QString &Gone);

    void FormCreate(QObject *Sender);
    void FormResize(QObject *Sender);
    void SpeedButton1Click(QObject *Sender);
    void Edit1Change(QObject *Sender);
    void BitBtn1Click(QObject *Sender);
    void ListBox1Click(QObject *Sender);
    void ValueListEditor1Validate(QObject *Sender, int ACol, int ARow, const QString &KeyName, const QString &KeyValue);
    void BitBtn2Click(QObject *Sender);
    void BitBtn3Click(QObject *Sender);
    void BitBtn4Click(QObject *Sender);
    void BitBtn5Click(QObject *Sender);
    void ListBox1MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

    TPanel *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    // Why the typed name cannot be read; hidden while there is nothing to say.
    QLabel *FReadNotice = nullptr;
    TPanel *Panel2 = nullptr;
    TListBox *ListBox1 = nullptr;
    TValueListEditor *ValueListEditor1 = nullptr;
    TPanel *Panel3 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QPushButton *BitBtn3 = nullptr;
    QPushButton *BitBtn4 = nullptr;
    QPushButton *BitBtn5 = nullptr;
    TOpenDialog *OpenDialog1 = nullptr;

    kestrane::editor::VersionOpener FVersionOpener;
    // The texts of the user's language, picked while the window is created.
    const kestrane::editor::EditorTexts *FTexts;
    // The product details from the program's own version information, read once while
    // the window is created; empty when it carries none.
    QString FAppName;
    QString FAppDescription;
    QString FAppVersion;
    QString FAppCopyright;
    // The shown section's lines as they were read or last saved: Save writes only what
    // differs from them, so that a value another program changed since is kept.
    QStringList FLoadedLines;
    // True while runFileWork waits for its thread.
    bool FFileWork = false;
    // The sections added with New Section that the file does not hold yet.
    QStringList FAddedSections;
    // Counts the changes of the typed name: a read's result is shown only while no
    // change followed the one it was started for.
    quint64 FNameChange = 0;
    // The one read of a typed name that runs, and the name to read once it ends.
    std::thread FReader;
    std::optional<QString> FNextRead;
    // Why the typed name cannot be read, said once the user has paused on it.
    QString FReadFailure;
    QTimer *FTypingPause = nullptr;
};
