// A user without privileges on a system that refuses ping sockets: the real program, run as
// nobody, Pings through a copy of the echo helper that the test gave cap_net_raw, laid out as
// an installation lays them out.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/DesktopTest.h"
#include "support/NetLab.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The capability lines of a process's status, one "Name:\tvalue" a line.
std::string CapabilityLines(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string lines;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Cap") && !line.starts_with("CapBnd")) {
            lines += line + "\n";
        }
    }
    return lines;
}

const std::string NoCapabilities =
    "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
    "CapAmb:\t0000000000000000\n";

// The children of every thread of the process that run program.
std::vector<pid_t> ChildrenRunning(pid_t pid, const fs::path& program) {
    std::vector<pid_t> found;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::error_code failed;
            if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", failed) == program) {
                found.push_back(child);
            }
        }
    }
    return found;
}

// The helper that the process runs, once it runs one; empty when none runs within timeout.
std::optional<pid_t> WaitForHelper(pid_t pid, const fs::path& helper,
                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::vector<pid_t> helpers = ChildrenRunning(pid, helper);
        if (helpers.size() == 1) {
            return helpers[0];
        }
        if (!helpers.empty() || std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << helpers.size() << " helpers run";
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Whether the process ended within timeout; it need not be our child.
bool Ends(pid_t pid, std::chrono::milliseconds timeout) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return errno == ESRCH;
    }
    pollfd ended{pidfd, POLLIN, 0};
    const bool done = poll(&ended, 1, static_cast<int>(timeout.count())) == 1;
    close(pidfd);
    return done;
}

class UnprivilegedRun : public DesktopTest {
protected:
    // The program and the helper at the places they have relative to each other in the build
    // tree, which are those of an installation; the helper with cap_net_raw.
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const fs::path root = Path("install");
        program = root / "bin/zentrel";
        helper = (program.parent_path() /
                  fs::relative(ZENTREL_HELPER, fs::path(ZENTREL_PROGRAM).parent_path()))
                     .lexically_normal();
        fs::create_directories(program.parent_path());
        fs::create_directories(helper.parent_path());
        fs::copy_file(ZENTREL_PROGRAM, program);
        fs::copy_file(ZENTREL_HELPER, helper);
        RunTool({"setcap", "cap_net_raw+ep", helper.string()}, {}, Path("setcap.log"));
        ASSERT_EQ(chmod(Path("").c_str(), 0755), 0) << "nobody reads the list and runs the copies";
    }

    fs::path program;
    fs::path helper;
};

TEST_F(UnprivilegedRun, PingsThroughTheHelperWhichEndsWithTheProgram) {
    // Ping sockets are refused in a lab's namespace. 192.0.2.2 answers each request 2 s after
    // it, so the answer to a row comes 500 ms into the next row's wait; 198.51.100.2 is silent.
    NetLab lab;
    const NetLab::Host late = lab.AddHost("192.0.2.2/24", "192.0.2.1/24");
    lab.Sysctl(late, "net.ipv4.icmp_echo_ignore_all", "1");
    lab.AnswerLate(late, 2000ms);
    const NetLab::Host silent = lab.AddHost("198.51.100.2/24", "198.51.100.1/24");
    lab.Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");

    WriteList(Path("list.txt"),
              {"127.0.0.1", "192.0.2.2", "192.0.2.2", "198.51.100.2", "127.0.0.1"});
    ZentrelProgram& zentrel =
        Start("", {}, {.program = program.string(), .ownNamespace = false, .unprivileged = true});
    zentrel.OpenList(Path("list.txt"));
    const auto [loaded, shown] =
        zentrel.WaitForMarks([](const std::string& m) { return m == "?????"; }, 10s);
    ASSERT_TRUE(shown) << "rows shown after the Open: " << loaded;
    // The handle of a run starts the helper and lets it go at the run's end. Once the first
    // row has its tick, the helper has started; the next rows keep it for 4.5 s.
    Display().Keys({"space"});
    const auto [first, ticked] = zentrel.WaitForMarks(
        [](const std::string& m) { return m.size() == 5 && m[0] == 'v'; }, 10s);
    ASSERT_TRUE(ticked) << "no tick for loopback; marks: " << first;
    const pid_t pid = zentrel.Process().Pid();
    const auto started = WaitForHelper(pid, helper, 10s);
    ASSERT_TRUE(started);
    EXPECT_EQ(CapabilityLines(pid), NoCapabilities) << "the program";
    EXPECT_EQ(CapabilityLines(*started), NoCapabilities) << "the helper, once started";
    // Four rows wait 1500 ms each; the last one answers at once.
    const auto [marks, done] = zentrel.WaitForMarks(
        [](const std::string& m) { return m.size() == 5 && m.back() != '?' && m[3] != '?'; }, 40s);
    ASSERT_TRUE(done) << "the run did not end; marks: " << marks;
    EXPECT_EQ(marks, "vxxxv") << "late and silent rows get crosses, loopback ticks";

    // A second run, killed while it waits.
    Display().Keys({"space"});
    const auto running = WaitForHelper(pid, helper, 10s);
    ASSERT_TRUE(running);
    zentrel.Process().Kill();
    EXPECT_TRUE(Ends(*running, 10s)) << "the helper outlived the program";
}

// Many presses of Ping, each a run side by side with the others over rows of a silent host
// and then loopback: more runs than the helper has slots, so their requests wait for one.
// Once the last run has ended, which lets the helper go, the loopback row has its tick.
TEST_F(UnprivilegedRun, ManyPressesOfPingLeaveTheLoopbackRowTicked) {
    NetLab lab;
    const NetLab::Host silent = lab.AddHost("198.51.100.2/24", "198.51.100.1/24");
    lab.Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");
    std::vector<std::string> rows(12, "198.51.100.2");
    rows.push_back("127.0.0.1");
    WriteList(Path("list.txt"), rows);
    ZentrelProgram& zentrel =
        Start("", {}, {.program = program.string(), .ownNamespace = false, .unprivileged = true});
    zentrel.OpenList(Path("list.txt"));
    const std::string unprobed(rows.size(), '?');
    const auto [loaded, shown] =
        zentrel.WaitForMarks([&](const std::string& m) { return m == unprobed; }, 10s);
    ASSERT_TRUE(shown) << "rows shown after the Open: " << loaded;
    constexpr int Presses = 70;
    Display().Keys(std::vector<std::string>(Presses, "space"));
    const auto running = WaitForHelper(zentrel.Process().Pid(), helper, 10s);
    ASSERT_TRUE(running);
    // Each run waits 1500 ms a silent row, and 64 such requests are outstanding at most.
    EXPECT_TRUE(Ends(*running, 120s)) << "the runs did not end";
    const std::string expected = std::string(12, 'x') + "v";
    const auto [marks, done] =
        zentrel.WaitForMarks([&](const std::string& m) { return m == expected; }, 10s);
    EXPECT_TRUE(done) << "marks after the last run: " << marks;
}

}  // namespace
