// The About box: the maker's logo, the product's name, description, version and
// copyright, and a legal notice. It is created once at start-up, hidden; the editor
// window fills in its texts in the interface language and shows it modally.
//
// Every control carries its form name as its object name.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TAbout : public QDialog {
    Q_OBJECT
public:
    // Without a Parent the box belongs to the application's main form, when there is
    // one: it is shown over that window and destroyed with it.
    explicit TAbout(QWidget *Parent = nullptr);

    // Shows the box modally and returns when it closes: OK gives QDialog::Accepted, the
    // window's close command QDialog::Rejected. The first showing centres the box over
    // its owner window, never beyond the desktop's left or top edge; later showings put
    // it where the user left it.
    int ShowModal();

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Image1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QPushButton *Button1 = nullptr;

protected:
    // Escape closes nothing: the box has no cancel button.
    void keyPressEvent(QKeyEvent *Event) override;
    // A click on the logo.
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void createControls();
    void Image1Click(QObject *Sender);
    void placeOverOwner();

    bool FPlaced = false;
};

// The About box the start-up sequence created; null until then and once it is gone.
extern QPointer<TAbout> About;

// The maker's web address, a product setting: the logo's tooltip, opened by a click.
[[nodiscard]] QString WebAddress();
