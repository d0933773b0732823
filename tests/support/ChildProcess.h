#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// How a child process ended: its wait status.
struct ChildExit {
    int status;
    bool ExitedWith(int code) const;
    std::string Text() const;  // "exit code 3", "signal 9"
};

// A child process that cannot outlive the test: killed when the object goes, and by the
// kernel (PR_SET_PDEATHSIG) when the test process itself dies, as under ctest's timeout.
//
// Threading contract: belongs to the thread that started it; the kernel's death signal is
// tied to that thread, so it must outlive the child.
class ChildProcess {
public:
    // Runs argv[0], looked up on PATH, with the given environment ("NAME=value" entries),
    // standard input from /dev/null and its output appended to outputFile. keepFd, when not
    // negative, stays open in the child under the same number. Throws std::system_error.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& outputFile, int keepFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits up to timeout for the child to end; empty while it still runs.
    std::optional<ChildExit> Wait(std::chrono::milliseconds timeout);
    bool Running();
    void Kill();
    // SIGTERM, so that the child can clean up, and SIGKILL when it has not ended within grace.
    void Stop(std::chrono::milliseconds grace);

private:
    pid_t pid_;
    std::optional<ChildExit> exit_;
};

// The environment of this process for a program on the desktop of display: DISPLAY names it,
// no Qt platform is chosen, and there is no session bus (left to itself, libdbus would try to
// start one, fail, and leak the failure's text, which LeakSanitizer reports at the program's
// end).
std::vector<std::string> DesktopEnvironment(const std::string& display);

// Runs argv to its end, at most timeout; throws std::runtime_error when it fails or hangs.
void RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& outputFile,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
