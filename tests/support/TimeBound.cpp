/*
 * Strips the time bound from the command line and, when there is one, registers a gtest listener
 * with a thread of its own that waits for the running test's deadline. The start and end events of
 * each test set and clear that deadline under a mutex, and a condition variable wakes the thread
 * to look again. Once a deadline has passed, the thread reports the test and its stacks, clears
 * the scratch folders and aborts the process.
 */
#include "support/TimeBound.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "support/ScratchFolder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view flag = "--time-bound=";
// gdb attaches and walks the threads in a few seconds, longer under the sanitizers.
constexpr auto gdbLimit = std::chrono::seconds(25);
constexpr auto largestMargin = gdbLimit + std::chrono::seconds(5);

// When a test with this bound is ended: a quarter earlier, at least 5 s and at most
// largestMargin, and never before its first second.
std::chrono::milliseconds WatchdogDelay(std::chrono::seconds bound) {
    // A bound of 60 s gives a margin of 15 s and a delay of 45 s. For 300 s the quarter, 75 s, is
    // cut to 30 s: 270 s. For 10 s it is 2 s in whole seconds, raised to 5 s: 5 s. A bound of 4 s
    // would give -1 s and gets 1 s.
    const std::chrono::milliseconds margin =
        std::clamp<std::chrono::milliseconds>(bound / 4, std::chrono::seconds(5), largestMargin);
    return std::max<std::chrono::milliseconds>(bound - margin, std::chrono::seconds(1));
}

// Every thread's stack, from gdb attached to this process, on stderr.
void PrintEveryThread() {
    // Yama's ptrace scope 1 lets only an ancestor attach unless the process allows it.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    const std::string pid = std::to_string(getpid());
    const char* argv[] = {"gdb",  "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // gdb prints the stacks on stdout; this puts them on stderr with the messages around them.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t gdb;
    const int error =
        posix_spawnp(&gdb, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "no backtrace: cannot start gdb: %s\n", std::strerror(error));
        return;
    }
    const auto giveUp = Clock::now() + gdbLimit;
    int status;
    // waitpid has no time limit of its own, hence the polling: 0 means that gdb still runs, while
    // its pid or an error ends the loop.
    while (waitpid(gdb, &status, WNOHANG) == 0) {
        if (Clock::now() > giveUp) {
            std::fprintf(stderr, "no backtrace: gdb took more than %lld s\n",
                         static_cast<long long>(gdbLimit.count()));
            kill(gdb, SIGKILL);
            waitpid(gdb, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// One watchdog thread for the program; armed by each test's start, disarmed by its end.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    explicit Watchdog(std::chrono::seconds bound) : bound_(bound), thread_([this] { Watch(); }) {}
    ~Watchdog() override {
        {
            // Set under the lock, so that the thread cannot find quit_ false, miss the notify and
            // then wait for ever.
            const std::lock_guard guard(lock_);
            quit_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void OnTestStart(const ::testing::TestInfo& test) override {
        {
            const std::lock_guard guard(lock_);
            test_ = std::string(test.test_suite_name()) + "." + test.name();
            deadline_ = Clock::now() + WatchdogDelay(bound_);
        }
        changed_.notify_one();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        {
            const std::lock_guard guard(lock_);
            deadline_.reset();
        }
        changed_.notify_one();
    }

private:
    void Watch() {
        std::unique_lock guard(lock_);
        while (!quit_) {
            // A timeout alone is not enough: before the wait has the lock back, the test may have
            // ended or the next one begun, so the deadline is read again. Other wake-ups just go
            // round the loop.
            if (!deadline_) {
                changed_.wait(guard);
            } else if (changed_.wait_until(guard, *deadline_) == std::cv_status::timeout &&
                       deadline_ && Clock::now() >= *deadline_) {
                // The lock stays held until abort(), so a test that finishes now blocks in
                // OnTestEnd and test_ keeps its name. The folders must go before abort(), which
                // runs no destructors.
                std::fprintf(stderr,
                             "\n%s ran past its time bound of %lld s; where every thread "
                             "was:\n",
                             test_.c_str(), static_cast<long long>(bound_.count()));
                PrintEveryThread();
                RemoveEveryScratchFolder();
                std::fprintf(stderr, "%s ended at its time bound; its scratch folders removed\n",
                             test_.c_str());
                std::abort();
            }
        }
    }

    const std::chrono::seconds bound_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> deadline_;
    std::string test_;
    bool quit_ = false;
    // Declared last, so that the members Watch() uses exist when the constructor starts the
    // thread.
    std::thread thread_;
};

}  // namespace

void WatchTimeBounds(int* argc, char** argv) {
    std::optional<std::chrono::seconds> bound;
    int kept = 1;
    // Kept arguments move down over the removed ones: {t, --time-bound=60, x} becomes {t, x} with
    // *argc 2. kept never passes i, so no unread argument is overwritten. Of repeated bounds the
    // last one counts.
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.substr(0, flag.size()) != flag) {
            argv[kept++] = argv[i];
            continue;
        }
        long long seconds = 0;
        const std::string_view value = arg.substr(flag.size());
        const auto [rest, error] =
            std::from_chars(value.data(), value.data() + value.size(), seconds);
        // The whole value must be a positive number: an empty one, "60s", "0" and one too large
        // for long long all throw.
        if (error != std::errc() || rest != value.data() + value.size() || seconds <= 0) {
            throw std::invalid_argument("no time bound: " + std::string(arg));
        }
        bound = std::chrono::seconds(seconds);
    }
    *argc = kept;
    argv[kept] = nullptr;
    if (bound) {
        // gtest owns its listeners and deletes them at its end.
        ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(*bound));
    }
}
