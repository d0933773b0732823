/*
 * Shared ground for the benchmarks: it isolates the process's network, wraps the echo service so
 * that hooks hear of finished requests and closed sessions, and collects timings and medians. A
 * WatchedEcho opens sessions that pass each request to the real one and then call its hooks.
 * RunBenchmarks prints as usual while a reporter copies the times into a map.
 */
#include "BenchSupport.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "widgets/TestApplication.h"

void EnterFreshNetworkNamespace() {
    // unshare moves only the calling thread; threads and children started later inherit the
    // namespace, so this has to run before any are started.
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "benchmark needs a network namespace of its own (run as root): %s\n",
                     std::strerror(errno));
        std::exit(2);
    }
    // A new namespace starts with its loopback interface down, and the shell started here inherits
    // that namespace.
    if (std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "cannot bring loopback up in the benchmark's namespace\n");
        std::exit(2);
    }
}

void EndWithFault(const std::string& fault) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::exit(2);
}

WindowFixture::Options BenchWindows(std::shared_ptr<EchoService> echo,
                                    std::vector<std::string> rows) {
    return {.echo = std::move(echo),
            .rows = std::move(rows),
            .answerBoxes = false,
            .fault = EndWithFault};
}

namespace {

class WatchedSession : public EchoSession {
public:
    WatchedSession(std::unique_ptr<EchoSession> real, const WatchedEcho& echo)
        : real_(std::move(real)), echo_(echo) {}
    ~WatchedSession() override {
        // Members are destroyed only after this body, so without the explicit reset the hook would
        // run while the real session is still open.
        real_.reset();
        if (echo_.sessionClosed) {
            echo_.sessionClosed();
        }
    }
    std::uint32_t SendEcho(std::uint32_t destination, const void* data, std::uint16_t size,
                           const IpOptionInformation* options, void* reply, std::uint32_t replySize,
                           std::uint32_t timeoutMs) override {
        const std::uint32_t replies =
            real_->SendEcho(destination, data, size, options, reply, replySize, timeoutMs);
        // Runs before the caller sees the result, whatever the reply count, so a slow hook delays
        // the run itself.
        if (echo_.requestDone) {
            echo_.requestDone(destination);
        }
        return replies;
    }

private:
    std::unique_ptr<EchoSession> real_;
    // Held by reference, so the WatchedEcho must outlive its sessions.
    const WatchedEcho& echo_;
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(std::map<std::string, double>& times) : times_(times) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // With repetitions, each one writes the same key and the median, reported after them,
            // overwrites it; a single run keeps its own time.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, double>& times_;
};

}  // namespace

std::map<std::string, double> RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::map<std::string, double> times;
    RecordingReporter reporter(times);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return times;
}

std::unique_ptr<EchoSession> WatchedEcho::Open() const {
    return std::make_unique<WatchedSession>(real_.Open(), *this);
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    // For 4, 1, 3, 2 this is index 2: nth_element puts 3 there with 1 and 2 before it, giving (2 +
    // 3) / 2 = 2.5.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) {
        return *middle;
    }
    // The lower middle one is the largest of those before it.
    return (*std::max_element(values.begin(), middle) + *middle) / 2;
}

std::string LoopbackRow(int i) {
    const int n = i + 1;  // from 127.0.0.1 on
    return "127." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) + "." +
           std::to_string(n & 255);
}

std::vector<std::string> LoopbackRows(int rows) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        texts.push_back(LoopbackRow(i));
    }
    return texts;
}
