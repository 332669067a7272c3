#include "platform/widgets/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTreeView>
#include <QWidget>

namespace kestrane::widgets {

namespace {

QtDialogs GQtDialogs;
TDialogs *GDialogs = nullptr;

void ShowBox(QWidget *Owner, const QString &Caption, const QString &Message)
{
    QMessageBox Box(QMessageBox::Critical, Caption, Message, QMessageBox::Ok, Owner);
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Ok);
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}

} // namespace

TDialogs &Dialogs()
{
    return GDialogs ? *GDialogs : GQtDialogs;
}

TDialogs *SetDialogs(TDialogs *Value)
{
    TDialogs *Previous = GDialogs ? GDialogs : &GQtDialogs;
    GDialogs = Value;
    return Previous == &GQtDialogs ? nullptr : Previous;
}

void QtDialogs::ShowError(QWidget *Owner, const QString &Message, int HelpContext)
{
    Q_UNUSED(HelpContext)
    ShowBox(Owner, QStringLiteral("Error"), Message);
}

void QtDialogs::ShowException(QWidget *Owner, const QString &Caption, const QString &Message)
{
    ShowBox(Owner, Caption, Message);
}

std::optional<QString> QtDialogs::ExecuteOpen(QWidget *Owner, const OpenDialogRequest &Request)
{
    // AnyFile: the chosen file need not exist, and no check is asked of the dialog.
    QPointer<QFileDialog> Dialog = new QFileDialog(Owner);
    Dialog->setOption(QFileDialog::DontUseNativeDialog);
    Dialog->setFileMode(QFileDialog::AnyFile);
    Dialog->setAcceptMode(QFileDialog::AcceptOpen);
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
    if (auto *Files = Dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        const QFontMetrics Metrics(Files->font());
        const auto Fit = [&](int Column, const QString &Sample) {
            Files->header()->resizeSection(Column, Metrics.horizontalAdvance(Sample) + 24);
        };
        Fit(1, QStringLiteral("1023.9 KiB"));
        Fit(2, QStringLiteral("plain text document"));
        Fit(3, QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat) + QStringLiteral(":00"));
        Files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    const bool Confirmed = Dialog->exec() == QDialog::Accepted;
    std::optional<QString> Result;
    if (Dialog && Confirmed && !Dialog->selectedFiles().isEmpty())
        Result = QDir::cleanPath(QFileInfo(Dialog->selectedFiles().constFirst()).absoluteFilePath());
    delete Dialog.data();
    return Result;
}

QStringList QtNameFilters(const QString &Filter)
{
    QStringList Result;
    const QStringList Parts = Filter.split(QLatin1Char('|'));
    for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
        const QString &Description = Parts[I];
        QString Masks = Parts[I + 1];
        Masks.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString Bracketed = QLatin1Char('(') + Masks + QLatin1Char(')');
        if (Description.endsWith(Bracketed, Qt::CaseInsensitive))
            Result.append(Description);
        else
            Result.append(Description + QLatin1Char(' ') + Bracketed);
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
    Request.Filters = kestrane::widgets::QtNameFilters(FFilter);
    const std::optional<QString> Chosen = kestrane::widgets::Dialogs().ExecuteOpen(FOwner, Request);
    if (!Chosen)
        return false;
    FFileName = *Chosen;
    return true;
}
