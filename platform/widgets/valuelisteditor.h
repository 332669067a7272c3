// The key/value grid: a table view over the grid lines, one line key "=" value per
// row, key left and value right, under one title row.
//
// The lines are held once, in the model, and split on demand, so a section of any
// length costs one list of strings. When there are no lines the grid still shows one
// empty row. The key column keeps its width; the value column absorbs every change of
// the grid's width and every drag of the divider, so the two always fill the grid.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

namespace kestrane::widgets {

class ValueListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    [[nodiscard]] int rowCount(const QModelIndex &Parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &Parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &Index, int Role) const override;
    [[nodiscard]] QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &Index) const override;

    [[nodiscard]] const QStringList &Lines() const { return FLines; }
    // Replaces every line at once (one reset, one redraw).
    void SetLines(QStringList Value);
    void SetTitle(int Column, const QString &Value);
    [[nodiscard]] QString Title(int Column) const { return FTitles[Column == 0 ? 0 : 1]; }

private:
    QStringList FLines;
    QString FTitles[2] = {QStringLiteral("Key"), QStringLiteral("Value")};
};

} // namespace kestrane::widgets

class TValueListEditor : public QTableView {
    Q_OBJECT
public:
    explicit TValueListEditor(QWidget *Parent);

    // The grid lines, key "=" value; the first "=" separates key and value.
    [[nodiscard]] const QStringList &Strings() const { return FModel->Lines(); }
    void SetStrings(QStringList Value);
    void ClearStrings();
    [[nodiscard]] int LineCount() const { return static_cast<int>(Strings().size()); }

    [[nodiscard]] QString TitleCaption(int Column) const { return FModel->Title(Column); }
    void SetTitleCaption(int Column, const QString &Value) { FModel->SetTitle(Column, Value); }

    [[nodiscard]] int KeyColumnWidth() const { return columnWidth(0); }
    void SetKeyColumnWidth(int Value);

protected:
    void resizeEvent(QResizeEvent *Event) override;
    void showEvent(QShowEvent *Event) override;

private:
    void FitColumns();

    kestrane::widgets::ValueListModel *FModel;
    bool FFitting = false;
};
