#pragma once

// When an item view takes the focus, Qt tells assistive technology where it went in its own
// way: the view itself, and, the first time, its current cell just before; so a screen reader
// lands on the cell and is pulled back to the table, or lands on the table alone. This tells
// the view's current cell instead of the view, once, so the focus always lands on that cell;
// a view without one is told as itself.
//
// Threading contract: GUI thread; installs itself once for the whole application.
void KeepItemViewFocusOnTheCell();
