#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/echo/EchoService.h"
#include "widgets/WindowFixture.h"

// Moves this process into a network namespace of its own with only loopback up, so that the
// benchmark's echo requests reach nothing else. Exits with a message when that is not allowed.
void EnterFreshNetworkNamespace();

// Ends the benchmark with fault told: what a benchmark's WindowFixture is told of its faults.
[[noreturn]] void EndWithFault(const std::string& fault);

// A benchmark's windows with echo and rows, shown; they answer no box, since the answers'
// timer would run on the GUI thread that the benchmark times; a fault ends the benchmark.
WindowFixture::Options BenchWindows(std::shared_ptr<EchoService> echo = nullptr,
                                    std::vector<std::string> rows = {});

// Runs the registered benchmarks and returns each one's real time per iteration, in the
// benchmark's time unit, by name.
std::map<std::string, double> RunBenchmarks(int argc, char** argv);

// The real echo service, telling what its sessions do, on the thread of the run that uses
// them. Set the hooks before any run starts.
class WatchedEcho : public EchoService {
public:
    std::function<void(std::uint32_t destination)> requestDone;
    std::function<void()> sessionClosed;
    std::unique_ptr<EchoSession> Open() const override;

private:
    IcmpEchoService real_;
};

// The middle of the values in order; of an even count, the mean of the two middle ones. NaN
// when there are none.
double Median(std::vector<double> values);

// Addresses of the loopback network, all different: row i of a list, and the first rows.
std::string LoopbackRow(int i);
std::vector<std::string> LoopbackRows(int rows);
