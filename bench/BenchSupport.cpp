#include "BenchSupport.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Application.h"

void EnterFreshNetworkNamespace() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "benchmark needs a network namespace of its own (run as root): %s\n",
                     std::strerror(errno));
        std::exit(2);
    }
    if (std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "cannot bring loopback up in the benchmark's namespace\n");
        std::exit(2);
    }
}

void EnsureBenchApplication() {
    if (Application == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new TApplication();  // lives until the benchmark ends
    }
}

namespace {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(std::map<std::string, double>& times) : times_(times) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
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
