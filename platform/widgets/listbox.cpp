/*
 * A single-selection list of strings: StringsModel holds the texts and the shared row height, and
 * TListBox drives the selection itself. Every change made by TListBox's own code runs with
 * FCodeSelects raised, so the selectionChanged handler ignores it. User input goes through
 * selectByUser, which selects and then raises Click explicitly. Mouse and key handling replace
 * Qt's, so the selection moves only on a left press, the navigation keys and the type-ahead
 * search.
 */
#include "platform/widgets/listbox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QSize>

namespace kestrane::widgets {

int StringsModel::rowCount(const QModelIndex &Parent) const
{
    // A flat list: only the invisible root has rows.
    return Parent.isValid() ? 0 : static_cast<int>(FStrings.size());
}

QVariant StringsModel::data(const QModelIndex &Index, int Role) const
{
    if (!Index.isValid() || Index.row() >= FStrings.size())
        return {};
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return FStrings.at(Index.row());
    case Qt::SizeHintRole:
        // Width -1 leaves the width to the view; the height is the one all rows share.
        return QSize(-1, FItemHeight);
    default:
        return {};
    }
}

void StringsModel::setStrings(QStringList Value)
{
    beginResetModel();
    FStrings = std::move(Value);
    endResetModel();
}

void StringsModel::append(const QString &Item)
{
    const int row = static_cast<int>(FStrings.size());
    beginInsertRows({}, row, row);
    FStrings.append(Item);
    endInsertRows();
}

void StringsModel::remove(int Row)
{
    beginRemoveRows({}, Row, Row);
    FStrings.removeAt(Row);
    endRemoveRows();
}

} // namespace kestrane::widgets

TListBox::TListBox(QWidget *Parent)
    : QListView(Parent)
    , FModel(new kestrane::widgets::StringsModel(this))
{
    setModel(FModel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setDragEnabled(false);
    setTextElideMode(Qt::ElideRight);
    SetItemHeight(13);
    // A selection made by neither this class's code nor the keys and presses handled
    // here comes from assistive technology (AT-SPI's "Toggle" on an item, the table
    // interface's row selection): it is the user's, so it raises Click like theirs.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (FCodeSelects > 0)
            return;
        // The selected row is also made current without touching the selection, under the guard,
        // so this step is not taken for another user change.
        if (const int row = ItemIndex(); row >= 0) {
            const QScopedValueRollback<int> inCode(FCodeSelects, FCodeSelects + 1);
            selectionModel()->setCurrentIndex(FModel->index(row), QItemSelectionModel::NoUpdate);
        }
        // Raised also when the selection becomes empty.
        emit Click();
    });
}

void TListBox::SetItems(QStringList Value)
{
    // The rollback raises the counter for this scope only and restores it on return, so nested
    // guarded calls add up and unwind correctly.
    const QScopedValueRollback<int> inCode(FCodeSelects, FCodeSelects + 1);
    FModel->setStrings(std::move(Value));
}

void TListBox::Clear()
{
    const QScopedValueRollback<int> inCode(FCodeSelects, FCodeSelects + 1);
    if (Count() > 0 || ItemIndex() >= 0)
        FModel->setStrings({});
}

void TListBox::Add(const QString &Item)
{
    const QScopedValueRollback<int> inCode(FCodeSelects, FCodeSelects + 1);
    FModel->append(Item);
}

int TListBox::IndexOf(const QString &S) const
{
    const QStringList &strings = Items();
    for (qsizetype i = 0; i < strings.size(); ++i)
        if (strings[i].compare(S, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

void TListBox::DeleteSelected()
{
    const QScopedValueRollback<int> inCode(FCodeSelects, FCodeSelects + 1);
    const int row = ItemIndex();
    if (row < 0)
        return;
    FModel->remove(row);
    // Leaves nothing selected after the removal; the guard keeps this from raising Click.
    selectionModel()->clearSelection();
}

int TListBox::ItemIndex() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    // With single selection the first selected row is the only one; -1 when none is selected.
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

QString TListBox::SelectedItem() const
{
    const int row = ItemIndex();
    return row < 0 ? QString() : Items().at(row);
}

void TListBox::SetItemIndex(int Index)
{
    const QScopedValueRollback<int> inCode(FCodeSelects, FCodeSelects + 1);
    // Any index out of range, -1 included, deselects.
    if (Index < 0 || Index >= Count()) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex item = FModel->index(Index);
    selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect);
    scrollTo(item);
}

void TListBox::SetItemHeight(int Value)
{
    // Never smaller than the font needs, so no caption is cut.
    const int height = std::max(Value, fontMetrics().height());
    FModel->setItemHeight(height);
    doItemsLayout();
}

void TListBox::selectByUser(int Row)
{
    // SetItemIndex is guarded, so the handler stays silent and Click is raised once here, even
    // when the row was already selected.
    SetItemIndex(Row);
    emit Click();
}

int TListBox::rowsPerPage() const
{
    const int height = std::max(1, sizeHintForRow(0));
    // Example: a viewport 130 high with 13-pixel rows gives 10; the result is never below 1, even
    // for an empty or tiny view.
    return std::max(1, viewport()->height() / height);
}

// Presses are handled here in full, so that Qt's own press handling (which moves the
// selection on any button and selects while dragging) never runs.
void TListBox::mousePressEvent(QMouseEvent *Event)
{
    Event->accept();
    const QPoint at = Event->position().toPoint();
    if (Event->button() == Qt::LeftButton) {
        const QModelIndex item = indexAt(at);
        if (item.isValid())
            selectByUser(item.row());
    }
    // Raised for every button, and also for presses outside any item.
    emit MouseDown(Event->button(), Event->modifiers(), at.x(), at.y());
}

void TListBox::mouseDoubleClickEvent(QMouseEvent *Event)
{
    // The second press of a double click selects and raises Click again, like a single press.
    mousePressEvent(Event);
}

void TListBox::mouseMoveEvent(QMouseEvent *Event)
{
    Event->accept();
}

void TListBox::mouseReleaseEvent(QMouseEvent *Event)
{
    Event->accept();
}

void TListBox::keyPressEvent(QKeyEvent *Event)
{
    const int last = Count() - 1;
    const int current = ItemIndex();
    int target = -2;
    // Qt's own handling of these would move the current item without a selection.
    if (Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        Event->ignore();
        return;
    }
    switch (Event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        // With nothing selected, any arrow key goes to the first row.
        target = current < 0 ? 0 : current - 1;
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        target = current < 0 ? 0 : current + 1;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = last;
        break;
    case Qt::Key_PageUp:
        // Moves one row less than a page. Example: with 10 rows per page from row 5, PageUp
        // targets -4, clamped to 0, and PageDown targets 14.
        target = current < 0 ? 0 : current - (rowsPerPage() - 1);
        break;
    case Qt::Key_PageDown:
        target = current < 0 ? 0 : current + (rowsPerPage() - 1);
        break;
    default:
        break;
    }
    if (target != -2) {
        Event->accept();
        // An empty list takes the key without selecting anything.
        if (last < 0)
            return;
        target = std::clamp(target, 0, last);
        // No Click when the key does not move the selection, for example Up on row 0.
        if (target != current)
            selectByUser(target);
        return;
    }

    const QString text = Event->text();
    // Keys with no printable text go to the parent unhandled.
    if (text.isEmpty() || !text.at(0).isPrint()) {
        Event->ignore();
        return;
    }
    Event->accept();
    // A pause of kSearchInterval or more since the last key starts a new search.
    if (!FLastSearchKey.isValid() || FLastSearchKey.elapsed() >= kSearchInterval)
        FSearch.clear();
    FLastSearchKey.restart();
    FSearch += text;
    const QStringList &strings = Items();
    for (qsizetype i = 0; i < strings.size(); ++i) {
        // Example: typing "b" then "e" quickly selects the first item starting with "be", case
        // ignored; with no match the selection stays where it was.
        if (strings[i].startsWith(FSearch, Qt::CaseInsensitive)) {
            selectByUser(static_cast<int>(i));
            return;
        }
    }
}

// Qt would make row 0 current on the first focus-in; skip that step.
void TListBox::focusInEvent(QFocusEvent *Event)
{
    QAbstractScrollArea::focusInEvent(Event);
    viewport()->update();
}

void TListBox::keyboardSearch(const QString &Search)
{
    // Qt's own item search does nothing here; keyPressEvent does the searching.
    Q_UNUSED(Search)
}
