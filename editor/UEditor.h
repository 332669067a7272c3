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

class TEditor : public TForm {
    Q_OBJECT
public:
    explicit TEditor(QWidget *Parent = nullptr);

private:
    void CreateControls();
    void ConnectHandlers();
    void ApplyLanguage();
    void ShowError(const std::exception &E);

    void FormCreate(QObject *Sender);
    void FormResize(QObject *Sender);
    void Edit1Change(QObject *Sender);
    void BitBtn1Click(QObject *Sender);
    void ListBox1Click(QObject *Sender);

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
};
