#pragma once

// When an item view takes the focus, Qt tells assistive technology twice where it went:
// first the view's current cell, then the view itself, so a screen reader lands on the cell
// and is pulled back to the table. This drops the second notice for views that have a current
// cell, so the focus lands once, on that cell; a view without one is still told.
//
// Threading contract: GUI thread; installs itself once for the whole application.
void KeepItemViewFocusOnTheCell();
