#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "process/DesktopTest.h"

namespace {

using namespace std::chrono_literals;

// Loopback stays silent, so every echo request waits its full 1500 ms and a run over 20 rows
// lasts 30 s.
const std::string silentLoopback = "sysctl -qw net.ipv4.icmp_echo_ignore_all=1";

std::vector<std::string> LoopbackRows(int count) {
    std::vector<std::string> rows;
    for (int i = 1; i <= count; ++i) {
        rows.push_back("127.0.0." + std::to_string(i));
    }
    return rows;
}

std::string Joined(const std::vector<std::string>& titles) {
    std::string text;
    for (const std::string& title : titles) {
        text += (text.empty() ? "\"" : ", \"") + title + "\"";
    }
    return text;
}

// Closes the window and expects the process to end at once with exit code 0, no window
// showing meanwhile. Every window shown before close() runs may stay until the end. The bound
// tells an end at once (well under a second) from one that waits for the run, which has
// many 1500 ms requests to go, and leaves room for a loaded machine.
void ExpectEndsAtOnce(ZentrelProgram& program, const VirtualDisplay& display,
                      const std::function<void()>& close) {
    const std::vector<TopWindow> shown = display.Windows();
    close();
    const ZentrelProgram::Ending ending = program.WaitForEnd(shown, 5s);
    EXPECT_TRUE(ending.newWindows.empty())
        << "windows shown while closing: " << Joined(ending.newWindows);
    ASSERT_TRUE(ending.exit) << "still running 5 s after closing";
    EXPECT_TRUE(ending.exit->ExitedWith(0)) << ending.exit->Text();
}

struct CloseWay {
    const char* name;
    std::function<void(const ZentrelProgram&, const VirtualDisplay&)> prepare;
    std::function<void(const ZentrelProgram&, const VirtualDisplay&)> close;
};

const CloseWay closeWays[] = {
    {"FileExit", [](auto& program, auto&) { program.OpenFileMenu(); },
     [](auto&, auto& display) { display.Keys({"x"}); }},
    // Tab order: Ping, Stop, Close.
    {"CloseButton",
     [](auto&, auto& display) {
         display.Keys({"Tab", "Tab"});
     },
     [](auto&, auto& display) { display.Keys({"space"}); }},
    // What a close box or a window manager's Alt+F4 sends.
    {"CloseBox", [](auto&, auto&) {},
     [](auto& program, auto& display) { display.RequestClose(program.Window().id); }},
};

void PrintTo(const CloseWay& way, std::ostream* out) {
    *out << way.name;
}

class CloseDuringRun : public DesktopTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(CloseDuringRun, EndsAtOnceWithExitCodeZeroAndNoMessage) {
    WriteList(Path("list.txt"), LoopbackRows(20));
    ZentrelProgram& program = Start(silentLoopback);
    program.OpenList(Path("list.txt"));
    const auto [loaded, shown] = program.WaitForMarks(
        [](const std::string& m) { return m.size() >= 10 && m == std::string(m.size(), '?'); }, 5s);
    ASSERT_TRUE(shown) << "rows shown after the Open: " << loaded;

    // The Ping button has the focus from the start; the first row's cross, 1500 ms in, shows
    // the run on. The 30 s run goes on well past this wait's bound.
    Display().Keys({"space"});
    const auto [marks, started] =
        program.WaitForMarks([](const std::string& m) { return m.starts_with('x'); }, 15s);
    ASSERT_TRUE(started) << "Space started no run; marks: " << marks;
    ASSERT_EQ(marks.back(), '?') << "the run should still be going: " << marks;

    GetParam().prepare(program, Display());
    ExpectEndsAtOnce(program, Display(), [&] { GetParam().close(program, Display()); });
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseDuringRun, ::testing::ValuesIn(closeWays),
                         [](const auto& info) { return std::string(info.param.name); });

using Program = DesktopTest;

TEST_F(Program, CommandLineChangesNothing) {
    ZentrelProgram& plain = Start("");
    const TopWindow designed = plain.Window();
    ExpectEndsAtOnce(plain, Display(), [&] { Display().RequestClose(designed.id); });
    // Qt's own options, were they read, would take the window to another platform or display.
    ZentrelProgram& withOptions =
        Start("", {"-platform", "offscreen", "-display", ":65000", "--foo"});
    const TopWindow& window = withOptions.Window();
    EXPECT_EQ(std::tie(window.x, window.y, window.width, window.height),
              std::tie(designed.x, designed.y, designed.width, designed.height));
    ExpectEndsAtOnce(withOptions, Display(), [&] { Display().RequestClose(window.id); });
}

TEST_F(Program, TwoCopiesRunSideBySide) {
    WriteList(Path("list.txt"), {"127.0.0.1", "127.0.0.2"});
    ZentrelProgram& first = Start("");
    ZentrelProgram& second = Start("");
    ASSERT_NE(first.Window().id, second.Window().id);
    ExpectEndsAtOnce(first, Display(), [&] { Display().RequestClose(first.Window().id); });

    // The second copy lives on, unaware, and takes its commands.
    ASSERT_TRUE(second.Process().Running());
    second.Focus();
    second.OpenList(Path("list.txt"));
    const auto [marks, shown] =
        second.WaitForMarks([](const std::string& m) { return m == "??"; }, 5s);
    EXPECT_TRUE(shown) << "rows shown after the Open: " << marks;
    ExpectEndsAtOnce(second, Display(), [&] { Display().RequestClose(second.Window().id); });
}

}  // namespace
