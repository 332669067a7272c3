#include "platform/widgets/listbox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QSize>

namespace kestrane::widgets {

int StringsModel::rowCount(const QModelIndex &Parent) const
{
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
    const int Row = static_cast<int>(FStrings.size());
    beginInsertRows({}, Row, Row);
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
        if (const int Row = ItemIndex(); Row >= 0) {
            const QScopedValueRollback<int> InCode(FCodeSelects, FCodeSelects + 1);
            selectionModel()->setCurrentIndex(FModel->index(Row), QItemSelectionModel::NoUpdate);
        }
        emit Click();
    });
}

void TListBox::SetItems(QStringList Value)
{
    const QScopedValueRollback<int> InCode(FCodeSelects, FCodeSelects + 1);
    FModel->setStrings(std::move(Value));
}

void TListBox::Clear()
{
    const QScopedValueRollback<int> InCode(FCodeSelects, FCodeSelects + 1);
    if (Count() > 0 || ItemIndex() >= 0)
        FModel->setStrings({});
}

void TListBox::Add(const QString &Item)
{
    const QScopedValueRollback<int> InCode(FCodeSelects, FCodeSelects + 1);
    FModel->append(Item);
}

int TListBox::IndexOf(const QString &S) const
{
    const QStringList &Strings = Items();
    for (qsizetype I = 0; I < Strings.size(); ++I)
        if (Strings[I].compare(S, Qt::CaseInsensitive) == 0)
            return static_cast<int>(I);
    return -1;
}

void TListBox::DeleteSelected()
{
    const QScopedValueRollback<int> InCode(FCodeSelects, FCodeSelects + 1);
    const int Row = ItemIndex();
    if (Row < 0)
        return;
    FModel->remove(Row);
    selectionModel()->clearSelection();
}

int TListBox::ItemIndex() const
{
    const QModelIndexList Rows = selectionModel()->selectedRows();
    return Rows.isEmpty() ? -1 : Rows.constFirst().row();
}

QString TListBox::SelectedItem() const
{
    const int Row = ItemIndex();
    return Row < 0 ? QString() : Items().at(Row);
}

void TListBox::SetItemIndex(int Index)
{
    const QScopedValueRollback<int> InCode(FCodeSelects, FCodeSelects + 1);
    if (Index < 0 || Index >= Count()) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex Item = FModel->index(Index);
    selectionModel()->setCurrentIndex(Item, QItemSelectionModel::ClearAndSelect);
    scrollTo(Item);
}

void TListBox::SetItemHeight(int Value)
{
    // Never smaller than the font needs, so no caption is cut.
    const int Height = std::max(Value, fontMetrics().height());
    FModel->setItemHeight(Height);
    doItemsLayout();
}

void TListBox::SelectByUser(int Row)
{
    SetItemIndex(Row);
    emit Click();
}

int TListBox::RowsPerPage() const
{
    const int Height = std::max(1, sizeHintForRow(0));
    return std::max(1, viewport()->height() / Height);
}

// Presses are handled here in full, so that Qt's own press handling (which moves the
// selection on any button and selects while dragging) never runs.
void TListBox::mousePressEvent(QMouseEvent *Event)
{
    Event->accept();
    const QPoint At = Event->position().toPoint();
    if (Event->button() == Qt::LeftButton) {
        const QModelIndex Item = indexAt(At);
        if (Item.isValid())
            SelectByUser(Item.row());
    }
    emit MouseDown(Event->button(), Event->modifiers(), At.x(), At.y());
}

void TListBox::mouseDoubleClickEvent(QMouseEvent *Event)
{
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
    const int Last = Count() - 1;
    const int Current = ItemIndex();
    int Target = -2;
    // Qt's own handling of these would move the current item without a selection.
    if (Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        Event->ignore();
        return;
    }
    switch (Event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        Target = Current < 0 ? 0 : Current - 1;
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        Target = Current < 0 ? 0 : Current + 1;
        break;
    case Qt::Key_Home:
        Target = 0;
        break;
    case Qt::Key_End:
        Target = Last;
        break;
    case Qt::Key_PageUp:
        Target = Current < 0 ? 0 : Current - (RowsPerPage() - 1);
        break;
    case Qt::Key_PageDown:
        Target = Current < 0 ? 0 : Current + (RowsPerPage() - 1);
        break;
    default:
        break;
    }
    if (Target != -2) {
        Event->accept();
        if (Last < 0)
            return;
        Target = std::clamp(Target, 0, Last);
        if (Target != Current)
            SelectByUser(Target);
        return;
    }

    const QString Text = Event->text();
    if (Text.isEmpty() || !Text.at(0).isPrint()) {
        Event->ignore();
        return;
    }
    Event->accept();
    if (!FLastSearchKey.isValid() || FLastSearchKey.elapsed() >= kSearchInterval)
        FSearch.clear();
    FLastSearchKey.restart();
    FSearch += Text;
    const QStringList &Strings = Items();
    for (qsizetype I = 0; I < Strings.size(); ++I) {
        if (Strings[I].startsWith(FSearch, Qt::CaseInsensitive)) {
            SelectByUser(static_cast<int>(I));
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
    Q_UNUSED(Search)
}
