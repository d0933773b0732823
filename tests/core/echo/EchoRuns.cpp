// A second program for the tests that need two processes asking one host: runs one-row runs
// one after the other, each with a handle of its own and the run's 1500 ms, as the window does.
// Usage: echo_runs ADDRESS RUNS [helper|own]. With "helper" it first drops CAP_NET_RAW from its
// effective capabilities, so that its handles send through the echo helper, which keeps its
// own. Prints the socket kind and each run's reply count on one line, such as "raw 0 0".
#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/echo/Icmp.h"
#include "core/probe/PingRun.h"
#include "support/NetRaw.h"

int main(int argc, char** argv) {
    in_addr destination{};
    const int runs = argc == 3 || argc == 4 ? std::atoi(argv[2]) : 0;
    const bool throughHelper = argc == 4 && std::strcmp(argv[3], "helper") == 0;
    if (runs <= 0 || inet_pton(AF_INET, argv[1], &destination) != 1 ||
        (argc == 4 && !throughHelper && std::strcmp(argv[3], "own") != 0)) {
        std::fprintf(stderr, "usage: echo_runs ADDRESS RUNS [helper|own]\n");
        return 2;
    }
    if (throughHelper) {
        SetNetRawEffective(false);
    }
    for (int run = 0; run < runs; ++run) {
        const IcmpHandle handle = IcmpCreateFile();
        if (handle == nullptr) {
            std::fprintf(stderr, "echo_runs: no echo handle: %s\n", std::strerror(errno));
            return 1;
        }
        if (run == 0) {
            std::printf("%s", IcmpUsesHelper(handle)      ? "helper"
                              : IcmpUsesRawSocket(handle) ? "raw"
                                                          : "ping");
        }
        std::array<unsigned char, ReplyBufferSize> reply{};
        std::printf(" %u", IcmpSendEcho(handle, destination.s_addr, nullptr, 0, nullptr,
                                        reply.data(), reply.size(), EchoTimeoutMs));
        IcmpCloseHandle(handle);
    }
    std::printf("\n");
    return 0;
}
