// The key/value grid: a table view over the grid lines, one line key "=" value per
// row, key left and value right, under one title row.
//
// The lines are held once, in the model, and split on demand, so a section of any
// length costs one list of strings. When there are no lines the grid still shows one
// empty row. The key column keeps its width; the value column absorbs every change of
// the grid's width and every drag of the divider, so the two always fill the grid.
//
// Editing: one cell editor is always shown, on the current cell, which is always a
// value cell; keys are never edited, and a click on a key makes its row current. The
// editor is the grid's focus: Tab leaves the grid, Up, Down, PageUp, PageDown,
// Ctrl+Home and Ctrl+End move between rows, and no key adds or removes a row. Every
// keystroke reaches the line at once; Escape puts back the text the cell had when the
// editor was loaded with it. A row without a key (the empty row of a grid without
// lines) takes no text: a value needs a key.
//
// A line may carry a note, which the row's tool tips and its accessible description
// add to its texts; replacing the lines drops the notes.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

namespace kestrane::widgets {

// A tool tip of Text (the cell's own, empty for none) and Note below it, as rich text
// so that a long note wraps.
[[nodiscard]] QString noteTip(const QString &Text, const QString &Note);

class ValueListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ValueListModel(QObject *Parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &Parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &Parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &Index, int Role) const override;
    [[nodiscard]] QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &Index) const override;

    [[nodiscard]] const QStringList &lines() const { return FLines; }
    // Replaces every line at once (one reset, one redraw); the notes go.
    void setLines(QStringList Value);
    // One note per line, empty for none.
    void setNotes(QStringList Value);
    [[nodiscard]] QString note(int Row) const { return FNotes.value(Row); }
    // Row may be the empty row of a grid without lines: the line is then created.
    void setLine(int Row, const QString &Text);
    void insertLine(int Row, const QString &Text);
    void setTitle(int Column, const QString &Value);
    [[nodiscard]] QString title(int Column) const { return FTitles[Column == 0 ? 0 : 1]; }

private:
    QStringList FLines;
    QStringList FNotes;
    // Set by the constructor: "Key" and "Value".
    QString FTitles[2];
};

} // namespace kestrane::widgets

class QLineEdit;

class TValueListEditor : public QTableView {
    Q_OBJECT
public:
    explicit TValueListEditor(QWidget *Parent);

    // The grid lines, key "=" value; the first "=" separates key and value.
    [[nodiscard]] const QStringList &Strings() const { return FModel->lines(); }
    void SetStrings(QStringList Value);
    void ClearStrings();
    // A note for each line, shown in its tool tips and said by screen readers; empty
    // for none. SetStrings and ClearStrings drop them.
    void SetNotes(QStringList Value);
    [[nodiscard]] int LineCount() const { return static_cast<int>(Strings().size()); }

    [[nodiscard]] QString TitleCaption(int Column) const { return FModel->title(Column); }
    void SetTitleCaption(int Column, const QString &Value) { FModel->setTitle(Column, Value); }

    [[nodiscard]] int KeyColumnWidth() const { return columnWidth(0); }
    void SetKeyColumnWidth(int Value);

    // Adds the line KeyName "=" Value after the last line (Append) or before the
    // current row. When the current row is a line whose key and value are both
    // empty, that line is filled in place instead. The current cell stays where it
    // is, the grid does not scroll, and no validation follows.
    void InsertRow(const QString &KeyName, const QString &Value, bool Append);

    // The current cell's row among the lines (0 is the first line, or the empty row).
    [[nodiscard]] int Row() const { return FRow; }
    // Makes Row (kept within the rows) the current one and shows it, as the program's
    // move: no validation follows.
    void SetRow(int Row);
    // The cell editor, always shown on the current cell.
    [[nodiscard]] QLineEdit *InplaceEditor() const { return FEditor; }

signals:
    // Raised only while the user has changed the editor's text since the editor was
    // last loaded with a cell's text, and then: before the current cell changes or is
    // about to change (keys, a click on a cell, also on a key cell, the wheel), on
    // every mouse-button press on the grid outside the editor, and when the focus
    // moves from the grid to another control of its window. Never on Enter, on a
    // switch to another window, or on changes made through the lines or InsertRow.
    // ACol and ARow are grid coordinates: the title row is row 0.
    void Validate(int ACol, int ARow, const QString &KeyName, const QString &KeyValue);

protected:
    void resizeEvent(QResizeEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void wheelEvent(QWheelEvent *Event) override;
    void scrollContentsBy(int DX, int DY) override;
    void updateGeometries() override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void fitColumns();
    void placeEditor();
    // Loads the editor with the current cell's text.
    void loadEditor();
    void editorEdited(const QString &Text);
    void revertEditor();
    void raiseValidate();
    void moveTo(int Target);
    bool editorKey(const QKeyEvent *Event);
    [[nodiscard]] int rowsPerPage() const;

    kestrane::widgets::ValueListModel *FModel;
    QLineEdit *FEditor;
    int FRow = 0;
    QString FLoadedText;
    bool FModified = false; // changed by the user since it was loaded
    bool FFitting = false;
    bool FReady = false;
};
