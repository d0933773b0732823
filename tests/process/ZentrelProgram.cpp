#include "process/ZentrelProgram.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto pollStep = std::chrono::milliseconds(50);

const std::string dialogTitle = "Open hostname or IP list";

// The client area's background colour, and the Result column: the list's left edge and the
// column's width, in client pixels.
constexpr QRgb navy = 0xff000080;
constexpr int resultLeft = 16;
constexpr int resultRight = 16 + 50;
// Below the toolbar, the client area shows its background at this column.
constexpr int backgroundColumn = 4;

char MarkOf(QRgb pixel) {
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (r >= 200 && g >= 200 && b <= 80) {
        return '?';
    }
    if (r >= 160 && g <= 60 && b <= 60) {
        return 'x';
    }
    if (g >= 120 && r <= 80 && b <= 80) {
        return 'v';
    }
    return 0;
}

// unshare, sh and setpriv exec in turn, so the program keeps the child's process id.
std::vector<std::string> Command(const std::string& netSetup,
                                 const std::vector<std::string>& arguments,
                                 const ZentrelLaunch& launch) {
    std::vector<std::string> argv;
    std::string setup = netSetup.empty() ? "" : netSetup + " && ";
    if (launch.ownNamespace) {
        argv = {"unshare", "-n", "--"};
        setup = "ip link set lo up && " + setup;
    }
    const std::string user =
        launch.unprivileged ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    argv.insert(argv.end(), {"sh", "-c", setup + "exec " + user + "\"$0\" \"$@\"", launch.program});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// base with the entries of extra in place of those of the same names.
std::vector<std::string> WithEnvironment(std::vector<std::string> base,
                                         const std::vector<std::string>& extra) {
    for (const std::string& entry : extra) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(base, [&](const std::string& b) { return b.starts_with(name); });
        base.push_back(entry);
    }
    return base;
}

bool Shows(const std::vector<TopWindow>& windows, unsigned long id) {
    return std::any_of(windows.begin(), windows.end(),
                       [id](const TopWindow& w) { return w.id == id; });
}

}  // namespace

std::string MarksShown(const QImage& window) {
    int top = 0;
    while (top < window.height() && window.pixel(backgroundColumn, top) != navy) {
        ++top;
    }
    if (top == window.height()) {
        throw std::runtime_error("no navy client area in the window's picture");
    }
    // A question mark's dot stands 1 or 2 pixel lines below its hook; marks of adjacent rows
    // stand farther apart.
    constexpr int maxGap = 2;
    std::string marks;
    int lastLine = -maxGap - 2;
    for (int y = top; y < window.height(); ++y) {
        char mark = 0;
        for (int x = resultLeft; x < std::min(resultRight, window.width()) && mark == 0; ++x) {
            mark = MarkOf(window.pixel(x, y));
        }
        if (mark == 0) {
            continue;
        }
        if (marks.empty() || marks.back() != mark || y - lastLine > maxGap + 1) {
            marks += mark;
        }
        lastLine = y;
    }
    return marks;
}

ZentrelProgram::ZentrelProgram(const VirtualDisplay& display, const std::string& netSetup,
                               const std::vector<std::string>& arguments, const std::string& log,
                               const ZentrelLaunch& launch)
    : display_(display),
      process_(Command(netSetup, arguments, launch),
               WithEnvironment(display.Environment(), launch.environment), log) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        for (const TopWindow& w : display_.Windows()) {
            // Under a window manager, once it has framed the window.
            if (w.title == "Zentrel" && w.pid == process_.Pid() &&
                (!display_.ManagesWindows() || display_.Frame(w))) {
                window_ = w;
                Focus();
                return;
            }
        }
        if (const auto exit = process_.Wait(std::chrono::milliseconds(0))) {
            throw std::runtime_error("zentrel ended with " + exit->Text() +
                                     " before its window showed");
        }
        if (Clock::now() >= deadline) {
            throw std::runtime_error("zentrel showed no window \"Zentrel\" within 20 s");
        }
        std::this_thread::sleep_for(pollStep);
    }
}

TopWindow ZentrelProgram::Window() const {
    for (const TopWindow& w : display_.Windows()) {
        if (w.id == window_.id) {
            return w;
        }
    }
    return window_;
}

void ZentrelProgram::OpenFileMenu() const {
    const std::vector<TopWindow> before = display_.Windows();
    display_.Keys({"alt+f"});
    if (!display_.WaitForWindow([&](const TopWindow& w) { return !Shows(before, w.id); },
                                std::chrono::seconds(5))) {
        throw std::runtime_error("Alt+F opened no menu");
    }
}

void ZentrelProgram::OpenList(const std::string& path) const {
    OpenFileMenu();
    display_.Keys({"o"});
    const std::optional<TopWindow> dialog = display_.WaitForWindow(
        [&](const TopWindow& w) { return w.title == dialogTitle && w.pid == process_.Pid(); },
        std::chrono::seconds(10));
    if (!dialog) {
        throw std::runtime_error("O in the File menu showed no dialog \"" + dialogTitle + "\"");
    }
    // Under load a key can reach the dialog before its file name field takes it, and the
    // dialog then answers the garbled name with a warning box of its own title. A user reads
    // the box, closes it and types again; so does this, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        display_.Focus(dialog->id);
        // The file name field holds the dialog's initial "*.*", or the last attempt.
        display_.Keys({"ctrl+a"});
        display_.Type(path);
        display_.Keys({"Return"});
        // Either the dialog goes, or its warning box shows.
        std::optional<TopWindow> warning;
        bool open = true;
        for (const auto deadline = Clock::now() + std::chrono::seconds(10);
             open && !warning && Clock::now() < deadline;) {
            std::this_thread::sleep_for(pollStep);
            const std::vector<TopWindow> windows = display_.Windows();
            open = Shows(windows, dialog->id);
            for (const TopWindow& w : windows) {
                if (w.title == dialogTitle && w.pid == process_.Pid() && w.id != dialog->id) {
                    warning = w;
                }
            }
        }
        if (!open) {
            Focus();
            return;
        }
        if (!warning) {
            break;
        }
        display_.Focus(warning->id);
        display_.Keys({"Return"});
        display_.WaitUntilGone(warning->id, std::chrono::seconds(5));
    }
    throw std::runtime_error("the dialog stayed open after Enter on " + path);
}

std::pair<std::string, bool> ZentrelProgram::WaitForMarks(
    const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::string marks = Marks();
        if (done(marks)) {
            return {marks, true};
        }
        if (Clock::now() >= deadline) {
            return {marks, false};
        }
        std::this_thread::sleep_for(pollStep);
    }
}

ZentrelProgram::Ending ZentrelProgram::WaitForEnd(const std::vector<TopWindow>& shown,
                                                  std::chrono::milliseconds timeout) {
    Ending ending;
    std::vector<unsigned long> noted;
    const auto deadline = Clock::now() + timeout;
    while (!ending.exit && Clock::now() < deadline) {
        for (const TopWindow& w : display_.Windows()) {
            if (!Shows(shown, w.id) && std::find(noted.begin(), noted.end(), w.id) == noted.end()) {
                noted.push_back(w.id);
                ending.newWindows.push_back(w.title.empty() ? "(untitled)" : w.title);
            }
        }
        ending.exit = process_.Wait(pollStep);
    }
    return ending;
}

void WriteList(const std::string& path, const std::vector<std::string>& addresses) {
    std::ofstream file(path, std::ios::binary);
    for (const std::string& address : addresses) {
        file << address << "\r\n";
    }
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}
