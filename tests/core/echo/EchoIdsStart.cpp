// The numbers a fresh process starts from, for the tests that compare processes: prints the
// identifier of its first handle and the sequence number of that handle's first request.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/echo/EchoIds.h"

int main() {
    auto ids = EchoIds::ForNewHandle();
    if (!ids) {
        std::fprintf(stderr, "echo_ids_start: no random start: %s\n", std::strerror(errno));
        return 1;
    }
    const unsigned identifier = ids->Identifier();
    const unsigned sequence = ids->NextSequence();
    std::printf("%u %u\n", identifier, sequence);
    return 0;
}
