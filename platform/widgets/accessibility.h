// What screen readers see of our own widget classes, over the platform's accessibility
// bridge (AT-SPI on Linux).
//
// Qt describes a plain top-level QWidget as a "filler" and a QFrame as a "frame", so
// a screen reader would take the editor window for an anonymous area and each of its
// panels for a window of its own; forms are described as windows and panels as panels
// instead. A flat picture button whose click opens a modal window answers its "Press"
// action only once that window closes, so the reader waits for it (and gives up) as if
// the program hung; such buttons are marked with deferAccessiblePress() and their
// action clicks them from the event loop instead, as Qt does for push buttons. A
// picture that opens something when clicked (the About box's logo) offers nothing to a
// screen reader; marked with offerClickAsPress() it is a link whose "Press" clicks it.
#pragma once

class QToolButton;
class QWidget;

namespace kestrane::widgets {

// Installs the descriptions; call once, after the application object exists.
void installAccessibility();

// Button's "Press" action clicks it from the event loop, not inside the call.
void deferAccessiblePress(QToolButton *Button);

// Widget, which handles a left click itself, is described as a link whose "Press"
// action clicks its middle, from the event loop.
void offerClickAsPress(QWidget *Widget);

} // namespace kestrane::widgets
