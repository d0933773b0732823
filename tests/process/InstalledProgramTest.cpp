// The program as the Debian package installed it, run by a normal user on a system that opens
// no ping sockets to users: its echo requests can only go through the installed echo helper,
// which alone holds cap_net_raw. tests/packaging/PackageTest.sh runs this after the install,
// and checks there that no other installed file holds a capability.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "process/DesktopTest.h"

namespace {

using namespace std::chrono_literals;

using InstalledProgram = DesktopTest;

TEST_F(InstalledProgram, TicksEveryLoopbackRowForNobodyWithoutPingSockets) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The folder is root's; nobody has to reach the list in it. The session's runtime folder,
    // which Qt wants and would otherwise make in /tmp, is nobody's own.
    ASSERT_EQ(chmod(Path("").c_str(), 0755), 0);
    const std::string runtime = Path("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    WriteList(Path("list.txt"), {"127.0.0.1", "127.0.0.2", "127.0.0.3"});

    ZentrelProgram& program =
        Start("sysctl -qw net.ipv4.ping_group_range='1 0' && export XDG_RUNTIME_DIR=" + runtime, {},
              {.program = "/usr/bin/zentrel", .ownNamespace = true, .unprivileged = true});
    program.OpenList(Path("list.txt"));
    const auto [loaded, shown] =
        program.WaitForMarks([](const std::string& m) { return m == "???"; }, 10s);
    ASSERT_TRUE(shown) << "rows shown after the Open: " << loaded;
    // The Ping button has the focus from the start.
    Display().Keys({"space"});
    const auto [marks, ticked] =
        program.WaitForMarks([](const std::string& m) { return m == "vvv"; }, 20s);
    EXPECT_TRUE(ticked) << "marks after the Ping: " << marks
                        << " (crosses or an error box: has the installed helper its capability?)";
}

}  // namespace
