#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "process/DesktopTest.h"

namespace {

using namespace std::chrono_literals;

// Loopback answers, but 127.0.0.77 and 127.0.0.78 have no route, so sending to them fails at
// once. The routes go into the local table: a rule of its own would come too late, after the
// local table's rule at preference 0.
const std::string twoUnreachable =
    "ip route add unreachable 127.0.0.77/32 table local && "
    "ip route add unreachable 127.0.0.78/32 table local";

// The window as users see it, in a window manager's frame.
class Screenshot : public DesktopTest {
protected:
    std::string WindowManager() const override { return "openbox"; }
};

// Rows of every mark: ticks and crosses from a run, question marks from a list opened after it.
TEST_F(Screenshot, ShowsEveryMark) {
    WriteList(Path("probed.txt"),
              {"127.0.0.1", "127.0.0.2", "127.0.0.77", "127.0.0.3", "127.0.0.78", "127.0.0.4"});
    WriteList(Path("later.txt"), {"127.0.0.5", "127.0.0.6", "127.0.0.7"});
    ZentrelProgram& program = Start(twoUnreachable);
    program.OpenList(Path("probed.txt"));
    // As a user would, Ping only once the rows show: a key that comes while the program is
    // still on its way back from the dialog can be lost.
    const auto [loaded, shown] =
        program.WaitForMarks([](const std::string& m) { return m == "??????"; }, 5s);
    ASSERT_TRUE(shown) << "marks after the Open: " << loaded;
    Display().Keys({"space"});
    const auto [probed, ran] =
        program.WaitForMarks([](const std::string& m) { return m == "vvxvxv"; }, 10s);
    ASSERT_TRUE(ran) << "marks after the run: " << probed;
    program.OpenList(Path("later.txt"));
    const auto [all, added] =
        program.WaitForMarks([](const std::string& m) { return m == "vvxvxv???"; }, 5s);
    ASSERT_TRUE(added) << "marks after the second Open: " << all;

    // Checked as read back from the file, which is then published to the build folder.
    const std::string file = Path("window.png");
    ASSERT_TRUE(Display().GrabFramed(program.Window()).save(QString::fromStdString(file), "PNG"));
    const QImage saved(QString::fromStdString(file));
    ASSERT_FALSE(saved.isNull());
    const std::optional<FrameExtents> frame = Display().Frame(program.Window());
    ASSERT_TRUE(frame);
    EXPECT_EQ(
        MarksShown(saved.copy(frame->left, frame->top, saved.width() - frame->left - frame->right,
                              saved.height() - frame->top - frame->bottom)),
        "vvxvxv???");
    std::set<QRgb> colours;
    for (int y = 0; y < saved.height(); ++y) {
        for (int x = 0; x < saved.width(); ++x) {
            colours.insert(saved.pixel(x, y));
        }
    }
    EXPECT_GE(colours.size(), 64u) << "the screenshot is nearly blank";
    std::filesystem::copy_file(file, ZENTREL_ARTIFACTS "/zentrel-window.png",
                               std::filesystem::copy_options::overwrite_existing);

    program.OpenFileMenu();
    Display().Keys({"x"});
    const auto exit = program.Process().Wait(5s);
    ASSERT_TRUE(exit) << "File, Exit did not end the program";
    EXPECT_TRUE(exit->ExitedWith(0)) << exit->Text();
}

}  // namespace
