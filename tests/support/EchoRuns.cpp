// A second program for the tests that need two processes asking one host: runs one-row runs
// one after the other, each with a handle of its own and the run's 1500 ms, as the window does.
// Usage: echo_runs ADDRESS RUNS. Prints the socket kind and each run's reply count on one
// line, such as "raw 0 0".
#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Icmp.h"
#include "core/PingRun.h"

int main(int argc, char** argv) {
    in_addr destination{};
    const int runs = argc == 3 ? std::atoi(argv[2]) : 0;
    if (runs <= 0 || inet_pton(AF_INET, argv[1], &destination) != 1) {
        std::fprintf(stderr, "usage: echo_runs ADDRESS RUNS\n");
        return 2;
    }
    for (int run = 0; run < runs; ++run) {
        const IcmpHandle handle = IcmpCreateFile();
        if (handle == nullptr) {
            std::fprintf(stderr, "echo_runs: no echo handle: %s\n", std::strerror(errno));
            return 1;
        }
        if (run == 0) {
            std::printf("%s", IcmpUsesRawSocket(handle) ? "raw" : "ping");
        }
        std::array<unsigned char, ReplyBufferSize> reply{};
        std::printf(" %u", IcmpSendEcho(handle, destination.s_addr, nullptr, 0, nullptr,
                                        reply.data(), reply.size(), EchoTimeoutMs));
        IcmpCloseHandle(handle);
    }
    std::printf("\n");
    return 0;
}
