#pragma once

class QWidget;

// When an item view takes the focus, Qt tells assistive technology where it went in its own
// way: the view itself, and, the first time, its current cell just before; so a screen reader
// lands on the cell and is pulled back to the table, or lands on the table alone. This tells
// the view's current cell instead of the view, once, so the focus always lands on that cell;
// a view without one is told as itself. Caret moves in a widget without the focus, such as a
// view's editor before it takes the focus, are not told; nor what happens to the widgets of a
// window not shown yet, nor the events of an item view's viewport and scroll bars, which Qt's
// table does not count among its children.
//
// Threading contract: GUI thread; installs itself once for the whole application.
void KeepItemViewFocusOnTheCell();

// Tells assistive technology where the focus is once the event loop runs again, as after a
// command from a menu changed what is under it: the focus never left the widget, so Qt tells
// nothing, and a screen reader stays on the closed menu.
//
// Threading contract: GUI thread.
void TellFocusAgain();

// While one lives, a focus that comes to window is not told as it comes, but once, where it is
// when this goes: a dialog that closes gives the window below the focus back before the command
// that opened it has put its result in place, and a screen reader would read what is gone, as
// a list still empty. KeepItemViewFocusOnTheCell must have been called.
//
// Threading contract: GUI thread; one at a time.
class HeldFocus {
public:
    explicit HeldFocus(const QWidget& window);
    ~HeldFocus();
    HeldFocus(const HeldFocus&) = delete;
    HeldFocus& operator=(const HeldFocus&) = delete;
};
