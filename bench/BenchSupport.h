#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Moves this process into a network namespace of its own with only loopback up, so that the
// benchmark's echo requests reach nothing else. Exits with a message when that is not allowed.
void EnterFreshNetworkNamespace();

// The window's application object on the offscreen platform.
void EnsureBenchApplication();

// Runs the registered benchmarks and returns each one's real time per iteration, in the
// benchmark's time unit, by name.
std::map<std::string, double> RunBenchmarks(int argc, char** argv);

#include <functional>

#include "core/EchoService.h"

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
