#pragma once

#include <cstdint>
#include <span>

// The kernel's filters for a raw ICMP socket, so that the ICMP traffic of a busy host that is
// not ours neither wakes the socket's reader nor costs it reads, nor fills the socket's
// receive queue so that the kernel drops a reply of ours that comes next: ICMP_FILTER passes only
// echo replies and the errors that end a wait (EndingErrorTypes), and a classic BPF program then
// passes only the echo replies that carry identifier, and those errors. They decide nothing: what
// passes is still judged by IcmpPacket.h. Neither filter sees the error queue of IP_RECVERR.
//
// Returns false with errno set when the kernel refuses one of them.
bool AttachRawEchoFilters(int socket, std::uint16_t identifier);
// ICMP_FILTER alone: the first filter of zentrel-echo-helper's raw socket.
bool AttachIcmpTypeFilter(int socket);
// For zentrel-echo-helper's raw socket: a classic BPF program that passes the echo replies
// whose identifier and sequence number (identifier << 16 | sequence) are one of wires, and the
// errors that quote a request carrying one, with the 20-byte IP header that the helper's
// requests have. No wires pass nothing. It replaces the socket's program before, atomically
// for the packets that arrive.
bool AttachWireFilter(int socket, std::span<const std::uint32_t> wires);

// Whether raw echo sessions attach the filters: always, but for the benchmarks and tests that
// measure what they save, which turn them off for the handles opened after. The program never
// does.
bool RawEchoFiltersOn();
void SetRawEchoFiltersOn(bool on);
