#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "process/DesktopTest.h"
#include "screen_reader/AccessibilityBus.h"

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

// Opens the list at path, a silent one of at least ten rows, and starts a run over it from
// the keyboard; returns once the first row's cross shows the run on.
void StartRun(ZentrelProgram& program, const std::string& path, const VirtualDisplay& display) {
    program.OpenList(path);
    const auto [loaded, shown] = program.WaitForMarks(
        [](const std::string& m) { return m.size() >= 10 && m == std::string(m.size(), '?'); }, 5s);
    ASSERT_TRUE(shown) << "rows shown after the Open: " << loaded;

    // The Ping button has the focus from the start; the first row's cross, 1500 ms in, shows
    // the run on. The 30 s run goes on well past this wait's bound.
    display.Keys({"space"});
    const auto [marks, started] =
        program.WaitForMarks([](const std::string& m) { return m.starts_with('x'); }, 15s);
    ASSERT_TRUE(started) << "Space started no run; marks: " << marks;
    ASSERT_EQ(marks.back(), '?') << "the run should still be going: " << marks;
}

struct CloseWay {
    const char* name;
    std::function<void(const ZentrelProgram&, const VirtualDisplay&)> prepare;
    std::function<void(const ZentrelProgram&, const VirtualDisplay&)> close;
};

// The window manager's frame around the program's window, with the window inside it.
struct Framed {
    TopWindow client;
    FrameExtents frame;
};

Framed FramedWindow(const ZentrelProgram& program, const VirtualDisplay& display) {
    const TopWindow client = program.Window();
    const std::optional<FrameExtents> frame = display.Frame(client);
    if (!frame) {
        throw std::runtime_error("the window has no frame");
    }
    return {client, *frame};
}

// Tab order: Ping, Stop, Close.
const std::vector<std::string> tabsToClose = {"Tab", "Tab"};

const CloseWay closeWays[] = {
    {"FileExit", [](auto& program, auto&) { program.OpenFileMenu(); },
     [](auto&, auto& display) { display.Keys({"x"}); }},
    {"CloseButton", [](auto&, auto& display) { display.Keys(tabsToClose); },
     [](auto&, auto& display) { display.Keys({"space"}); }},
    // What a close box or a window manager's Alt+F4 sends.
    {"DeleteWindowMessage", [](auto&, auto&) {},
     [](auto& program, auto& display) { display.RequestClose(program.Window().id); }},
};

// Through the window manager itself.
const CloseWay windowManagerCloseWays[] = {
    {"AltF4", [](auto&, auto&) {}, [](auto&, auto& display) { display.Keys({"alt+F4"}); }},
    // The close box is the last button at the right of the title bar.
    {"CloseBox", [](auto&, auto&) {},
     [](auto& program, auto& display) {
         const Framed framed = FramedWindow(program, display);
         display.Click(framed.client.x + framed.client.width - framed.frame.top / 2,
                       framed.client.y - framed.frame.top / 2);
     }},
};

void PrintTo(const CloseWay& way, std::ostream* out) {
    *out << way.name;
}

// Each way to close, without a window manager and under openbox.
class CloseDuringRun : public DesktopTest,
                       public ::testing::WithParamInterface<std::tuple<CloseWay, std::string>> {
protected:
    std::string WindowManager() const override { return std::get<1>(GetParam()); }
};

TEST_P(CloseDuringRun, EndsAtOnceWithExitCodeZeroAndNoMessage) {
    const CloseWay& way = std::get<0>(GetParam());
    WriteList(Path("list.txt"), LoopbackRows(20));
    ZentrelProgram& program = Start(silentLoopback);
    StartRun(program, Path("list.txt"), Display());
    if (HasFatalFailure()) {
        return;
    }
    way.prepare(program, Display());
    ExpectEndsAtOnce(program, Display(), [&] { way.close(program, Display()); });
}

std::string CloseName(const ::testing::TestParamInfo<std::tuple<CloseWay, std::string>>& info) {
    const std::string& manager = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name) + (manager.empty() ? "" : "Under" + manager);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseDuringRun,
                         ::testing::Combine(::testing::ValuesIn(closeWays),
                                            ::testing::Values("", "openbox")),
                         CloseName);
INSTANTIATE_TEST_SUITE_P(WindowManagerWays, CloseDuringRun,
                         ::testing::Combine(::testing::ValuesIn(windowManagerCloseWays),
                                            ::testing::Values("openbox")),
                         CloseName);

class UnderOpenbox : public DesktopTest {
protected:
    std::string WindowManager() const override { return "openbox"; }
};

// The frame's top-left corner at the designed place, and inside the frame the menu bar with
// the designed client area of 593 x 472 below it.
TEST_F(UnderOpenbox, FramedAtTheDesignedPlaceWithTheDesignedClientArea) {
    ZentrelProgram& program = Start("");
    constexpr QRgb navy = 0xff000080;
    // Openbox frames the window, and the program paints it anew, a moment after it shows:
    // wait for both, the navy in its last line telling the paint.
    std::optional<Framed> framed;
    QImage shot;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!framed && std::chrono::steady_clock::now() < deadline) {
        const TopWindow client = program.Window();
        if (const std::optional<FrameExtents> frame = Display().Frame(client)) {
            shot = Display().Grab(client);
            if (!shot.isNull() && shot.pixel(4, shot.height() - 1) == navy) {
                framed = Framed{client, *frame};
                break;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(framed) << "no framed and painted window within 10 s";
    EXPECT_EQ(framed->client.x - framed->frame.left, 383);
    EXPECT_EQ(framed->client.y - framed->frame.top, 217);
    EXPECT_GT(framed->frame.top, 0) << "openbox drew no title bar";
    EXPECT_EQ(framed->client.width, 593);
    // The client area is the window's last 472 lines: the toolbar's 29, then the navy.
    const int top = shot.height() - 472;
    ASSERT_GE(top, 15) << "no room for the menu bar";
    EXPECT_NE(shot.pixel(4, top + 28), navy) << "the toolbar is shorter than 29 lines";
    EXPECT_EQ(shot.pixel(4, top + 29), navy) << "the toolbar is taller than 29 lines";
    ExpectEndsAtOnce(program, Display(), [&] { Display().RequestClose(framed->client.id); });
}

using Program = DesktopTest;

// The lines of a file that are JSON objects.
std::vector<QJsonObject> JsonLines(const std::string& path) {
    std::vector<QJsonObject> objects;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (document.isObject()) {
            objects.push_back(document.object());
        }
    }
    return objects;
}

std::string Contents(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// With a screen reader listening, the marks of a run go out on the accessibility bus: the
// first row's cross reaches it as the new name of that row's Result cell. Closing still ends
// the program at once.
TEST_F(Program, ClosingDuringARunWithAScreenReaderEndsAtOnce) {
    RequireAccessibilityBus();
    if (IsSkipped() || HasFailure()) {
        return;
    }
    const AccessibilityBus bus(Path(""));
    WriteList(Path("list.txt"), LoopbackRows(20));
    ZentrelProgram& program = Start(silentLoopback, {}, {.environment = bus.Environment()});
    std::vector<std::string> clientEnvironment = DesktopEnvironment(Display().Name());
    clientEnvironment.insert(clientEnvironment.end(), bus.Environment().begin(),
                             bus.Environment().end());
    std::erase(clientEnvironment, "DBUS_SESSION_BUS_ADDRESS=disabled:");
    RunTool(AtspiClientCommand({"--wait-frame", "Zentrel"}), clientEnvironment,
            Path("atspi-client.log"), 30s);

    // A client that listens from before the run to the program's end.
    const std::string heard = Path("atspi-listener.log");
    ChildProcess listener(
        AtspiClientCommand({"--wait-event", "object:property-change:accessible-name", "No reply"}),
        clientEnvironment, heard);
    const auto linesCome = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (JsonLines(heard).size() < count) {
            if (!listener.Running() || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };
    ASSERT_TRUE(linesCome(1)) << "the AT-SPI client is not listening: " << Contents(heard);

    StartRun(program, Path("list.txt"), Display());
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(linesCome(2)) << "no answer from the AT-SPI client: " << Contents(heard);
    const QJsonObject answer = JsonLines(heard)[1];
    ASSERT_TRUE(answer[QStringLiteral("ok")].toBool())
        << "no \"No reply\" on the bus: " << Contents(heard);
    const QJsonObject event = answer[QStringLiteral("event")].toObject();
    EXPECT_EQ(event[QStringLiteral("role")].toString(), "table cell") << Contents(heard);
    EXPECT_EQ(event[QStringLiteral("name")].toString(), "No reply") << Contents(heard);
    EXPECT_EQ(event[QStringLiteral("cell")].toArray(), (QJsonArray{0, 0})) << Contents(heard);

    ExpectEndsAtOnce(program, Display(), [&] { Display().RequestClose(program.Window().id); });
}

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

// A dock ties the window to the menu entry org.zentrel.Zentrel.desktop by its class.
TEST_F(Program, WindowClassIsTheMenuEntrysId) {
    ZentrelProgram& program = Start("");
    const std::string wmClass = Display().Property(program.Window(), "WM_CLASS");
    EXPECT_NE(wmClass.find(", \"org.zentrel.Zentrel\"\n"), std::string::npos) << wmClass;
    ExpectEndsAtOnce(program, Display(), [&] { Display().RequestClose(program.Window().id); });
}

// KWin ties an X11 window to its menu entry by _KDE_NET_WM_DESKTOP_FILE, the entry's id.
TEST_F(Program, WindowNamesItsMenuEntryForKde) {
    ZentrelProgram& program = Start("");
    EXPECT_EQ(Display().Property(program.Window(), "_KDE_NET_WM_DESKTOP_FILE"),
              "_KDE_NET_WM_DESKTOP_FILE(UTF8_STRING) = \"org.zentrel.Zentrel\"\n");
    ExpectEndsAtOnce(program, Display(), [&] { Display().RequestClose(program.Window().id); });
}

// A title bar or task switcher takes the size it needs from _NET_WM_ICON: the window offers
// every size drawn, so none scales a small one up.
TEST_F(Program, WindowOffersItsIconAtEverySize) {
    ZentrelProgram& program = Start("");
    std::vector<int> sides;
    for (const QSize size : Display().IconSizes(program.Window())) {
        EXPECT_EQ(size.width(), size.height()) << "a non-square icon";
        sides.push_back(size.width());
    }
    std::sort(sides.begin(), sides.end());
    EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 48, 64, 128, 256}));
    ExpectEndsAtOnce(program, Display(), [&] { Display().RequestClose(program.Window().id); });
}

// The program saves nothing of its own; what Qt's file dialog keeps of an Open in the user's
// configuration folder (its history and last folder), the manual page names.
TEST_F(Program, AnOpenLeavesNoFileTheManualPageDoesNotName) {
    const std::filesystem::path home = Path("home");
    const std::filesystem::path config = home / ".config";
    std::filesystem::create_directories(config);
    WriteList(Path("list.txt"), {"127.0.0.1", "127.0.0.2"});
    ZentrelProgram& program = Start(
        "", {}, {.environment = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config.string()}});
    program.OpenList(Path("list.txt"));
    const auto [marks, shown] =
        program.WaitForMarks([](const std::string& m) { return m == "??"; }, 5s);
    EXPECT_TRUE(shown) << "rows shown after the Open: " << marks;
    ExpectEndsAtOnce(program, Display(), [&] { Display().RequestClose(program.Window().id); });

    ASSERT_TRUE(std::ifstream(ZENTREL_MANUAL_PAGE)) << ZENTREL_MANUAL_PAGE;
    const std::string page = Contents(ZENTREL_MANUAL_PAGE);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config)) {
        if (!entry.is_directory()) {
            // As the page writes it: the path under ~/.config, hyphens escaped for troff.
            std::string named = "~/.config/";
            for (const char c : entry.path().lexically_relative(config).string()) {
                named += c == '-' ? std::string("\\-") : std::string(1, c);
            }
            EXPECT_NE(page.find(named), std::string::npos)
                << entry.path() << " is written, and zentrel(1) does not name " << named;
        }
    }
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
