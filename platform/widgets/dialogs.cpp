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
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTreeView>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace kestrane::widgets {

namespace {

QtDialogs GQtDialogs;
DialogProvider *GDialogs = nullptr;

void ShowBox(QWidget *Owner, const QString &Caption, const QString &Message)
{
    QMessageBox Box(QMessageBox::Critical, Caption, Message, QMessageBox::Ok, Owner);
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Ok);
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}

// Centres Dialog, at its final size, on the monitor of its owner.
void CentreOnMonitor(QWidget *Dialog, const QWidget *Owner)
{
    const QScreen *Screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen();
    if (!Screen)
        return;
    Dialog->adjustSize();
    const QRect Area = Screen->availableGeometry();
    Dialog->move(Area.center() - QPoint(Dialog->width() / 2, Dialog->height() / 2));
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
    ShowBox(Owner, u"Error"_s, Message);
}

void QtDialogs::showException(QWidget *Owner, const QString &Caption, const QString &Message)
{
    ShowBox(Owner, Caption, Message);
}

std::optional<QString> QtDialogs::executeOpen(QWidget *Owner, const OpenDialogRequest &Request)
{
    // AnyFile: the chosen file need not exist, and no check is asked of the dialog.
    QPointer<QFileDialog> Dialog = new QFileDialog(Owner);
    Dialog->setOption(QFileDialog::DontUseNativeDialog);
    Dialog->setFileMode(QFileDialog::AnyFile);
    Dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Without a title of ours the dialog keeps its own ("Open"), which also names it
    // for screen readers.
    if (!Request.Title.isEmpty())
        Dialog->setWindowTitle(Request.Title);
    if (!Request.Filters.isEmpty()) {
        Dialog->setNameFilters(Request.Filters);
        Dialog->selectNameFilter(Request.Filters.constFirst());
    }
    if (!Request.FileName.isEmpty()) {
        const QFileInfo Last(Request.FileName);
        Dialog->setDirectory(Last.absolutePath());
        Dialog->selectFile(Last.fileName());
    }
    // Wide enough that the size, type and date columns show whole.
    QSize Size = Dialog->sizeHint().expandedTo(QSize(860, 520));
    if (const QScreen *Screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen())
        Size = Size.boundedTo(Screen->availableGeometry().size());
    Dialog->resize(Size);
    if (auto *Files = Dialog->findChild<QTreeView *>(u"treeView"_s)) {
        const QFontMetrics Metrics(Files->font());
        const auto Fit = [&](int Column, const QString &Sample) {
            Files->header()->resizeSection(Column, Metrics.horizontalAdvance(Sample) + 24);
        };
        Fit(1, u"1023.9 KiB"_s);
        Fit(2, u"plain text document"_s);
        Fit(3, QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat) + u":00"_s);
        Files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    const bool Confirmed = Dialog->exec() == QDialog::Accepted;
    std::optional<QString> Result;
    if (Dialog && Confirmed && !Dialog->selectedFiles().isEmpty())
        Result = QDir::cleanPath(QFileInfo(Dialog->selectedFiles().constFirst()).absoluteFilePath());
    delete Dialog.data();
    return Result;
}

bool QtDialogs::inputQuery(QWidget *Owner, const QString &Caption, const QString &Prompt, QString &Value)
{
    QPointer<QInputDialog> Dialog = new QInputDialog(Owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    Dialog->setInputMode(QInputDialog::TextInput);
    Dialog->setWindowTitle(Caption);
    Dialog->setLabelText(Prompt);
    Dialog->setTextValue(Value);
    (void)Dialog->sizeHint(); // builds the dialog's layout and children
    if (auto *Label = Dialog->findChild<QLabel *>())
        Label->setWordWrap(true);
    if (auto *Edit = Dialog->findChild<QLineEdit *>())
        Edit->setMaxLength(255);
    // Wide enough for the caption in a title bar with a bold font and its buttons;
    // then a fixed frame, sized by the layout.
    QFont TitleFont = Dialog->font();
    TitleFont.setBold(true);
    const int Width = std::max(300, QFontMetrics(TitleFont).horizontalAdvance(Caption) * 11 / 10 + 120);
    if (auto *Edit = Dialog->findChild<QLineEdit *>()) {
        const QMargins Margins = Dialog->layout() ? Dialog->layout()->contentsMargins() : QMargins();
        Edit->setMinimumWidth(Width - Margins.left() - Margins.right());
    }
    if (QLayout *Layout = Dialog->layout())
        Layout->setSizeConstraint(QLayout::SetFixedSize);
    CentreOnMonitor(Dialog, Owner);
    const bool Confirmed = Dialog->exec() == QDialog::Accepted;
    if (Dialog && Confirmed)
        Value = Dialog->textValue();
    delete Dialog.data();
    return Confirmed;
}

bool QtDialogs::confirm(QWidget *Owner, const QString &Question)
{
    QPointer<QMessageBox> Box =
        new QMessageBox(QMessageBox::Question, u"Confirm"_s, Question, QMessageBox::Yes | QMessageBox::No, Owner);
    Box->setDefaultButton(QMessageBox::Yes);
    Box->setEscapeButton(QMessageBox::No);
    Box->setTextFormat(Qt::PlainText);
    CentreOnMonitor(Box, Owner);
    Box->exec();
    const bool Yes = Box && Box->clickedButton() == Box->button(QMessageBox::Yes);
    delete Box.data();
    return Yes;
}

QStringList qtNameFilters(const QString &Filter)
{
    QStringList Result;
    const QStringList Parts = Filter.split(u'|');
    for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
        const QString &Description = Parts[I];
        QString Masks = Parts[I + 1];
        Masks.replace(u';', u' ');
        const QString Bracketed = u'(' + Masks + u')';
        if (Description.endsWith(Bracketed, Qt::CaseInsensitive))
            Result.append(Description);
        else
            Result.append(Description + u' ' + Bracketed);
    }
    return Result;
}

} // namespace kestrane::widgets

TOpenDialog::TOpenDialog(QWidget *Owner)
    : QObject(Owner)
    , FOwner(Owner)
{
}

bool TOpenDialog::Execute()
{
    kestrane::widgets::OpenDialogRequest Request;
    Request.Title = FTitle;
    Request.FileName = FFileName;
    Request.Filters = kestrane::widgets::qtNameFilters(FFilter);
    const std::optional<QString> Chosen = kestrane::widgets::dialogs().executeOpen(FOwner, Request);
    if (!Chosen)
        return false;
    FFileName = *Chosen;
    return true;
}
