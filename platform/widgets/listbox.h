// The section list: a list view over a string model, so that a list of any length
// costs one model, not one object per row.
//
// Click() is raised when the user selects an item: a left-button press on an item
// (also on the item already selected), the keys Up, Down, Left, Right, Home, End,
// PageUp and PageDown, and type-ahead: typed characters collect into a search text
// (a pause of half a second, kSearchInterval, starts a new one) and after each key the first
// item that begins with it, ignoring case, is selected. Changes made in code (items,
// selection) never raise it; a selection made through the accessibility interface
// (a screen reader, voice control) does. A right-button press raises MouseDown only and does not
// move the selection; MouseDown follows Click for a left-button press.
#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QStringList>

namespace kestrane::widgets {

// The items of a list box, each row the same height.
class StringsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &Parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &Index, int Role) const override;

    [[nodiscard]] const QStringList &strings() const { return FStrings; }
    // Replaces every item at once (one reset, one redraw).
    void setStrings(QStringList Value);
    void append(const QString &Item);
    void remove(int Row);
    void setItemHeight(int Value) { FItemHeight = Value; }

private:
    QStringList FStrings;
    int FItemHeight = 13;
};

} // namespace kestrane::widgets

class TListBox : public QListView {
    Q_OBJECT
public:
    explicit TListBox(QWidget *Parent);

    [[nodiscard]] const QStringList &Items() const { return FModel->strings(); }
    [[nodiscard]] int Count() const { return static_cast<int>(Items().size()); }
    // Replaces all items; none is selected afterwards.
    void SetItems(QStringList Value);
    void Clear();
    // Appends at the end; the selection does not change.
    void Add(const QString &Item);
    // The first item equal to S ignoring letter case; -1 if none.
    [[nodiscard]] int IndexOf(const QString &S) const;
    // Removes the selected item; none is selected afterwards.
    void DeleteSelected();

    // The selected item's index, -1 when none is selected.
    [[nodiscard]] int ItemIndex() const;
    [[nodiscard]] QString SelectedItem() const;
    void SetItemIndex(int Index);

    void SetItemHeight(int Value);

    // A pause between keys of this many milliseconds starts a new search text; the
    // window counts a user who pauses as long as having stopped typing.
    static constexpr int kSearchInterval = 500;

signals:
    void Click();
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

protected:
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void focusInEvent(QFocusEvent *Event) override;
    void keyboardSearch(const QString &Search) override;

private:
    void selectByUser(int Row);
    [[nodiscard]] int rowsPerPage() const;

    kestrane::widgets::StringsModel *FModel;
    QString FSearch;
    QElapsedTimer FLastSearchKey;
    // Above zero while this class changes the items or the selection itself.
    int FCodeSelects = 0;
};
