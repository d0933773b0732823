/*
 * Sets up and tears down the desktop each test runs on. Setup checks for namespaces and tools
 * first, then makes the scratch folder and the display whose files go there. Programs started by a
 * test join a list that owns them until teardown. After a failure, teardown first records the
 * screen, windows and threads while everything still runs, then ends programs, display and folder
 * in that order.
 */
#include "process/DesktopTest.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "support/NetLab.h"
#include "support/Requirement.h"

namespace {

bool OnPath(const std::string& tool) {
    std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        if (access((folder + "/" + tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// What each thread of a program that is still running does: whether a window that stopped
// changing belongs to a program that hangs, and where in the kernel it waits.
void PrintThreads(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string name;
        std::string stat;
        std::string waitsIn;
        std::getline(std::ifstream(task.path() / "comm"), name);
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::getline(std::ifstream(task.path() / "wchan"), waitsIn);
        // The state follows the name in parentheses, which may hold blanks itself.
        const std::size_t nameEnd = stat.rfind(')');
        // Two past the last parenthesis skips it and the blank: in "7 (a b) S 1" it stands at 6,
        // so the state is the S at 8.
        const char state =
            nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '?';
        std::cerr << "thread " << task.path().filename().string() << " \"" << name << "\" of "
                  << pid << ": state " << state << ", waits in "
                  << (waitsIn.empty() ? "-" : waitsIn) << "\n";
    }
    // Set when the folder cannot be opened, for instance because the process is gone; the loop
    // above then ran over nothing.
    if (error) {
        std::cerr << "no threads of " << pid << " to show: " << error.message() << "\n";
    }
}

}  // namespace

void DesktopTest::SetUp() {
    RequireNetLabs();
    // A skip or failure inside the call returns only from that call, so it has to be asked for
    // here.
    if (IsSkipped() || HasFailure()) {
        return;
    }
    std::vector<std::string> tools{"Xvfb", "xdotool", "xprop", "unshare", "ip", "sysctl"};
    if (!WindowManager().empty()) {
        tools.push_back(WindowManager());
    }
    for (const std::string& tool : tools) {
        if (!OnPath(tool)) {
            SkipOrFail(tool + " is missing; scripts/install-deps.sh installs it");
            return;
        }
    }
    folder_.emplace("process");
    display_.emplace(folder_->Path(), WindowManager());
}

void DesktopTest::TearDown() {
    // The display is empty when SetUp returned early, and TearDown runs even then.
    if (HasFailure() && display_) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        // Names of parameterised tests hold slashes, which would be taken for folders in the path.
        std::replace(name.begin(), name.end(), '/', '.');
        const std::string shot = std::string(ZENTREL_ARTIFACTS) + "/" + name + "-failure.png";
        if (Display().GrabScreen().save(QString::fromStdString(shot), "PNG")) {
            std::cerr << "the screen at the failure: " << shot << "\n";
        }
        for (const TopWindow& w : Display().Windows()) {
            std::cerr << "window \"" << w.title << "\" of process " << w.pid << " at " << w.x
                      << ", " << w.y << ", " << w.width << " x " << w.height << "\n";
        }
        for (const auto& program : programs_) {
            PrintThreads(program->Process().Pid());
        }
    }
    // Programs were given a reference to the display, so they go first. The logs are read after
    // both, but before their folder goes.
    programs_.clear();
    display_.reset();
    if (folder_ && HasFailure()) {
        std::cerr << folder_->Logs();
    }
    folder_.reset();
}

ZentrelProgram& DesktopTest::Start(const std::string& netSetup,
                                   const std::vector<std::string>& arguments,
                                   const ZentrelLaunch& launch) {
    const std::string log = Path("zentrel-" + std::to_string(programs_.size() + 1) + ".log");
    // The pointer keeps earlier references valid when the vector grows, as a test with two
    // programs needs.
    return *programs_.emplace_back(
        std::make_unique<ZentrelProgram>(*display_, netSetup, arguments, log, launch));
}
