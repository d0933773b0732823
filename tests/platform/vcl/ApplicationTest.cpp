#include <gtest/gtest.h>
#include <QTimer>

#include "platform/vcl/Application.h"
#include "widgets/ModalWatcher.h"
#include "widgets/TestApplication.h"

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstDotWithTheRestLowerCased) {
    const struct {
        const char* programFile;
        const char* title;
    } cases[] = {
        {"/usr/bin/zentrel", "zentrel"},
        {"/opt/MYTOOL.EXE", "Mytool"},
        {"my.tool.exe", "my"},
        {"/home/u/ZenTrel", "Zentrel"},
        {"/x/.hidden", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplicationTitle(c.programFile), c.title) << c.programFile;
    }
}

TEST(FailureText, AddsAFullStopAfterALastCharacterAboveTheFullStop) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Resource TForm1 not found", "Resource TForm1 not found."},
        {"Out of memory 42", "Out of memory 42."},
        {"Really?", "Really?."},
        {"Unable to open file!", "Unable to open file!"},
        {"Done.", "Done."},
        {"(none)", "(none)"},
        {"ends with a space ", "ends with a space "},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailureText(Exception(c.message)), c.shown) << c.message;
    }
}

TEST(FailureDisplay, ShowsAFailureOfAHandlerAndTheProgramGoesOn) {
    ModalWatcher watcher;
    Application->Guard([] { throw EConvertError("'x' is not a valid integer value"); });
    Application->Guard([] { throw EAbort("silent"); });
    Application->Guard([] { throw std::runtime_error("plain failure"); });
    ASSERT_EQ(watcher.Boxes().size(), 2u);
    EXPECT_EQ(watcher.Boxes()[0].text, "'x' is not a valid integer value.");
    EXPECT_EQ(watcher.Boxes()[0].caption, Application->Title());
    EXPECT_EQ(watcher.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(watcher.Boxes()[1].text, "plain failure.");
    EXPECT_EQ(Application->Title(), "application_tests");
    bool ranAfter = false;
    Application->Guard([&] { ranAfter = true; });
    EXPECT_TRUE(ranAfter);
}

// A failure outside any command handler, in the delivery of an event, is shown the same way
// and the program goes on.
TEST(FailureDisplay, CatchesFailuresWhereEventsAreDelivered) {
    class Failing : public QObject {
    public:
        bool event(QEvent* event) override {
            if (event->type() == QEvent::User) {
                throw Exception("Painting failed");
            }
            return QObject::event(event);
        }
    };
    ModalWatcher watcher;
    Failing failing;
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].text, "Painting failed.");
    bool delivered = false;
    QTimer::singleShot(0, [&] { delivered = true; });
    EXPECT_TRUE(WaitUntil([&] { return delivered; }));
}
