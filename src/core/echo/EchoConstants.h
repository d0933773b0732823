#pragma once

#include <cstddef>
#include <cstdint>

// The figures of ICMP echo traffic that the program's echo layer and the echo helper share.

// A run's wait for each reply; the helper holds a request's slot as long.
inline constexpr std::uint32_t EchoTimeoutMs = 1500;
// Type, code, checksum, identifier and sequence number.
inline constexpr std::size_t IcmpHeaderSize = 8;
// The largest IP packet, so that no datagram is cut short.
inline constexpr std::size_t MaxDatagramSize = 65535;
// Identifiers and sequence numbers are 16 bits.
inline constexpr std::uint32_t EchoNumberCount = 65536;
// A raw socket sees every ICMP packet of the host: a round of reading stops after this many,
// so that steady traffic cannot keep a wait from its deadline, nor starve the helper's
// requests.
inline constexpr int ReadsPerRound = 64;
