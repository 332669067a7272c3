#include "platform/widgets/valuelisteditor.h"

#include "platform/widgets/application.h"

#include <QHeaderView>
#include <QResizeEvent>

namespace kestrane::widgets {

int ValueListModel::rowCount(const QModelIndex &Parent) const
{
    if (Parent.isValid())
        return 0;
    return FLines.isEmpty() ? 1 : static_cast<int>(FLines.size());
}

int ValueListModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : 2;
}

QVariant ValueListModel::data(const QModelIndex &Index, int Role) const
{
    if (!Index.isValid() || (Role != Qt::DisplayRole && Role != Qt::EditRole && Role != Qt::ToolTipRole))
        return {};
    if (Index.row() >= FLines.size())
        return QString();
    const QString &Line = FLines.at(Index.row());
    const qsizetype Equals = Line.indexOf(QLatin1Char('='));
    if (Index.column() == 0)
        return Equals < 0 ? Line : Line.left(Equals);
    return Equals < 0 ? QString() : Line.mid(Equals + 1);
}

QVariant ValueListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 || Section > 1)
        return QAbstractTableModel::headerData(Section, Orientation, Role);
    return FTitles[Section];
}

// Keys never take the current cell; values are shown for browsing.
Qt::ItemFlags ValueListModel::flags(const QModelIndex &Index) const
{
    if (!Index.isValid())
        return Qt::NoItemFlags;
    if (Index.column() == 0)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ValueListModel::SetLines(QStringList Value)
{
    beginResetModel();
    FLines = std::move(Value);
    endResetModel();
}

void ValueListModel::SetTitle(int Column, const QString &Value)
{
    FTitles[Column == 0 ? 0 : 1] = Value;
    emit headerDataChanged(Qt::Horizontal, Column == 0 ? 0 : 1, Column == 0 ? 0 : 1);
}

} // namespace kestrane::widgets

namespace {
constexpr int RowHeight = 18;
constexpr int DefaultKeyWidth = 150;
} // namespace

TValueListEditor::TValueListEditor(QWidget *Parent)
    : QTableView(Parent)
    , FModel(new kestrane::widgets::ValueListModel(this))
{
    setModel(FModel);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setLineWidth(1);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    QHeaderView *Rows = verticalHeader();
    Rows->hide();
    Rows->setSectionResizeMode(QHeaderView::Fixed);
    Rows->setMinimumSectionSize(1);
    Rows->setDefaultSectionSize(std::max(RowHeight, fontMetrics().height() + 4));

    QHeaderView *Titles = horizontalHeader();
    Titles->setSectionsClickable(false);
    Titles->setSectionsMovable(false);
    Titles->setHighlightSections(false);
    Titles->setStretchLastSection(false);
    Titles->setSectionResizeMode(0, QHeaderView::Interactive);
    // The value column's right edge cannot be dragged; it follows the grid.
    Titles->setSectionResizeMode(1, QHeaderView::Fixed);
    Titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidth(0, DefaultKeyWidth);
    connect(Titles, &QHeaderView::sectionResized, this,
            kestrane::widgets::Guard([this] { FitColumns(); }));
    FitColumns();
}

void TValueListEditor::SetStrings(QStringList Value)
{
    FModel->SetLines(std::move(Value));
    FitColumns();
}

void TValueListEditor::ClearStrings()
{
    if (!Strings().isEmpty())
        FModel->SetLines({});
}

void TValueListEditor::SetKeyColumnWidth(int Value)
{
    setColumnWidth(0, Value);
    FitColumns();
}

void TValueListEditor::resizeEvent(QResizeEvent *Event)
{
    QTableView::resizeEvent(Event);
    kestrane::widgets::GuardCall([this] { FitColumns(); });
}

void TValueListEditor::showEvent(QShowEvent *Event)
{
    QTableView::showEvent(Event);
    kestrane::widgets::GuardCall([this] { FitColumns(); });
}

// The value column takes the viewport's width less the key column; when that is below
// the smallest column, the grid scrolls sideways instead.
void TValueListEditor::FitColumns()
{
    if (FFitting)
        return;
    FFitting = true;
    const int Wanted = std::max(viewport()->width() - columnWidth(0), horizontalHeader()->minimumSectionSize());
    if (columnWidth(1) != Wanted)
        setColumnWidth(1, Wanted);
    FFitting = false;
}
