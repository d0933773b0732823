#pragma once

#include <QImage>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process/VirtualDisplay.h"
#include "support/ChildProcess.h"

// The marks of the rows that the window's Result column shows, top row first: '?' for the
// question mark, 'x' for the red cross, 'v' for the green tick. window is a grab of the whole
// main window; the list sits at its designed place in the navy client area below the toolbar.
std::string MarksShown(const QImage& window);

// How a program is started: the build's zentrel as root in a fresh network namespace, unless
// told otherwise.
struct ZentrelLaunch {
    std::string program = ZENTREL_PROGRAM;
    // False: in the network namespace of the thread that starts it, such as a NetLab's.
    bool ownNamespace = true;
    // As nobody:nogroup without supplementary groups, as a user without privileges runs it.
    bool unprivileged = false;
    // Entries "NAME=value" in place of the desktop's.
    std::vector<std::string> environment = {};
};

// The real zentrel program, started in a fresh network namespace of its own on a virtual
// display, driven by its keyboard as a user drives it.
//
// Threading contract: one thread uses it, the one that owns the display.
class ZentrelProgram {
public:
    // Starts the program with the given arguments in a new network namespace where loopback
    // is up and the shell commands netSetup (may be empty) have run as root, then waits for
    // its main window and gives it the focus. Throws std::runtime_error.
    ZentrelProgram(const VirtualDisplay& display, const std::string& netSetup,
                   const std::vector<std::string>& arguments, const std::string& log,
                   const ZentrelLaunch& launch = {});

    // The main window as it is now: a window manager may have moved it since it showed.
    TopWindow Window() const;
    ChildProcess& Process() { return process_; }
    void Focus() const { display_.Focus(window_.id); }

    // Alt+F; returns once the menu shows.
    void OpenFileMenu() const;
    // File, Open File by keyboard: Alt+F, O, the path typed into the dialog's file name,
    // Enter; then the focus back to the main window, where a window manager would put it.
    void OpenList(const std::string& path) const;

    std::string Marks() const { return MarksShown(display_.Grab(Window())); }
    // Polls the marks until done holds for them; the last marks seen, and whether done held.
    std::pair<std::string, bool> WaitForMarks(const std::function<bool(const std::string&)>& done,
                                              std::chrono::milliseconds timeout) const;

    struct Ending {
        std::optional<ChildExit> exit;        // empty: still running at the timeout
        std::vector<std::string> newWindows;  // titles of windows shown meanwhile
    };
    // Waits for the process to end, noting every window that shows and was not in `shown`.
    Ending WaitForEnd(const std::vector<TopWindow>& shown, std::chrono::milliseconds timeout);

private:
    const VirtualDisplay& display_;
    ChildProcess process_;
    TopWindow window_{};
};

// One address per CR LF line, in a new file at path.
void WriteList(const std::string& path, const std::vector<std::string>& addresses);
