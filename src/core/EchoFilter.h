#pragma once

#include <cstdint>

// The kernel's filters for a raw ICMP socket, so that the ICMP traffic of a busy host that is
// not ours neither wakes the socket's reader nor costs it reads, nor fills the socket's
// receive queue so that the kernel drops a reply of ours that comes next: ICMP_FILTER passes only
// echo replies and the errors that end a wait (EndingErrorTypes), and a classic BPF program then
// passes only the echo replies that carry identifier, and those errors. They decide nothing: what
// passes is still judged by IcmpPacket.h. Neither filter sees the error queue of IP_RECVERR.
//
// Returns false with errno set when the kernel refuses one of them.
bool AttachRawEchoFilters(int socket, std::uint16_t identifier);
// ICMP_FILTER alone, for a raw socket that serves several identifiers (zentrel-echo-helper).
bool AttachIcmpTypeFilter(int socket);

// Whether raw echo sessions attach the filters: always, but for the benchmarks and tests that
// measure what they save, which turn them off for the handles opened after. The program never
// does.
bool RawEchoFiltersOn();
void SetRawEchoFiltersOn(bool on);
