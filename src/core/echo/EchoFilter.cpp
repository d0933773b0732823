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

// X is the IP header's length as the program starts; the identifier of a reply is at X + 4,
// that of the request an error quotes after the error's 8 bytes and a 20-byte header.
std::vector<sock_filter> RangeProgram(std::uint16_t first, std::uint32_t count) {
    constexpr auto ErrorCount = static_cast<std::uint8_t>(EndingErrorTypes.size());
    constexpr std::uint32_t QuotedHeader = IcmpHeaderSize;
    constexpr std::uint32_t QuotedIdentifier = QuotedHeader + 20 + 4;
    if (count == 0) {
        return {Statement(BPF_RET | BPF_K, 0)};
    }
    // Jumps count the statements they skip; the tail is: load the quoted identifier (3
    // statements with its header test), the range test (3), pass, drop.
    std::vector<sock_filter> program{
        Statement(BPF_LDX | BPF_B | BPF_MSH, 0),
        Statement(BPF_LD | BPF_B | BPF_IND, 0),
        JumpIfEqual(EchoReplyType, 0, 2),
        Statement(BPF_LD | BPF_H | BPF_IND, 4),
        Statement(BPF_JMP | BPF_JA, ErrorCount + 3u),
    };
    for (std::uint8_t i = 0; i < ErrorCount; ++i) {
        const bool last = i + 1 == ErrorCount;
        // To the quoted header's test when it matches; past the tail to the drop after the
        // last type.
        program.push_back(
            JumpIfEqual(EndingErrorTypes[i], ErrorCount - 1 - i, last ? 3 + 3 + 1 : 0));
    }
    const std::vector<sock_filter> tail{
        Statement(BPF_LD | BPF_B | BPF_IND, QuotedHeader),
        JumpIfEqual(0x45, 0, 5),  // IPv4 without options, else to the drop
        Statement(BPF_LD | BPF_H | BPF_IND, QuotedIdentifier),
        Statement(BPF_ALU | BPF_SUB | BPF_K, first),
        Statement(BPF_ALU | BPF_AND | BPF_K, 0xffff),
        {BPF_JMP | BPF_JGE | BPF_K, 1, 0, count},  // outside the range: to the drop
        Statement(BPF_RET | BPF_K, 0xffffffffu),
        Statement(BPF_RET | BPF_K, 0),
    };
    program.insert(program.end(), tail.begin(), tail.end());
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

bool AttachIdentifierRangeFilter(int socket, std::uint16_t first, std::uint32_t count) {
    return AttachProgram(socket, RangeProgram(first, count));
}

bool RawEchoFiltersOn() {
    return filtersOn.load();
}

void SetRawEchoFiltersOn(bool on) {
    filtersOn.store(on);
}
