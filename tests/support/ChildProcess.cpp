/*
 * Starts programs with fork and exec, their output appended to a file, and follows them with
 * waitpid until they end. exit_ is filled once the child has been reaped, and Wait, Kill and Stop
 * look at it first, because from then on the kernel may give the pid to another process. RunTool
 * builds on the class for programs that should end soon, and DesktopEnvironment makes an
 * environment list of the kind the constructor takes.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

bool ChildExit::ExitedWith(int code) const {
    // The exit code means something only after a normal exit, so a child ended by a signal matches
    // no code.
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string ChildExit::Text() const {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    return "signal " + std::to_string(WTERMSIG(status));
}

namespace {

// The pointers lead into the strings given, which must stay alive and unchanged while they are
// used. The closing null marks the end of the list for execvpe.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings) {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::string& outputFile, int keepFd) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe
    // calls are allowed.
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> env = Pointers(environment);
    // Close-on-exec applies to this descriptor alone: the copies that dup2 makes as 1 and 2 stay
    // open in the program.
    const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (output < 0) {
        throw std::system_error(errno, std::generic_category(), outputFile);
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the line above took effect.
        if (getppid() != parent) {
            _exit(127);
        }
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0) {
            _exit(127);
        }
        // Clears the close-on-exec flag, in the child only, so that the descriptor survives the
        // exec.
        if (keepFd >= 0 && fcntl(keepFd, F_SETFD, 0) < 0) {
            _exit(127);
        }
        execvpe(args[0], args.data(), env.data());
        // Reached only when the exec failed. The constructor has no word of that: it shows later
        // as exit code 127. _exit leaves out the exit handlers and buffered output copied from the
        // parent.
        _exit(127);
    }
    // Saved first, since close may change errno.
    const int forkError = errno;
    close(output);
    if (pid_ < 0) {
        throw std::system_error(forkError, std::generic_category(), CommandLine(argv));
    }
}

ChildProcess::~ChildProcess() {
    Kill();
}

std::optional<ChildExit> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_) {
        int status;
        // Returns 0 while the child runs. The deadline is looked at only afterwards, so a timeout
        // of 0 still asks once, which Running relies on.
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            exit_ = ChildExit{status};
        } else if (ended < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return exit_;
}

bool ChildProcess::Running() {
    return !Wait(std::chrono::milliseconds(0));
}

void ChildProcess::Kill() {
    if (exit_) {
        return;
    }
    kill(pid_, SIGKILL);
    int status = 0;
    // A signal may interrupt the wait; giving up then would leave the child unreaped and status
    // without its value.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_ = ChildExit{status};
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (!exit_ && kill(pid_, SIGTERM) == 0) {
        Wait(grace);
    }
    // Does nothing when the child ended within the grace time, since Wait has then filled exit_.
    Kill();
}

std::vector<std::string> DesktopEnvironment(const std::string& display) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        // Whole names are compared, so a variable that merely begins with "DISPLAY" is kept. The
        // old entries have to go because a lookup commonly finds the first of two with the same
        // name.
        const std::string_view name = variable.substr(0, variable.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "XAUTHORITY" &&
            name != "DBUS_SESSION_BUS_ADDRESS" && !name.starts_with("QT_QPA_")) {
            result.emplace_back(variable);
        }
    }
    result.push_back("DISPLAY=" + display);
    result.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    return result;
}

void RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& outputFile, std::chrono::milliseconds timeout) {
    // When a throw below leaves the function, the destructor kills a tool that still runs.
    ChildProcess tool(argv, environment, outputFile);
    const std::optional<ChildExit> exit = tool.Wait(timeout);
    if (!exit) {
        throw std::runtime_error(CommandLine(argv) + " did not end within " +
                                 std::to_string(timeout.count()) + " ms");
    }
    if (!exit->ExitedWith(0)) {
        throw std::runtime_error(CommandLine(argv) + " failed: " + exit->Text());
    }
}
