// The editor window: a file-name bar along the top, the section list and the
// key/value grid filling the middle, a button bar along the bottom.
//
// Every control carries its form name as its object name. The handlers are plain
// member functions, entered through the application's guard; ConnectHandlers() holds
// every connection. Nothing is kept between events but the file-name box's text, the
// section list, the grid's lines and the enabled flags of the four action buttons.
#pragma once

#include "platform/widgets/form.h"

#include <QString>

#include <exception>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TListBox;
class TOpenDialog;
class TValueListEditor;
class TVersionInfo;

class TEditor : public TForm {
    Q_OBJECT
public:
    explicit TEditor(QWidget *Parent = nullptr);

private:
    void CreateControls();
    void ConnectHandlers();
    void ApplyLanguage();
    void ShowError(const std::exception &E);
    QString AskNewName(const QString &Caption, const QString &Prompt);

    void FormCreate(QObject *Sender);
    void FormResize(QObject *Sender);
    void SpeedButton1Click(QObject *Sender);
    void Edit1Change(QObject *Sender);
    void BitBtn1Click(QObject *Sender);
    void ListBox1Click(QObject *Sender);
    void ValueListEditor1Validate(QObject *Sender, int ACol, int ARow, const QString &KeyName,
                                  const QString &KeyValue);
    void BitBtn2Click(QObject *Sender);
    void BitBtn3Click(QObject *Sender);
    void BitBtn4Click(QObject *Sender);
    void BitBtn5Click(QObject *Sender);
    void ListBox1MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void SaveSection();

    TPanel *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *BitBtn1 = nullptr;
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

    // The English name of the user's language, read once while the window is created.
    QString LanguageName;
    // The interface language test every text goes through: Portuguese or English.
    [[nodiscard]] bool IsPortuguese() const { return LanguageName.startsWith(u"Portug"); }
    // The product details from the program's own version information, read once while
    // the window is created; empty when it carries none.
    QString AppName;
    QString AppDescription;
    QString AppVersion;
    QString AppCopyright;
};

namespace kestrane::editor {

// Opens the version information that window creation reads the product details from;
// the default opens the running program's own executable. Tests install another to
// read a different file or to fail. Null puts the default back; the previous opener is
// returned.
using TVersionOpener = void (*)(TVersionInfo &Info);
TVersionOpener SetVersionOpener(TVersionOpener Opener);

} // namespace kestrane::editor
