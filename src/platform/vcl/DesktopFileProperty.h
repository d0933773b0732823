#pragma once

#include <QString>

class QWidget;

// Ties a top-level window to its menu entry under KDE on X11: KWin reads the entry's id from
// the window's _KDE_NET_WM_DESKTOP_FILE property, as it reads the Wayland app id. Elsewhere
// (Wayland, offscreen) it does nothing. Creates the window's native window, if it has none
// yet, so that the property is there when the window is first mapped.
//
// Threading contract: GUI thread only.
void SetDesktopFileProperty(QWidget& window, const QString& desktopId);
