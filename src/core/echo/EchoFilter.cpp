#include "core/echo/EchoFilter.h"

// <linux/icmp.h> has ICMP_FILTER, and its own struct icmphdr: <netinet/ip_icmp.h>, which has
// another, stays out of this file.
#include <netinet/in.h>
#include <sys/socket.h>

#include <linux/filter.h>
#include <linux/icmp.h>

#include <atomic>
#include <vector>

#include "core/echo/EchoConstants.h"
#include "core/echo/IcmpPacket.h"

namespace {

std::atomic<bool> filtersOn{true};

constexpr sock_filter Statement(std::uint16_t code, std::uint32_t k) {
    return {code, 0, 0, k};
}

constexpr sock_filter JumpIfEqual(std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return {BPF_JMP | BPF_JEQ | BPF_K, ifTrue, ifFalse, k};
}

// The packet starts at the IP header; a load beyond its end drops it.
std::vector<sock_filter> EchoProgram(std::uint16_t identifier) {
    constexpr auto ErrorCount = static_cast<std::uint8_t>(EndingErrorTypes.size());
    std::vector<sock_filter> program{
        Statement(BPF_LDX | BPF_B | BPF_MSH, 0),  // X = the IP header's length
        Statement(BPF_LD | BPF_B | BPF_IND, 0),   // A = the ICMP type
        JumpIfEqual(EchoReplyType, 0, 2),
        Statement(BPF_LD | BPF_H | BPF_IND, 4),  // A = the echo identifier
        JumpIfEqual(identifier, ErrorCount, ErrorCount + 1),
    };
    for (std::uint8_t i = 0; i < ErrorCount; ++i) {
        const bool last = i + 1 == ErrorCount;
        program.push_back(JumpIfEqual(EndingErrorTypes[i], ErrorCount - 1 - i, last ? 1 : 0));
    }
    program.push_back(Statement(BPF_RET | BPF_K, 0xffffffffu));  // pass all of it
    program.push_back(Statement(BPF_RET | BPF_K, 0));            // drop it
    return program;
}

// X is the IP header's length as the program starts; the numbers of a reply are at X + 4,
// those of the request an error quotes after the error's 8 bytes and a 20-byte header. A
// test for each wire: the helper has few outstanding, and each packet that reaches the
// program costs at most that many.
std::vector<sock_filter> WireProgram(std::span<const std::uint32_t> wires) {
    constexpr auto ErrorCount = static_cast<std::uint8_t>(EndingErrorTypes.size());
    constexpr std::uint32_t QuotedHeader = IcmpHeaderSize;
    constexpr std::uint32_t QuotedNumbers = QuotedHeader + 20 + 4;
    // A jump skips at most 255 statements; beyond that many wires, all passes, as without
    // the program.
    constexpr std::size_t MostWires = 252;
    if (wires.empty() || wires.size() > MostWires) {
        return {Statement(BPF_RET | BPF_K, wires.empty() ? 0 : 0xffffffffu)};
    }
    const auto count = static_cast<std::uint8_t>(wires.size());
    // Jumps count the statements they skip. After the error types come the quoted header's
    // test (3 statements), the wires' tests, drop, pass.
    std::vector<sock_filter> program{
        Statement(BPF_LDX | BPF_B | BPF_MSH, 0),
        Statement(BPF_LD | BPF_B | BPF_IND, 0),
        JumpIfEqual(EchoReplyType, 0, 2),
        Statement(BPF_LD | BPF_W | BPF_IND, 4),
        Statement(BPF_JMP | BPF_JA, ErrorCount + 3u),
    };
    for (std::uint8_t i = 0; i < ErrorCount; ++i) {
        const bool last = i + 1 == ErrorCount;
        program.push_back(JumpIfEqual(EndingErrorTypes[i], ErrorCount - 1 - i,
                                      last ? static_cast<std::uint8_t>(3 + count) : 0));
    }
    program.push_back(Statement(BPF_LD | BPF_B | BPF_IND, QuotedHeader));
    // IPv4 without options, else to the drop.
    program.push_back(JumpIfEqual(0x45, 0, static_cast<std::uint8_t>(count + 1)));
    program.push_back(Statement(BPF_LD | BPF_W | BPF_IND, QuotedNumbers));
    for (std::uint8_t i = 0; i < count; ++i) {
        program.push_back(JumpIfEqual(wires[i], static_cast<std::uint8_t>(count - i), 0));
    }
    program.push_back(Statement(BPF_RET | BPF_K, 0));            // no wire of ours: drop it
    program.push_back(Statement(BPF_RET | BPF_K, 0xffffffffu));  // pass all of it
    return program;
}

bool AttachProgram(int socket, std::vector<sock_filter> program) {
    const sock_fprog attached{static_cast<unsigned short>(program.size()), program.data()};
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &attached, sizeof attached) == 0;
}

// A set bit drops its type.
std::uint32_t IcmpFilterMask() {
    std::uint32_t passed = 1u << EchoReplyType;
    for (const std::uint8_t type : EndingErrorTypes) {
        passed |= 1u << type;
    }
    return ~passed;
}

}  // namespace

bool AttachIcmpTypeFilter(int socket) {
    const icmp_filter types{IcmpFilterMask()};
    return setsockopt(socket, SOL_RAW, ICMP_FILTER, &types, sizeof types) == 0;
}

bool AttachRawEchoFilters(int socket, std::uint16_t identifier) {
    if (!AttachIcmpTypeFilter(socket)) {
        return false;
    }
    return AttachProgram(socket, EchoProgram(identifier));
}

bool AttachWireFilter(int socket, std::span<const std::uint32_t> wires) {
    return AttachProgram(socket, WireProgram(wires));
}

bool RawEchoFiltersOn() {
    return filtersOn.load();
}

void SetRawEchoFiltersOn(bool on) {
    filtersOn.store(on);
}
