/*
 * Supplies the dialogs in use: dialogs() returns the provider set by the innermost live
 * ScopedDialogs, or the built-in QtDialogs otherwise. QtDialogs builds each dialog, fixes its
 * texts and size, runs it modally with exec() and reads the answer before deleting it. TOpenDialog
 * turns its "description|pattern" filter into Qt name filters with qtNameFilters, passes the title
 * and last file to the provider in an OpenDialogRequest, and keeps the chosen path for the next
 * call.
 */
#include "platform/widgets/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <QTreeView>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace kestrane::widgets {

namespace {

QtDialogs GQtDialogs;
// Null means no override; ScopedDialogs sets and restores it, so scopes must end in the reverse
// order of their creation.
DialogProvider *GDialogs = nullptr;

void showBox(QWidget *Owner, const QString &Caption, const QString &Message)
{
    QMessageBox box(QMessageBox::Critical, Caption, Message, QMessageBox::Ok, Owner);
    // Set explicitly, so a loaded Qt translation cannot change the button's text.
    box.button(QMessageBox::Ok)->setText(u"OK"_s);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    // Plain text, so a message containing markup characters is shown literally.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Centres Dialog, at its final size, on the monitor of its owner.
void centreOnMonitor(QWidget *Dialog, const QWidget *Owner)
{
    const QScreen *screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Laid out first, so width and height are the final size used for centring. Example: an
    // available area of 1920x1040 at the origin centres at (959,519); a 400x200 dialog moves to
    // (759,419).
    Dialog->adjustSize();
    const QRect area = screen->availableGeometry();
    Dialog->move(area.center() - QPoint(Dialog->width() / 2, Dialog->height() / 2));
}

} // namespace

DialogProvider &dialogs()
{
    return GDialogs ? *GDialogs : GQtDialogs;
}

ScopedDialogs::ScopedDialogs(DialogProvider &Provider)
    : FPrevious(GDialogs)
{
    GDialogs = &Provider;
}

ScopedDialogs::~ScopedDialogs()
{
    GDialogs = FPrevious;
}

void QtDialogs::showError(QWidget *Owner, const QString &Message, int HelpContext)
{
    Q_UNUSED(HelpContext)
    showBox(Owner, u"Error"_s, Message);
}

void QtDialogs::showException(QWidget *Owner, const QString &Caption, const QString &Message)
{
    showBox(Owner, Caption, Message);
}

std::optional<QString> QtDialogs::executeOpen(QWidget *Owner, const OpenDialogRequest &Request)
{
    // AnyFile: the chosen file need not exist, and no check is asked of the dialog.
    QPointer<QFileDialog> dialog = new QFileDialog(Owner);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Without a title of ours the dialog keeps its own ("Open"), which also names it
    // for screen readers.
    if (!Request.title.isEmpty())
        dialog->setWindowTitle(Request.title);
    if (!Request.filters.isEmpty()) {
        dialog->setNameFilters(Request.filters);
        dialog->selectNameFilter(Request.filters.constFirst());
    }
    if (!Request.fileName.isEmpty()) {
        const QFileInfo last(Request.fileName);
        // Starts in the last file's folder with its name preselected.
        dialog->setDirectory(last.absolutePath());
        dialog->selectFile(last.fileName());
    }
    // Wide enough that the size, type and date columns show whole.
    QSize size = dialog->sizeHint().expandedTo(QSize(860, 520));
    if (const QScreen *screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    dialog->resize(size);
    // Found by object name; when Qt's dialog has no such view, the column widths stay as they are.
    if (auto *files = dialog->findChild<QTreeView *>(u"treeView"_s)) {
        const QFontMetrics metrics(files->font());
        const auto fit = [&](int Column, const QString &Sample) {
            files->header()->resizeSection(Column, metrics.horizontalAdvance(Sample) + 24);
        };
        fit(1, u"1023.9 KiB"_s);
        fit(2, u"plain text document"_s);
        // The date sample is formatted in the user's locale, so its width matches what the column
        // shows.
        fit(3, QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat) + u":00"_s);
        files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    const bool confirmed = dialog->exec() == QDialog::Accepted;
    std::optional<QString> result;
    // The QPointer is null if the dialog was destroyed during exec(), for example with its owner;
    // then nothing is read from it.
    if (dialog && confirmed && !dialog->selectedFiles().isEmpty())
        result = QDir::cleanPath(QFileInfo(dialog->selectedFiles().constFirst()).absoluteFilePath());
    delete dialog.data();
    return result;
}

bool QtDialogs::inputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt, QString &Value)
{
    QPointer<QInputDialog> dialog = new QInputDialog(Owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setOkButtonText(u"OK"_s);
    dialog->setCancelButtonText(u"Cancel"_s);
    dialog->setWindowTitle(Caption);
    dialog->setLabelText(Prompt);
    dialog->setTextValue(Value);
    (void)dialog->sizeHint(); // builds the dialog's layout and children
    if (auto *label = dialog->findChild<QLabel *>())
        label->setWordWrap(true);
    if (auto *edit = dialog->findChild<QLineEdit *>())
        edit->setMaxLength(255);
    // Wide enough for the caption in a title bar with a bold font and its buttons;
    // then a fixed frame, sized by the layout.
    QFont titleFont = dialog->font();
    titleFont.setBold(true);
    // Example: a caption 200 pixels wide in bold gives max(300, 200*11/10 + 120) = 340.
    const int width = std::max(300, QFontMetrics(titleFont).horizontalAdvance(Caption) * 11 / 10 + 120);
    if (auto *edit = dialog->findChild<QLineEdit *>()) {
        const QMargins margins = dialog->layout() ? dialog->layout()->contentsMargins() : QMargins();
        // The edit box's minimum width is the target width less the layout's side margins, so the
        // dialog comes out about that wide.
        edit->setMinimumWidth(width - margins.left() - margins.right());
    }
    if (QLayout *layout = dialog->layout())
        layout->setSizeConstraint(QLayout::SetFixedSize);
    centreOnMonitor(dialog, Owner);
    const bool confirmed = dialog->exec() == QDialog::Accepted;
    // Value is written only on OK, and only while the dialog still exists.
    if (dialog && confirmed)
        Value = dialog->textValue();
    delete dialog.data();
    return confirmed;
}

bool QtDialogs::confirm(QWidget *Owner, const QString &Question)
{
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Question, u"Confirm"_s, Question, QMessageBox::Yes | QMessageBox::No, Owner);
    box->button(QMessageBox::Yes)->setText(u"&Yes"_s);
    box->button(QMessageBox::No)->setText(u"&No"_s);
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::No);
    box->setTextFormat(Qt::PlainText);
    centreOnMonitor(box, Owner);
    box->exec();
    // Only a click on Yes counts; any other way of closing gives false, as does a box destroyed
    // during exec().
    const bool yes = box && box->clickedButton() == box->button(QMessageBox::Yes);
    delete box.data();
    return yes;
}

bool installQtTranslations()
{
    // Owned by the application object, so it stays installed for the program's lifetime; deleted
    // at once when no file loads.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale::system(), u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

QStringList qtNameFilters(const QString &Filter)
{
    QStringList result;
    const QStringList parts = Filter.split(u'|');
    // Entries are taken two at a time; a trailing description without a pattern is dropped, and an
    // empty filter gives an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString &description = parts[i];
        QString masks = parts[i + 1];
        masks.replace(u';', u' ');
        const QString bracketed = u'(' + masks + u')';
        // Example: "Text files|*.txt;*.log" gives "Text files (*.txt *.log)", while "Text
        // (*.TXT)|*.txt" is kept as it is, because the match ignores case.
        if (description.endsWith(bracketed, Qt::CaseInsensitive))
            result.append(description);
        else
            result.append(description + u' ' + bracketed);
    }
    return result;
}

} // namespace kestrane::widgets

// Parented to Owner, so the component is deleted with the form.
TOpenDialog::TOpenDialog(QWidget *Owner)
    : QObject(Owner)
    , FOwner(Owner)
{
}

bool TOpenDialog::Execute()
{
    kestrane::widgets::OpenDialogRequest request;
    request.title = FTitle;
    request.fileName = FFileName;
    request.filters = kestrane::widgets::qtNameFilters(FFilter);
    const std::optional<QString> chosen = kestrane::widgets::dialogs().executeOpen(FOwner, request);
    // On cancel FileName keeps its previous value.
    if (!chosen)
        return false;
    FFileName = *chosen;
    return true;
}
