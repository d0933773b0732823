#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

// Moves this process into a network namespace of its own with only loopback up, so that the
// benchmark's echo requests reach nothing else. Exits with a message when that is not allowed.
void EnterFreshNetworkNamespace();

// The window's application object on the offscreen platform.
void EnsureBenchApplication();

// Runs the registered benchmarks and returns each one's real time per iteration, in the
// benchmark's time unit, by name.
std::map<std::string, double> RunBenchmarks(int argc, char** argv);
