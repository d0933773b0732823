// The kernel filters of a raw echo socket, against ICMP messages that another raw socket sends
// to loopback: what the filtered socket receives is exactly what the filters let through.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "core/echo/EchoFilter.h"
#include "core/echo/IcmpPacket.h"
#include "support/NetLab.h"

namespace {

// The identifier the filters are attached with. The table flips one bit of its high byte to make a
// foreign one, 0x5a17 ^ 0x0100 = 0x5b17, so a filter that compared only the low byte would let
// that reply through and fail the test.
constexpr std::uint16_t Ours = 0x5a17;
constexpr std::uint16_t Marker = 0xffff;  // the sequence number of the last message

struct FilterCase {
    std::uint8_t type;
    std::uint16_t identifier;
    bool passes;
    const char* note;
};

// A row's index is the sequence number its message carries, which is how an arrival is traced back
// to its case. The table must stay shorter than Marker, or an index would pass for the end of the
// run.
const FilterCase Cases[] = {
    {EchoReplyType, Ours, true, "an echo reply to us"},
    {EchoReplyType, Ours ^ 0x0100, false, "an echo reply to another socket"},
    {EchoReplyType, 0, false, "an echo reply to a socket numbered 0"},
    {EchoRequestType, Ours, false, "an echo request, such as ours to loopback"},
    {3, Ours ^ 0x0100, true, "destination unreachable, whatever it quotes"},
    {11, 0, true, "time exceeded"},
    {12, 0, true, "parameter problem"},
    {5, Ours, false, "a redirect"},
    {13, Ours, false, "a timestamp request"},
    {40, Ours, false, "a type beyond ICMP_FILTER's 32 bits"},
};

// Closes its descriptor on every way out of the test, also when an ASSERT returns early. A failed
// socket() gives -1, which the destructor skips. Copying is deleted because two owners would close
// one number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Borrows the header layout of an echo request and then changes the type, which makes the
// request's own checksum wrong, so the sum is taken again over all 36 bytes.
std::vector<std::uint8_t> Message(std::uint8_t type, std::uint16_t identifier,
                                  std::uint16_t sequence) {
    std::vector<std::uint8_t> message = BuildEchoRequest(identifier, sequence, {});
    message.resize(36);  // room for a quoted IP header, left zero
    message[0] = type;
    // The sum covers its own field, which must be zero while it is taken.
    message[2] = message[3] = 0;
    const std::uint16_t checksum = InternetChecksum(message);
    message[2] = static_cast<std::uint8_t>(checksum >> 8);
    message[3] = static_cast<std::uint8_t>(checksum);
    return message;
}

class EchoFilterTest : public NetLabTest {};

TEST_F(EchoFilterTest, PassOnlyOurRepliesAndTheErrorsThatEndAWait) {
    // No answers of the kernel's own to the requests among the messages.
    Lab().Sysctl("net.ipv4.icmp_echo_ignore_all", "1");
    const FileDescriptor filtered(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    const FileDescriptor sender(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    ASSERT_GE(filtered.Get(), 0);
    ASSERT_GE(sender.Get(), 0);
    ASSERT_TRUE(AttachRawEchoFilters(filtered.Get(), Ours));

    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto send = [&](const std::vector<std::uint8_t>& message) {
        ASSERT_EQ(sendto(sender.Get(), message.data(), message.size(), 0,
                         reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback),
                  static_cast<ssize_t>(message.size()));
    };
    for (std::uint16_t i = 0; i < std::size(Cases); ++i) {
        send(Message(Cases[i].type, Cases[i].identifier, i));
    }
    // Loopback keeps the order: once the marker is in, so is everything that passed before it.
    send(Message(EchoReplyType, Ours, Marker));

    std::set<std::uint16_t> received;
    std::vector<std::uint8_t> packet(65535);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!received.contains(Marker)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the marker never came";
        pollfd ready{filtered.Get(), POLLIN, 0};
        // A timeout and a failed poll both go back to the deadline, so silence cannot hang the
        // loop.
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const ssize_t length = recv(filtered.Get(), packet.data(), packet.size(), 0);
        ASSERT_GT(length, 0);
        // A raw IPv4 socket hands over the IP header too. The low nibble counts 4-byte words: 0x45
        // gives 5 * 4 = 20, which puts the ICMP sequence number at bytes 26 and 27.
        const std::size_t header = (packet[0] & 0x0f) * 4u;
        ASSERT_GE(static_cast<std::size_t>(length), header + 8);
        received.insert(static_cast<std::uint16_t>(packet[header + 6] << 8 | packet[header + 7]));
    }
    // With the marker in, a missing number means a blocked message and not a late one.
    for (std::uint16_t i = 0; i < std::size(Cases); ++i) {
        EXPECT_EQ(received.contains(i), Cases[i].passes) << Cases[i].note;
    }
}

}  // namespace
