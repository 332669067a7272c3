#include "platform/widgets/valuelisteditor.h"

#include "platform/widgets/application.h"
#include "platform/base/stringlists.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>

#include <limits>

using namespace Qt::StringLiterals;

namespace kestrane::widgets {

QString noteTip(const QString &Text, const QString &Note)
{
    QString tip;
    if (!Text.isEmpty())
        tip = u"<p style=\"white-space:pre-wrap\">"_s + Text.toHtmlEscaped() + u"</p>"_s;
    return tip + u"<p>"_s + Note.toHtmlEscaped() + u"</p>"_s;
}

ValueListModel::ValueListModel(QObject *Parent)
    : QAbstractTableModel(Parent)
    , FTitles{u"Key"_s, u"Value"_s}
{
}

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
    if (!Index.isValid()
        || (Role != Qt::DisplayRole && Role != Qt::EditRole && Role != Qt::ToolTipRole
            && Role != Qt::AccessibleDescriptionRole))
        return {};
    const QString rowNote = note(Index.row());
    if (Role == Qt::AccessibleDescriptionRole)
        return rowNote;
    if (Index.row() >= FLines.size())
        return QString();
    const kestrane::LineParts parts = kestrane::splitLine(FLines.at(Index.row()));
    const QString text = (Index.column() == 0 ? parts.key : parts.value).toString();
    if (Role == Qt::ToolTipRole && !rowNote.isEmpty())
        return noteTip(text, rowNote);
    return text;
}

QVariant ValueListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 || Section > 1)
        return QAbstractTableModel::headerData(Section, Orientation, Role);
    return FTitles[Section];
}

// Keys never take the current cell and are never edited; values are.
Qt::ItemFlags ValueListModel::flags(const QModelIndex &Index) const
{
    if (!Index.isValid())
        return Qt::NoItemFlags;
    if (Index.column() == 0)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

void ValueListModel::setLines(QStringList Value)
{
    beginResetModel();
    FLines = std::move(Value);
    FNotes.clear();
    endResetModel();
}

void ValueListModel::setNotes(QStringList Value)
{
    FNotes = std::move(Value);
    if (!FLines.isEmpty())
        emit dataChanged(index(0, 0), index(static_cast<int>(FLines.size()) - 1, 1));
}

void ValueListModel::setLine(int Row, const QString &Text)
{
    if (FLines.isEmpty())
        FLines.append(Text);
    else
        FLines[Row] = Text;
    emit dataChanged(index(Row, 0), index(Row, 1));
}

void ValueListModel::insertLine(int Row, const QString &Text)
{
    if (FLines.isEmpty()) {
        setLine(0, Text); // the empty row becomes the line
        return;
    }
    beginInsertRows({}, Row, Row);
    FLines.insert(Row, Text);
    endInsertRows();
}

void ValueListModel::setTitle(int Column, const QString &Value)
{
    FTitles[Column == 0 ? 0 : 1] = Value;
    emit headerDataChanged(Qt::Horizontal, Column == 0 ? 0 : 1, Column == 0 ? 0 : 1);
}

} // namespace kestrane::widgets

namespace {
constexpr int kRowHeight = 18;
constexpr int kDefaultKeyWidth = 150;

QString keyOf(const QString &Line)
{
    return kestrane::splitLine(Line).key.toString();
}

QString valueOf(const QString &Line)
{
    return kestrane::splitLine(Line).value.toString();
}
} // namespace

TValueListEditor::TValueListEditor(QWidget *Parent)
    : QTableView(Parent)
    , FModel(new kestrane::widgets::ValueListModel(this))
    , FEditor(new QLineEdit(viewport()))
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

    QHeaderView *rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(std::max(kRowHeight, fontMetrics().height() + 4));

    QHeaderView *titles = horizontalHeader();
    titles->setSectionsClickable(false);
    titles->setSectionsMovable(false);
    titles->setHighlightSections(false);
    titles->setStretchLastSection(false);
    titles->setSectionResizeMode(0, QHeaderView::Interactive);
    // The value column's right edge cannot be dragged; it follows the grid.
    titles->setSectionResizeMode(1, QHeaderView::Fixed);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidth(0, kDefaultKeyWidth);
    connect(titles, &QHeaderView::sectionResized, this, kestrane::widgets::safeHandler([this] {
                fitColumns();
                placeEditor();
            }));
    titles->viewport()->installEventFilter(this);
    fitColumns();

    // The one cell editor: no length limit, no frame, the grid's focus.
    FEditor->setObjectName(u"InplaceEditor"_s);
    FEditor->setFrame(false);
    FEditor->setMaxLength(std::numeric_limits<int>::max());
    FEditor->installEventFilter(this);
    setFocusProxy(FEditor);
    connect(FEditor, &QLineEdit::textEdited, this,
            [this](const QString &Text) noexcept { kestrane::widgets::runSafely([&] { editorEdited(Text); }); });
    connect(FModel, &QAbstractItemModel::modelReset, this, kestrane::widgets::safeHandler([this] {
                FRow = 0;
                scrollToTop();
                loadEditor();
            }));
    FReady = true;
    loadEditor();
}

void TValueListEditor::SetStrings(QStringList Value)
{
    FModel->setLines(std::move(Value));
    fitColumns();
}

void TValueListEditor::ClearStrings()
{
    if (!Strings().isEmpty())
        FModel->setLines({});
}

void TValueListEditor::SetNotes(QStringList Value)
{
    FModel->setNotes(std::move(Value));
    loadEditor();
}

void TValueListEditor::SetRow(int Row)
{
    FRow = Row;
    loadEditor();
    scrollTo(model()->index(FRow, 1));
}

void TValueListEditor::SetKeyColumnWidth(int Value)
{
    setColumnWidth(0, Value);
    fitColumns();
}

void TValueListEditor::InsertRow(const QString &KeyName, const QString &Value, bool Append)
{
    const QString line = KeyName + u'=' + Value;
    if (FRow < LineCount() && Strings().at(FRow) == u"="_s) {
        FModel->setLine(FRow, line);
        loadEditor();
        return;
    }
    const bool wasEmpty = Strings().isEmpty();
    FModel->insertLine(Append ? LineCount() : FRow, line);
    // The current cell now shows another line when the empty row became the line or
    // the line went in before it.
    if (wasEmpty || !Append)
        loadEditor();
}

void TValueListEditor::resizeEvent(QResizeEvent *Event)
{
    QTableView::resizeEvent(Event);
    kestrane::widgets::runSafely([this] {
        fitColumns();
        placeEditor();
    });
}

void TValueListEditor::showEvent(QShowEvent *Event)
{
    QTableView::showEvent(Event);
    kestrane::widgets::runSafely([this] {
        fitColumns();
        placeEditor();
    });
}

// A press anywhere on the grid outside the editor: the validation moment, then a
// left-button press on a cell makes its row current, a key cell's too: the editor
// stays on the value, so what the user types goes to the row clicked. Qt's own
// handling is left out: it would move the current cell to keys and select ranges.
void TValueListEditor::mousePressEvent(QMouseEvent *Event)
{
    Event->accept();
    kestrane::widgets::runSafely([&] {
        raiseValidate();
        if (Event->button() != Qt::LeftButton)
            return;
        const QModelIndex cell = indexAt(Event->position().toPoint());
        if (!cell.isValid())
            return;
        if (cell.row() != FRow) {
            FRow = cell.row();
            loadEditor();
        }
        FEditor->setFocus(Qt::MouseFocusReason);
    });
}

void TValueListEditor::mouseDoubleClickEvent(QMouseEvent *Event)
{
    mousePressEvent(Event);
}

void TValueListEditor::mouseMoveEvent(QMouseEvent *Event)
{
    Event->accept();
}

void TValueListEditor::mouseReleaseEvent(QMouseEvent *Event)
{
    Event->accept();
}

// The wheel scrolls the rows; the editor stays on its cell.
void TValueListEditor::wheelEvent(QWheelEvent *Event)
{
    kestrane::widgets::runSafely([this] { raiseValidate(); });
    QTableView::wheelEvent(Event);
}

void TValueListEditor::scrollContentsBy(int DX, int DY)
{
    QTableView::scrollContentsBy(DX, DY);
    kestrane::widgets::runSafely([this] { placeEditor(); });
}

void TValueListEditor::updateGeometries()
{
    QTableView::updateGeometries();
    kestrane::widgets::runSafely([this] { placeEditor(); });
}

bool TValueListEditor::eventFilter(QObject *Watched, QEvent *Event)
{
    bool eaten = false;
    kestrane::widgets::runSafely([&] {
        if (Watched == FEditor && Event->type() == QEvent::KeyPress) {
            eaten = editorKey(static_cast<QKeyEvent *>(Event));
        } else if (Watched == FEditor && Event->type() == QEvent::FocusOut) {
            // To another control of this window; a switch to another window, a popup
            // or the window's end is no such move.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(Event)->reason();
            const QWidget *now = QApplication::focusWidget();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && now && now != this
                && !isAncestorOf(now) && now->window() == window())
                raiseValidate();
        } else if (Watched == horizontalHeader()->viewport()
                   && (Event->type() == QEvent::MouseButtonPress || Event->type() == QEvent::MouseButtonDblClick)) {
            raiseValidate(); // the title row is part of the grid
        }
    });
    return eaten || QTableView::eventFilter(Watched, Event);
}

// The keys the editor hands to the grid. True when the key is used up.
bool TValueListEditor::editorKey(const QKeyEvent *Event)
{
    const bool control = Event->modifiers() & Qt::ControlModifier;
    switch (Event->key()) {
    case Qt::Key_Escape:
        revertEditor();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Insert:
        return true;
    case Qt::Key_Delete:
        return control; // Ctrl+Delete removes no row, and no text either
    case Qt::Key_Up:
        moveTo(FRow - 1);
        return true;
    case Qt::Key_Down:
        moveTo(FRow + 1);
        return true;
    case Qt::Key_PageUp:
        moveTo(FRow - rowsPerPage());
        return true;
    case Qt::Key_PageDown:
        moveTo(FRow + rowsPerPage());
        return true;
    case Qt::Key_Home:
        if (!control)
            return false;
        moveTo(0);
        return true;
    case Qt::Key_End:
        if (!control)
            return false;
        moveTo(model()->rowCount() - 1);
        return true;
    default:
        return false;
    }
}

int TValueListEditor::rowsPerPage() const
{
    return std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()) - 1);
}

// Moves the current cell to Target, kept within the rows; a move that goes nowhere is
// no move and raises nothing.
void TValueListEditor::moveTo(int Target)
{
    const auto clamp = [this](int Row) { return std::clamp(Row, 0, model()->rowCount() - 1); };
    if (clamp(Target) == FRow)
        return;
    raiseValidate();
    FRow = clamp(Target);
    loadEditor();
    scrollTo(model()->index(FRow, 1));
}

void TValueListEditor::raiseValidate()
{
    if (!FModified)
        return;
    const QString line = FRow < LineCount() ? Strings().at(FRow) : QString();
    emit Validate(1, FRow + 1, keyOf(line), valueOf(line));
}

void TValueListEditor::loadEditor()
{
    FRow = std::clamp(FRow, 0, model()->rowCount() - 1);
    FLoadedText = FRow < LineCount() ? valueOf(Strings().at(FRow)) : QString();
    FModified = false;
    const QString key = FRow < LineCount() ? keyOf(Strings().at(FRow)) : QString();
    FEditor->setReadOnly(key.isEmpty());
    FEditor->setText(FLoadedText);
    FEditor->selectAll();
    // A screen reader names the editor ("Value") and says whose value it is, and the
    // line's note.
    const QString note = FModel->note(FRow);
    FEditor->setAccessibleDescription(note.isEmpty() ? key : key + u". "_s + note);
    FEditor->setToolTip(note.isEmpty() ? QString() : kestrane::widgets::noteTip({}, note));
    selectionModel()->setCurrentIndex(model()->index(FRow, 1), QItemSelectionModel::ClearAndSelect);
    placeEditor();
}

void TValueListEditor::editorEdited(const QString &Text)
{
    FModel->setLine(FRow, keyOf(Strings().at(FRow)) + u'=' + Text);
    FModified = true;
    scrollTo(model()->index(FRow, 1));
}

void TValueListEditor::revertEditor()
{
    if (!FModified)
        return;
    FModel->setLine(FRow, keyOf(Strings().at(FRow)) + u'=' + FLoadedText);
    FModified = false;
    FEditor->setText(FLoadedText);
    FEditor->selectAll();
}

void TValueListEditor::placeEditor()
{
    if (!FReady)
        return; // Qt lays the grid out while the model is being set
    FEditor->setGeometry(visualRect(model()->index(FRow, 1)));
    FEditor->show();
}

// The value column takes the viewport's width less the key column; when that is below
// the smallest column, the grid scrolls sideways instead.
void TValueListEditor::fitColumns()
{
    if (FFitting)
        return;
    FFitting = true;
    const int wanted = std::max(viewport()->width() - columnWidth(0), horizontalHeader()->minimumSectionSize());
    if (columnWidth(1) != wanted)
        setColumnWidth(1, wanted);
    FFitting = false;
}
