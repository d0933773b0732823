// The program as the Debian package installed it, run by a normal user on a system that opens
// no ping sockets to users: its echo requests can only go through the installed echo helper,
// which alone holds cap_net_raw. tests/PackageTest.sh runs this after the install.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/DesktopTest.h"

namespace {

using namespace std::chrono_literals;

const std::string installedProgram = "/usr/bin/zentrel";

// The value of a line such as "CapEff:\t0000000000000000" of /proc/<pid>/status.
std::string StatusField(long pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":")) {
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
        }
    }
    return "";
}

using InstalledProgram = DesktopTest;

TEST_F(InstalledProgram, TicksEveryLoopbackRowForNobodyWithoutPingSockets) {
    WriteList(Path("list.txt"), {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The folder is root's; the user has to reach the list in it. The session's runtime
    // folder, which Qt wants and would otherwise make in /tmp, is the user's own.
    std::filesystem::permissions(
        Path(""), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
    const std::string runtime = Path("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ZentrelProgram& program =
        StartCommand("sysctl -qw net.ipv4.ping_group_range='1 0'",
                     {"env", "XDG_RUNTIME_DIR=" + runtime, "setpriv", "--reuid=nobody",
                      "--regid=nogroup", "--clear-groups", installedProgram});
    // The window never holds a capability; the helper does, for the socket alone.
    const long pid = program.Process().Pid();
    const std::string uid = std::to_string(nobody->pw_uid);
    EXPECT_EQ(StatusField(pid, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(StatusField(pid, "CapPrm"), "0000000000000000");
    EXPECT_EQ(StatusField(pid, "CapEff"), "0000000000000000");

    program.OpenList(Path("list.txt"));
    const auto [loaded, shown] =
        program.WaitForMarks([](const std::string& m) { return m == "???"; }, 10s);
    ASSERT_TRUE(shown) << "rows shown after the Open: " << loaded;
    // The Ping button has the focus from the start.
    Display().Keys({"space"});
    const auto [marks, ticked] =
        program.WaitForMarks([](const std::string& m) { return m == "vvv"; }, 20s);
    EXPECT_TRUE(ticked) << "marks after the Ping: " << marks
                        << " (a cross or an error box: the helper lacks its capability?)";
}

}  // namespace
