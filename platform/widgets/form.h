// Forms and panels placed by our own geometry code, not by Qt layouts, so that pixel
// rules hold exactly and can be tested.
//
// A child given an alignment is placed by its parent whenever the parent's size
// changes: first the top-aligned children (in creation order) along the top, then the
// bottom-aligned along the bottom, then left, then right, and the client-aligned child
// takes what is left. Children without alignment keep the geometry their owner gives.
#pragma once

#include <QFrame>
#include <QWidget>

namespace kestrane::widgets {

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

void SetAlign(QWidget *Control, TAlign Align);
[[nodiscard]] TAlign Align(const QWidget *Control);

// Places the aligned children of Parent inside ClientRect (and, in turn, those of
// every child that aligns its own children).
void AlignControls(QWidget *Parent);

// Sets Control's width; an aligned control's siblings are placed again at once.
void SetWidth(QWidget *Control, int Width);
// Sets Control's left edge, keeping its top and size.
void SetLeft(QWidget *Control, int Left);

} // namespace kestrane::widgets

// A panel with a raised bevel one pixel wide: its aligned children start one pixel
// inside it. ClientWidth is the panel's whole width.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget *Parent);
    [[nodiscard]] int ClientWidth() const { return width(); }

    // Text drawn in the middle of the panel, under its children.
    void SetCaption(const QString &Value);
    [[nodiscard]] const QString &Caption() const { return FCaption; }

protected:
    void resizeEvent(QResizeEvent *Event) override;
    void paintEvent(QPaintEvent *Event) override;

private:
    QString FCaption;
};

// A top-level window with size limits on its outer size (frame and caption included)
// and alignment of its children. Resize() is raised after the children are placed,
// every time the size changes, the first show included.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget *Parent = nullptr);

    // The smallest outer size; zero means no limit.
    void SetConstraints(int MinWidth, int MinHeight);
    [[nodiscard]] int ClientWidth() const { return width(); }

signals:
    void Resize();

protected:
    void resizeEvent(QResizeEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    void moveEvent(QMoveEvent *Event) override;

private:
    void applyConstraints();

    int FMinWidth = 0;
    int FMinHeight = 0;
};
