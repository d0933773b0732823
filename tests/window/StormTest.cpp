// The real window under a seeded random mix of commands while real runs ping loopback rows:
// nothing crashes, races or hangs, and every mark is one a run really earned.
#include <gtest/gtest.h>
#include <QFile>
#include <QTest>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "Unit1.h"
#include "core/probe/AddressText.h"
#include "support/NetLab.h"
#include "support/ScratchFolder.h"
#include "widgets/ModalWatcher.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

// The seed given in ZENTREL_STORM_SEED, or a new one from the clock.
unsigned StormSeed() {
    const char* given = std::getenv("ZENTREL_STORM_SEED");
    if (given == nullptr || *given == '\0') {
        return static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() &
                                     0xffffffff);
    }
    unsigned seed = 0;
    const char* end = given + std::strlen(given);
    if (const auto [rest, error] = std::from_chars(given, end, seed);
        error != std::errc() || rest != end) {
        throw std::invalid_argument("ZENTREL_STORM_SEED is no seed: " + std::string(given));
    }
    return seed;
}

// Numbers every event of the storm, so that sends and appends can be put in order.
std::atomic<std::uint64_t> eventClock{0};

// The real echo service, keeping when each destination was last sent to.
class RecordingEcho : public EchoService {
public:
    std::unique_ptr<EchoSession> Open() const override {
        return std::make_unique<Session>(real_.Open(), const_cast<RecordingEcho&>(*this));
    }
    std::uint64_t LastSent(std::uint32_t destination) const {
        std::lock_guard guard(lock_);
        const auto sent = lastSent_.find(destination);
        return sent == lastSent_.end() ? 0 : sent->second;
    }
    std::uint64_t SentSince(std::uint64_t moment) const {
        std::lock_guard guard(lock_);
        std::uint64_t count = 0;
        for (const auto& [destination, when] : lastSent_) {
            count += when > moment;
        }
        return count;
    }

private:
    class Session : public EchoSession {
    public:
        Session(std::unique_ptr<EchoSession> real, RecordingEcho& echo)
            : real_(std::move(real)), echo_(echo) {}
        std::uint32_t SendEcho(std::uint32_t destination, const void* data, std::uint16_t size,
                               const IpOptionInformation* options, void* reply,
                               std::uint32_t replySize, std::uint32_t timeoutMs) override {
            {
                std::lock_guard guard(echo_.lock_);
                echo_.lastSent_[destination] = ++eventClock;
            }
            return real_->SendEcho(destination, data, size, options, reply, replySize, timeoutMs);
        }

    private:
        std::unique_ptr<EchoSession> real_;
        RecordingEcho& echo_;
    };

    IcmpEchoService real_;
    mutable std::mutex lock_;
    std::map<std::uint32_t, std::uint64_t> lastSent_;
};

class Storm : public NetLabTest {
protected:
    void SetUp() override {
        NetLabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string rows;
        for (int i = 0; i < 1000; ++i) {
            rows += "127.0." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200) + "\r\n";
        }
        listFile_ = QString::fromStdString(folder_.Write("rows", rows));
        windows_.emplace(WindowFixture::Options{.echo = echo_});
        windows_->Watcher().ChooseFile(listFile_);
        NewWindow();
    }
    void TearDown() override {
        // The runs end before the lab their sockets are in.
        windows_.reset();
        NetLabTest::TearDown();
    }

    void NewWindow() {
        form_ = &windows_->NewWindow();
        appendedAt_.clear();
    }

    // Every row marked since it was appended was sent an echo request after that.
    void ExpectEarnedMarks() {
        const AddressStore& list = form_->AddressList();
        for (std::int32_t i = 0; i < list.RowCount(); ++i) {
            const Mark mark = list.RowMark(i);
            ASSERT_TRUE(mark == MarkNotProbed || mark == MarkNoReply || mark == MarkReplied)
                << "row " << i << " has mark " << mark;
            if (mark != MarkNotProbed) {
                const std::uint32_t address = AddressTextToIP(list.RowText(i));
                ASSERT_GT(echo_->LastSent(address), appendedAt_.at(static_cast<std::size_t>(i)))
                    << "row " << i << " carries a mark no run gave it";
            }
        }
    }

    void Open() {
        const std::uint64_t now = ++eventClock;
        form_->ui.OpenFile1->trigger();
        appendedAt_.resize(static_cast<std::size_t>(form_->AddressList().RowCount()), now);
    }

    const ScratchFolder folder_{"storm"};
    QString listFile_;
    std::shared_ptr<RecordingEcho> echo_ = std::make_shared<RecordingEcho>();
    std::optional<WindowFixture> windows_;
    TForm1* form_ = nullptr;                 // the newest window
    std::vector<std::uint64_t> appendedAt_;  // the eventClock when each row was appended
};

}  // namespace

// The seed is printed first; ZENTREL_STORM_SEED=seed gives a failed storm's commands again.
TEST_F(Storm, RandomCommandsDuringRealRuns) {
    const unsigned seed = StormSeed();
    std::printf("Storm seed %u: ZENTREL_STORM_SEED=%u gives these commands again\n", seed, seed);
    std::fflush(stdout);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    long commands = 0;
    Open();
    while (std::chrono::steady_clock::now() < until) {
        switch (std::uniform_int_distribution<int>(0, 11)(random)) {
            case 0:
            case 1:
            case 2:
                form_->ui.BitBtn1->click();
                break;
            case 3:
            case 4:
                form_->ui.BitBtn2->click();
                break;
            case 5:
                form_->ui.Reset1->trigger();
                break;
            case 6:
                form_->ui.ClearIPList1->trigger();
                appendedAt_.clear();
                break;
            case 7:
            case 8:
                if (form_->AddressList().RowCount() < 20000) {
                    Open();
                }
                break;
            case 9:
                // Closing during the runs: the window goes, the runs must not touch it.
                form_->ui.Exit1->trigger();
                ASSERT_FALSE(form_->isVisible());
                windows_->DestroyWindow(*form_);
                NewWindow();
                Open();
                break;
            default:
                ExpectEarnedMarks();
                break;
        }
        ++commands;
        QTest::qWait(std::uniform_int_distribution<int>(0, 15)(random));
    }
    ExpectEarnedMarks();

    // After the last Stop, every run finishes at most the row it was on. The moment is taken
    // when its box shows, which is after the stop was asked for: a run may do many rows
    // between a moment taken before the click and the click itself.
    const int runsAtStop = TThread::Running();
    std::uint64_t stoppedAt = 0;
    windows_->Watcher().OnBox([&stoppedAt](const ModalWatcher::Box&) { stoppedAt = ++eventClock; });
    form_->ui.BitBtn2->click();
    windows_->Watcher().OnBox(nullptr);
    ASSERT_NE(stoppedAt, 0u) << "Stop showed no box";
    ASSERT_TRUE(WaitUntil([] { return TThread::Running() == 0; }, 30000)) << "runs did not end";
    EXPECT_LE(echo_->SentSince(stoppedAt), static_cast<std::uint64_t>(runsAtStop));
    QCoreApplication::processEvents();
    ExpectEarnedMarks();
    EXPECT_TRUE(std::all_of(
        windows_->Watcher().Boxes().begin(), windows_->Watcher().Boxes().end(),
        [](const ModalWatcher::Box& box) { return box.text == "Ping Process Halted."; }))
        << "an unexpected box was shown";
    RecordProperty("commands", static_cast<int>(commands));
    std::printf("storm: %ld commands in 15 s (%.1f per second), seed %u\n", commands,
                commands / 15.0, seed);
}
