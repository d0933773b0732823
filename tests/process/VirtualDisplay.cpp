/*
 * Runs an Xvfb server and watches and drives the windows on it. The constructor starts the server,
 * learns its number through a pipe, connects with Xlib and, when asked, starts a window manager;
 * the destructor undoes this in reverse. Windows is the base of the queries: the waiting methods
 * poll it, and its TopWindow values carry the ids and rectangles that Frame, Grab and others take.
 * Keys, text and clicks go through xdotool, while focus and close requests use the Xlib
 * connection. Windows can vanish between two calls, so the listing leaves out those it can no
 * longer question.
 */
#include "process/VirtualDisplay.h"

// Xlib's macros (None, Bool, Status...) clash with Qt's names: Xlib comes after Qt here and
// in no header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto pollStep = std::chrono::milliseconds(50);

// A window may go away between the listing and the questions about it; Xlib's default
// handler would end the test process for that. Every call that can meet such a window tells
// its failure by its result instead.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// The display, ":" and the number that Xvfb writes to the -displayfd pipe once it accepts
// clients.
std::string ReadDisplayName(int pipe, std::chrono::milliseconds timeout) {
    // Starting with the colon keeps back() valid on the first check. Xvfb's "7" and newline arrive
    // byte by byte, and without the newline the result is ":7".
    std::string name = ":";
    const auto deadline = Clock::now() + timeout;
    while (name.back() != '\n') {
        // Computed anew for each byte, so the timeout bounds the whole read and not each wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{pipe, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            throw std::runtime_error("Xvfb gave no display number within " +
                                     std::to_string(timeout.count()) + " ms");
        }
        char c;
        const ssize_t got = read(pipe, &c, 1);
        // End of file means that no process holds the write end any more, which is why the
        // constructor closes its own copy before calling this.
        if (got == 0) {
            throw std::runtime_error("Xvfb ended before it gave a display number");
        }
        if (got > 0) {
            name += c;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "reading Xvfb's -displayfd");
        }
    }
    name.pop_back();
    return name;
}

// The count 32-bit values of a window's property of that type, or empty.
std::optional<std::vector<long>> WindowProperty(Display* x, Window window, Atom property, Atom type,
                                                unsigned long count) {
    Atom actual;
    int format;
    unsigned long got, after;
    unsigned char* data = nullptr;
    std::optional<std::vector<long>> values;
    // The length is asked for in 32-bit units, but Xlib hands format 32 items over as longs,
    // whatever the size of a long. A missing property, one of another type or one with fewer than
    // count items gives an empty result; of a longer one only the first count items are returned.
    if (XGetWindowProperty(x, window, property, 0, static_cast<long>(count), False, type, &actual,
                           &format, &got, &after, &data) == Success &&
        data != nullptr && format == 32 && got == count) {
        const auto* longs = reinterpret_cast<const long*>(data);
        values.emplace(longs, longs + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

long WindowPid(Display* x, Window window) {
    const auto pid =
        WindowProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 1);
    return pid ? pid->front() : -1;
}

bool HasWmState(Display* x, Window window) {
    Atom actual = 0;
    int format;
    unsigned long got, after;
    unsigned char* data = nullptr;
    // A read of length zero fetches no data but still reports the type. That stays 0 when the
    // window lacks the property or is gone, so the type alone answers the question.
    XGetWindowProperty(x, window, XInternAtom(x, "WM_STATE", False), 0, 0, False, AnyPropertyType,
                       &actual, &format, &got, &after, &data);
    if (data != nullptr) {
        XFree(data);
    }
    return actual != 0;
}

// The client window within a window manager's frame, the one with WM_STATE, at most depth
// levels down; 0 when there is none.
Window ClientWithin(Display* x, Window window, int depth) {
    // The window itself is tested before its children, so a client that sits directly on the root
    // is found as well. The search then goes depth first and stops at the first hit.
    if (HasWmState(x, window)) {
        return window;
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (depth > 0 && XQueryTree(x, window, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            found = ClientWithin(x, children[i], depth - 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace

VirtualDisplay::VirtualDisplay(const std::string& logDirectory, const std::string& windowManager)
    : toolLog_(logDirectory + "/tools.log") {
    int numberPipe[2];
    if (pipe2(numberPipe, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    // A screen large enough for the window at its designed place, 383, 217. The abstract
    // socket stays on: its name cannot be bound twice, which is what keeps servers started
    // side by side from choosing the same number. A socket file is simply taken over by the
    // next server that binds it (seen: two servers on :0, one of them gone a moment later).
    try {
        // The number of the pipe's write end goes to Xvfb on its command line and to ChildProcess
        // as the last argument. With -noreset the server keeps its state when its last client
        // disconnects, so it does not start afresh between two tool runs.
        server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd",
                                                 std::to_string(numberPipe[1]), "-nolisten", "tcp",
                                                 "-noreset", "-screen", "0", "1280x1024x24"},
                        DesktopEnvironment(""), logDirectory + "/xvfb.log", numberPipe[1]);
    } catch (...) {
        close(numberPipe[0]);
        close(numberPipe[1]);
        throw;
    }
    // Must come before the read: while this process held a write end itself, a server that died
    // early would show as a timeout instead of an end of file.
    close(numberPipe[1]);
    try {
        name_ = ReadDisplayName(numberPipe[0], std::chrono::seconds(15));
    } catch (...) {
        close(numberPipe[0]);
        throw;
    }
    close(numberPipe[0]);
    environment_ = DesktopEnvironment(name_);
    // The handler applies to the whole process, not just to this connection.
    XSetErrorHandler(IgnoreError);
    x_ = XOpenDisplay(name_.c_str());
    if (x_ == nullptr) {
        throw std::runtime_error("cannot connect to the Xvfb server on " + name_);
    }
    if (!windowManager.empty()) {
        StartWindowManager(windowManager, logDirectory + "/" + windowManager + ".log");
    }
}

void VirtualDisplay::StartWindowManager(const std::string& program, const std::string& log) {
    windowManager_.emplace(std::vector<std::string>{program}, environment_, log);
    // A window manager that has taken the screen names its check window on the root.
    const Atom check = XInternAtom(x_, "_NET_SUPPORTING_WM_CHECK", False);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    // The property appears only once the window manager is in charge, so windows mapped after this
    // loop get their frames. Wait with zero time only asks whether the program has ended, so an
    // early exit is noticed at the next poll and not after 15 s.
    while (!WindowProperty(x_, DefaultRootWindow(x_), check, XA_WINDOW, 1)) {
        if (windowManager_->Wait(std::chrono::milliseconds(0)) || Clock::now() >= deadline) {
            throw std::runtime_error(program + " did not take the screen within 15 s");
        }
        std::this_thread::sleep_for(pollStep);
    }
}

VirtualDisplay::~VirtualDisplay() {
    // The order matters: the window manager is a client of the server, and Xlib ends the whole
    // process when it finds its connection broken, so both connections go before the server does.
    if (windowManager_) {
        windowManager_->Stop(std::chrono::seconds(5));
    }
    if (x_ != nullptr) {
        XCloseDisplay(x_);
    }
    // Ended by a signal it handles, the server removes its socket file and its lock file.
    server_->Stop(std::chrono::seconds(5));
}

std::vector<TopWindow> VirtualDisplay::Windows() const {
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<TopWindow> windows;
    // The server lists the children from the bottom of the stack to the top, and the result keeps
    // that order.
    if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count) == 0) {
        return windows;
    }
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // Covers a window that vanished after the listing as well as one that exists but is not
        // mapped.
        if (XGetWindowAttributes(x_, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        // A window manager may nest the client inside its frame, so the search goes up to three
        // levels below the root's child.
        const Window client = ClientWithin(x_, children[i], 3);
        // A frame whose client has gone, or not come yet, is no window of a program.
        if (client == 0 && ManagesWindows() && !attributes.override_redirect) {
            continue;
        }
        // The client stands for its frame. Without one, the root's child is reported itself: a
        // menu, which bypasses the window manager, or any window when none runs.
        const Window shown = client != 0 ? client : children[i];
        int left = 0, top = 0;
        Window child;
        // A framed client's own x and y are relative to its parent, so its corner is translated to
        // the root: at 1, 20 in a frame at 100, 80 it is reported at 101, 100. The call also
        // replaces the frame's attributes, so that width and height below are the client's.
        if (shown != children[i] &&
            (XGetWindowAttributes(x_, shown, &attributes) == 0 ||
             XTranslateCoordinates(x_, shown, root, 0, 0, &left, &top, &child) == 0)) {
            continue;
        }
        if (shown == children[i]) {
            left = attributes.x;
            top = attributes.y;
        }
        char* name = nullptr;
        std::string title;
        if (XFetchName(x_, shown, &name) != 0 && name != nullptr) {
            title = name;
            XFree(name);
        }
        // The process id is read from the client, since the frame around it belongs to the window
        // manager.
        windows.push_back(
            {shown, title, WindowPid(x_, shown), left, top, attributes.width, attributes.height});
    }
    if (children != nullptr) {
        XFree(children);
    }
    return windows;
}

std::optional<TopWindow> VirtualDisplay::WaitForWindow(
    const std::function<bool(const TopWindow&)>& match, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The windows are looked at before the clock, so even a zero timeout gets one look. The
        // predicate runs again for the same windows at each poll, and of several matches the
        // lowest in the stack wins.
        for (const TopWindow& window : Windows()) {
            if (match(window)) {
                return window;
            }
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(pollStep);
    }
}

bool VirtualDisplay::WaitUntilGone(unsigned long window, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::vector<TopWindow> windows = Windows();
        // Gone means no longer listed by Windows, so a window that was only unmapped counts too.
        if (std::none_of(windows.begin(), windows.end(),
                         [&](const TopWindow& w) { return w.id == window; })) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pollStep);
    }
}

std::optional<FrameExtents> VirtualDisplay::Frame(const TopWindow& window) const {
    const auto extents =
        WindowProperty(x_, window.id, XInternAtom(x_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4);
    if (!extents) {
        return std::nullopt;
    }
    const std::vector<long>& e = *extents;
    // The property holds left, right, top, bottom, the order of the struct's fields.
    return FrameExtents{static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]),
                        static_cast<int>(e[3])};
}

void VirtualDisplay::Focus(unsigned long window) const {
    XSetInputFocus(x_, window, RevertToParent, CurrentTime);
    // Waits until the server has handled the request, so that keys sent next by xdotool over its
    // own connection find the new focus. A refusal, as for a window not viewable, is swallowed by
    // IgnoreError, and the caller is not told.
    XSync(x_, False);
}

void VirtualDisplay::RequestClose(unsigned long window) const {
    const Atom protocols = XInternAtom(x_, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(x_, "WM_DELETE_WINDOW", False);
    Atom* offered = nullptr;
    int count = 0;
    bool accepts = false;
    if (XGetWMProtocols(x_, window, &offered, &count) != 0) {
        accepts = std::find(offered, offered + count, deleteWindow) != offered + count;
        XFree(offered);
    }
    // A window manager kills a client whose window does not take WM_DELETE_WINDOW.
    if (!accepts) {
        throw std::runtime_error("the window does not take WM_DELETE_WINDOW");
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it selected.
    XSendEvent(x_, window, False, NoEventMask, &event);
    XSync(x_, False);
}

QImage VirtualDisplay::Grab(const TopWindow& window) const {
    const int screenWidth = DisplayWidth(x_, DefaultScreen(x_));
    const int screenHeight = DisplayHeight(x_, DefaultScreen(x_));
    // The rectangle is cut to the screen, since XGetImage refuses one that reaches beyond it. A
    // window at x -10 with width 100 gives left 0 and width 90, so the image is then smaller than
    // the window and starts at the cut edge.
    const int left = std::max(window.x, 0);
    const int top = std::max(window.y, 0);
    const int width = std::min(window.x + window.width, screenWidth) - left;
    const int height = std::min(window.y + window.height, screenHeight) - top;
    if (width <= 0 || height <= 0) {
        throw std::runtime_error("the window " + window.title + " is off the screen");
    }
    // Read from the root window, so whatever covers the window is in the picture too.
    XImage* pixels = XGetImage(x_, DefaultRootWindow(x_), left, top, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (pixels == nullptr) {
        throw std::runtime_error("XGetImage failed");
    }
    // The loop copies pixel values unchanged, which is right only when the masks match QRgb's
    // layout. Otherwise it is skipped and the image freed before the throw.
    const bool rgb =
        pixels->red_mask == 0xff0000 && pixels->green_mask == 0xff00 && pixels->blue_mask == 0xff;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; rgb && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, 0xff000000u | static_cast<QRgb>(XGetPixel(pixels, x, y)));
        }
    }
    XDestroyImage(pixels);
    if (!rgb) {
        throw std::runtime_error("the screen is not 24-bit RGB");
    }
    return image;
}

QImage VirtualDisplay::GrabFramed(const TopWindow& window) const {
    // Without a frame the extents are zero and this equals Grab. With extents 1, 1, 20, 5 a window
    // of 200 x 100 at 50, 60 is grabbed as 202 x 125 at 49, 40.
    const FrameExtents frame = Frame(window).value_or(FrameExtents{0, 0, 0, 0});
    TopWindow framed = window;
    framed.x -= frame.left;
    framed.y -= frame.top;
    framed.width += frame.left + frame.right;
    framed.height += frame.top + frame.bottom;
    return Grab(framed);
}

QImage VirtualDisplay::GrabScreen() const {
    // Only the rectangle matters to Grab here; the id and the process id are fillers.
    return Grab({DefaultRootWindow(x_), "", -1, 0, 0, DisplayWidth(x_, DefaultScreen(x_)),
                 DisplayHeight(x_, DefaultScreen(x_))});
}

void VirtualDisplay::Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    RunTool(argv, environment_, toolLog_);
}

void VirtualDisplay::Click(int x, int y) const {
    // Moving and clicking are chained in one xdotool run, so the click lands where the pointer was
    // just put.
    RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
            environment_, toolLog_);
}

std::string VirtualDisplay::Property(const TopWindow& window, const std::string& name) const {
    // A file of its own keeps the answer apart from the other tools' output, and removing it after
    // reading lets the next call start without it.
    const std::string output = toolLog_ + ".xprop";
    RunTool({"xprop", "-id", std::to_string(window.id), name}, environment_, output);
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    std::remove(output.c_str());
    return text.str();
}

std::vector<QSize> VirtualDisplay::IconSizes(const TopWindow& window) const {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<QSize> sizes;
    // The whole property, however long: 32-bit items come as longs.
    if (XGetWindowProperty(x_, window.id, XInternAtom(x_, "_NET_WM_ICON", False), 0,
                           std::numeric_limits<long>::max() / 4, False, XA_CARDINAL, &actual,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const long*>(data);
        // Each image: its width, its height, then its pixels.
        for (unsigned long at = 0; at + 2 <= count;) {
            const QSize size(static_cast<int>(items[at]), static_cast<int>(items[at + 1]));
            sizes.push_back(size);
            at += 2 + static_cast<unsigned long>(size.width()) *
                          static_cast<unsigned long>(size.height());
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return sizes;
}

void VirtualDisplay::Type(const std::string& text) const {
    // Text goes in at the cursor of whatever has the focus, so callers use Focus first and, to
    // replace a field's content, select it, as OpenList does with ctrl+a.
    RunTool({"xdotool", "type", "--delay", "10", text}, environment_, toolLog_);
}
