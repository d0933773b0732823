#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetrics>

#include "platform/desktop/ScreenFit.h"
#include "platform/vcl/MessageBox.h"
#include "platform/vcl/PlatformChoice.h"
#include "widgets/ModalWatcher.h"

// Measured under openbox's default theme: a caption shows whole in a box at least as wide as
// the caption in the bold title font plus 105 pixels for the title bar's buttons and margins.
TEST(MessageBoxes, AreWideEnoughForTheirWholeCaption) {
    ModalWatcher watcher;
    const struct {
        const char* text;
        const char* caption;
    } boxes[] = {
        {"Ping Process Halted.", "Infomation"},
        {"Unable to open file!", "File Error"},
        {"Exception EAccessViolation in module zentrel at 0000000000001234.\nAccess violation.",
         "Application Error"},
        {"", "zentrel"},
    };
    for (const auto& box : boxes) {
        ShowMessageBox(QString::fromLatin1(box.text), QString::fromLatin1(box.caption),
                       MessageIcon::None);
    }
    ASSERT_EQ(watcher.Boxes().size(), std::size(boxes));
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    title.setBold(true);
    for (const ModalWatcher::Box& box : watcher.Boxes()) {
        EXPECT_GE(box.width, QFontMetrics(title).horizontalAdvance(box.caption) + 105)
            << box.caption.toStdString();
    }
}

TEST(ScreenFit, KeepsThePlaceWhereTheWindowFitsElseMovesItUpAndLeftThenShrinksIt) {
    const QRect screen(0, 0, 1366, 740);
    const struct {
        QRect wanted;
        QRect placed;
        const char* note;
    } cases[] = {
        {{383, 217, 601, 518}, {383, 217, 601, 518}, "fits: the designed place"},
        {{383, 217, 751, 648}, {383, 92, 751, 648}, "too low: up just enough"},
        {{700, 100, 751, 300}, {615, 100, 751, 300}, "too far right: left just enough"},
        {{383, 217, 1500, 900}, {0, 0, 1366, 740}, "larger than the screen: its size"},
        {{383, 217, 601, 900}, {383, 0, 601, 740}, "taller only: moved up and as tall"},
        {{-20, -5, 601, 518}, {0, 0, 601, 518}, "above and left of the screen: on it"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitToScreen(c.wanted, screen), c.placed) << c.note;
    }
    // A screen that does not start at 0, 0.
    EXPECT_EQ(FitToScreen({383, 217, 601, 518}, {1366, 28, 1024, 740}), QRect(1366, 217, 601, 518));
}

TEST(PlatformChoice, PrefersX11ThroughXWaylandOnlyOnGnomesWayland) {
    const struct {
        SessionEnvironment session;
        const char* preferred;
        const char* note;
    } cases[] = {
        {{"", "wayland", "GNOME", ":0"}, "xcb;wayland", "GNOME on Wayland with XWayland"},
        {{"", "wayland", "ubuntu:GNOME", ":0"}, "xcb;wayland", "Ubuntu's GNOME"},
        {{"", "wayland", "GNOME", ""}, "", "GNOME without XWayland"},
        {{"wayland", "wayland", "GNOME", ":0"}, "", "the user's own choice"},
        {{"", "wayland", "KDE", ":0"}, "", "a desktop that frames Wayland windows"},
        {{"", "x11", "GNOME", ":0"}, "", "GNOME on X11"},
        {{"", "", "", ""}, "", "no session"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreferredPlatform(c.session), QString::fromLatin1(c.preferred)) << c.note;
    }
}
