#pragma once

#include <QString>

// What the session tells about the desktop, from its environment.
struct SessionEnvironment {
    QString qtPlatform;      // QT_QPA_PLATFORM: the user's own choice
    QString sessionType;     // XDG_SESSION_TYPE: "wayland", "x11"
    QString currentDesktop;  // XDG_CURRENT_DESKTOP: "GNOME", "ubuntu:GNOME", "KDE"
    QString display;         // DISPLAY: set where XWayland serves X11 programs
};

SessionEnvironment CurrentSession();

// The Qt platform the program prefers, or empty to leave the choice to Qt, which takes
// Wayland in a Wayland session. GNOME draws no title bars for Wayland windows, and Qt 6.4
// can only draw a plain one of its own there; through XWayland GNOME frames the window like
// every other one and honours its designed place. So in a GNOME Wayland session with XWayland
// the program prefers X11, falling back to Wayland. A platform the user chose stays.
QString PreferredPlatform(const SessionEnvironment& session);

// Qt 6.4 reads the desktop's accessibility switches once, as the application object is made:
// a program started before the screen reader would never join the accessibility bus. Called
// before that, this has Qt's bridge join the bus whenever there is one; the bridge then sends
// only the events some listener asked the registry for. Runs before any other thread starts.
void JoinAccessibilityBusAlways();
// Whether the user's own environment had asked for the bridge always on, before the call above.
bool AccessibilityBridgeOnByUser();
