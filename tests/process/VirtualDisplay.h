#pragma once

#include <QImage>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

// A window shown on the display: a mapped child of the root window.
struct TopWindow {
    unsigned long id;
    std::string title;  // WM_NAME, empty when it has none
    long pid;           // _NET_WM_PID, -1 when it has none
    int x, y, width, height;
};

// The window manager's frame around a window: _NET_FRAME_EXTENTS.
struct FrameExtents {
    int left, right, top, bottom;
};

// An Xvfb server of our own on a free display number, with a window manager when asked,
// with a connection to it. The server takes no TCP connections. It listens on an abstract socket,
// which belongs to this network namespace, and on its file in /tmp/.X11-unix, which a
// program in another network namespace reaches as well; Xlib and xcb try the one, then the
// other.
//
// Threading contract: one thread uses it; it owns the server process (see ChildProcess).
class VirtualDisplay {
public:
    // logDirectory receives the server's and the tools' output; windowManager, when not
    // empty, is started on the display ("openbox") and waited for. Throws std::runtime_error.
    explicit VirtualDisplay(const std::string& logDirectory, const std::string& windowManager = "");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& Name() const { return name_; }  // ":7"
    const std::vector<std::string>& Environment() const { return environment_; }

    // The shown top-level windows: under a window manager, the clients inside its frames
    // (at their place on the screen) and the windows it does not frame, such as menus.
    std::vector<TopWindow> Windows() const;
    bool ManagesWindows() const { return windowManager_.has_value(); }
    // Empty when no window manager frames the window.
    std::optional<FrameExtents> Frame(const TopWindow& window) const;
    // The first shown window that matches within the timeout, or empty.
    std::optional<TopWindow> WaitForWindow(const std::function<bool(const TopWindow&)>& match,
                                           std::chrono::milliseconds timeout) const;
    bool WaitUntilGone(unsigned long window, std::chrono::milliseconds timeout) const;

    // Gives a window the keyboard focus, as a window manager does when a window is mapped or
    // when the window above it goes away.
    void Focus(unsigned long window) const;
    // Asks a window to close as its close box and a window manager's Alt+F4 do: the
    // WM_DELETE_WINDOW message of its WM_PROTOCOLS.
    void RequestClose(unsigned long window) const;
    // The screen's pixels under the window, or the whole screen.
    QImage Grab(const TopWindow& window) const;
    // The window with the window manager's frame around it, when it has one.
    QImage GrabFramed(const TopWindow& window) const;
    QImage GrabScreen() const;

    // Key presses through the XTEST extension, to the window with the focus ("alt+f",
    // "Tab", "space", as xdotool names them); Type types text.
    void Keys(const std::vector<std::string>& keys) const;
    void Type(const std::string& text) const;
    // A click of the first mouse button at x, y on the screen.
    void Click(int x, int y) const;
    // The output of the xprop tool about a window's property ("WM_CLASS").
    std::string Property(const TopWindow& window, const std::string& name) const;
    // The sizes of the images in the window's _NET_WM_ICON, in their order there.
    std::vector<QSize> IconSizes(const TopWindow& window) const;

private:
    void StartWindowManager(const std::string& program, const std::string& log);

    std::string toolLog_;
    std::optional<ChildProcess> server_;
    std::optional<ChildProcess> windowManager_;
    std::string name_;
    std::vector<std::string> environment_;
    struct _XDisplay* x_ = nullptr;
};
