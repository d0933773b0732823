#pragma once

class QWidget;

// Makes a window Qt's active one without asking the window system, which cannot help where it
// has the keyboard on that window already and so tells Qt nothing, or has no keyboard to give
// (a headless compositor). QWidget::activateWindow asks it.
//
// Threading contract: GUI thread.
void MakeActiveWindow(QWidget& window);
