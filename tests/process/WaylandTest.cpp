#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr QRgb navy = 0xff000080;
constexpr QRgb background = 0xff3c3f41;

// The part of a screenshot that is not the plain background: the window.
QImage Window(const QImage& shot) {
    QRect window;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (shot.pixel(x, y) != background) {
                window |= QRect(x, y, 1, 1);
            }
        }
    }
    return shot.copy(window);
}

// The navy pixels of a screenshot: the program's client area.
int NavyPixels(const QImage& shot) {
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            count += shot.pixel(x, y) == navy;
        }
    }
    return count;
}

// A headless weston compositor of our own, with the pixman renderer and its debugging
// protocols, which weston-screenshooter needs, on a socket in a runtime folder of its own.
// There is no X server: a window that shows is a native Wayland one.
class Wayland : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& variable : DesktopEnvironment("")) {
            if (!variable.starts_with("DISPLAY=") && !variable.starts_with("XDG_RUNTIME_DIR=") &&
                !variable.starts_with("XDG_SESSION_TYPE=")) {
                environment_.push_back(variable);
            }
        }
        environment_.push_back("XDG_RUNTIME_DIR=" + folder_.Path());
        environment_.push_back("XDG_SESSION_TYPE=wayland");
        // A plain background and no panel, so that the window stands out in the shot.
        std::ofstream(folder_.Path("weston.ini")) << "[shell]\nbackground-color=0x" << std::hex
                                                  << background << "\npanel-position=none\n";
        weston_.emplace(
            std::vector<std::string>{"weston", "--backend=headless-backend.so", "--use-pixman",
                                     "--debug", "--idle-time=0", "--socket=wayland-zentrel",
                                     "--config=" + folder_.Path("weston.ini"), "--width=1280",
                                     "--height=1024", "--scale=2"},
            environment_, folder_.Path("weston.log"));
        environment_.push_back("WAYLAND_DISPLAY=wayland-zentrel");
        const auto deadline = Clock::now() + 15s;
        while (!std::filesystem::exists(folder_.Path("wayland-zentrel"))) {
            ASSERT_FALSE(weston_->Wait(0ms))
                << "weston ended at its start; " << folder_.Log("weston.log");
            ASSERT_LT(Clock::now(), deadline)
                << "weston did not start; " << folder_.Log("weston.log");
            std::this_thread::sleep_for(50ms);
        }
    }

    void TearDown() override {
        program_.reset();
        weston_.reset();
        if (HasFailure()) {
            std::cerr << folder_.Logs();
        }
    }

    // The whole output, as weston-screenshooter saves it in the folder it runs in.
    QImage Screenshot() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
            if (entry.path().extension() == ".png") {
                std::filesystem::remove(entry.path());
            }
        }
        RunTool({"sh", "-c", "cd \"$0\" && exec weston-screenshooter", folder_.Path()},
                environment_, folder_.Path("screenshooter.log"));
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
            if (entry.path().extension() == ".png") {
                return QImage(QString::fromStdString(entry.path().string()));
            }
        }
        throw std::runtime_error("weston-screenshooter saved no picture");
    }

    const ScratchFolder folder_{"wayland"};
    std::vector<std::string> environment_;
    std::optional<ChildProcess> weston_;
    std::optional<ChildProcess> program_;
};

// Left to Qt's own choice in a Wayland session, the program runs natively, here on an output
// of scale 2, with the menu entry's id as its app id; the shot of its window is kept in the
// build folder.
TEST_F(Wayland, ProgramStartsNativelyWithTheMenuEntrysAppId) {
    // libwayland logs every request of the program, its app id among them.
    std::vector<std::string> environment = environment_;
    environment.push_back("WAYLAND_DEBUG=client");
    program_.emplace(std::vector<std::string>{ZENTREL_PROGRAM}, environment,
                     folder_.Path("zentrel.log"));
    // The window's 593 x 472 client area, less the toolbar, list, picture and buttons, at 2x.
    constexpr int shownNavy = 4 * 40000;
    QImage shot;
    for (const auto deadline = Clock::now() + 20s; NavyPixels(shot) < shownNavy;) {
        ASSERT_FALSE(program_->Wait(0ms)) << "zentrel ended before its window showed";
        ASSERT_LT(Clock::now(), deadline) << "no window showed within 20 s";
        std::this_thread::sleep_for(50ms);
        shot = Screenshot();
    }
    const QImage window = Window(shot);
    // The client area alone is 593 x 472 at scale 1.
    EXPECT_GE(window.width(), 2 * 593);
    EXPECT_GE(window.height(), 2 * 472);
    EXPECT_TRUE(window.save(ZENTREL_ARTIFACTS "/zentrel-wayland-2x.png", "PNG"));
    // The app id ties the window to the menu entry org.zentrel.Zentrel.desktop.
    EXPECT_NE(folder_.Log("zentrel.log").find(".set_app_id(\"org.zentrel.Zentrel\")"),
              std::string::npos);
    program_->Stop(5s);
}

}  // namespace
