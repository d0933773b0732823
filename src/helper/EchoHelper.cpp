// zentrel-echo-helper: sends ICMP echo requests for the one program that started it, so that
// the program itself needs no capability. Installed with cap_net_raw, it opens its raw socket,
// keeps nothing else of its privilege, and then does for its parent what the kernel's ping
// sockets do: it sends echo requests without payload to the destinations the parent names,
// and passes back only the echo replies and ICMP errors that carry identifiers the parent
// used. It talks over the SOCK_SEQPACKET socket on descriptor HelperSocketFd (see
// core/EchoHelperProtocol.h) and ends when the other end closes, which the kernel does when
// the parent dies.
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/EchoFilter.h"
#include "core/EchoHelperProtocol.h"
#include "core/IcmpPacket.h"
#include "core/PingRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// The parent's runs have one request each outstanding until its answer or its timeout; this
// many at once is more than the runs a user starts side by side, and bounds the rate at
// which the parent can make us send to silent hosts.
constexpr std::size_t MaxInFlight = 64;
constexpr auto InFlightLife = std::chrono::milliseconds(EchoTimeoutMs);
// A round of reading the raw socket stops after this many packets, so that the parent's
// requests are not starved by the host's ICMP traffic.
constexpr int ReadsPerRound = 64;

void Log(const char* what, const char* detail) {
    std::fprintf(stderr, "zentrel-echo-helper: %s%s%s\n", what, *detail ? ": " : "", detail);
}

// Everything the kernel would let us do beyond holding the socket goes: the capabilities,
// permitted ones included, and with no_new_privs any way back through an exec.
int DropPrivileges() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
    if (syscall(SYS_capset, &header, none.data()) != 0 ||
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 ||
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return errno;
    }
    return 0;
}

int OpenRawSocket(int& raw) {
    raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (raw < 0) {
        return errno;
    }
    // Echo replies and the errors that end a wait; the kernel keeps the rest of the host's
    // ICMP traffic from us.
    return AttachIcmpTypeFilter(raw) ? 0 : errno;
}

class Helper {
public:
    explicit Helper(int raw) : raw_(raw) {}

    // False when the parent has closed its end or it failed.
    bool TakeRequest() {
        std::array<std::uint8_t, HelperRequestSize + 1> message;
        ssize_t received;
        do {
            received = recv(HelperSocketFd, message.data(), message.size(), 0);
        } while (received < 0 && errno == EINTR);
        if (received <= 0) {
            if (received < 0) {
                Log("reading requests", std::strerror(errno));
            }
            return false;
        }
        const std::span taken(message.data(), static_cast<std::size_t>(received));
        try {
            if (!Send(ParseHelperRequest(taken))) {
                // So that the parent's wait ends at once, as its own failed send would.
                return PassBack(taken);
            }
        } catch (const ERequestRefused& refused) {
            Log("refused", refused.what());
        }
        return true;
    }

    // Reads up to maxReads datagrams; false when the parent is gone.
    bool PassReplies(int maxReads) {
        for (int reads = 0; reads < maxReads; ++reads) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t received = recvfrom(raw_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received < 0) {
                return errno == EINTR || errno == EAGAIN || Failed("reading the raw socket");
            }
            const auto traffic = EchoTrafficOf(
                EchoSocketKind::Raw, std::span(buffer_.data(), static_cast<std::size_t>(received)));
            if (!traffic || !used_[traffic->identifier]) {
                continue;
            }
            Answered(*traffic);
            if (!PassBack(EncodeHelperEcho(from.sin_addr.s_addr, traffic->icmp))) {
                return false;
            }
        }
        return true;
    }

private:
    struct InFlight {
        std::uint16_t identifier;
        std::uint16_t sequence;
        Clock::time_point until;
    };

    static bool Failed(const char* what) {
        Log(what, std::strerror(errno));
        return false;
    }

    // False when the parent is gone. A parent that does not keep up loses the message as if
    // the network had lost it, rather than hold up everything else.
    static bool PassBack(std::span<const std::uint8_t> message) {
        return send(HelperSocketFd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >=
                   0 ||
               errno == EAGAIN || Failed("passing back a message");
    }

    // False when the request was not sent.
    bool Send(const HelperRequest& request) {
        const Clock::time_point now = Clock::now();
        const auto slot = std::find_if(inFlight_.begin(), inFlight_.end(),
                                       [now](const InFlight& f) { return f.until <= now; });
        if (slot == inFlight_.end()) {
            Log("refused", "a request beyond the number outstanding");
            return false;
        }
        const std::vector<std::uint8_t> packet =
            BuildEchoRequest(request.identifier, request.sequence, {});
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = request.destination;
        // Without SO_BROADCAST the kernel refuses a subnet's broadcast address (EACCES).
        if (sendto(raw_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0) {
            Log("sending", std::strerror(errno));
            return false;
        }
        used_[request.identifier] = true;
        *slot = {request.identifier, request.sequence, now + InFlightLife};
        return true;
    }

    void Answered(const EchoTraffic& traffic) {
        for (InFlight& slot : inFlight_) {
            if (slot.identifier == traffic.identifier && slot.sequence == traffic.sequence) {
                slot.until = {};
            }
        }
    }

    int raw_;
    std::bitset<65536> used_;
    std::array<InFlight, MaxInFlight> inFlight_{};
    // The largest IP packet, so that no datagram is cut short.
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65535);
};

bool IsSeqPacketSocket(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

}  // namespace

int main() {
    // Whatever else the parent left open is not ours to use.
    if (close_range(HelperSocketFd + 1, ~0u, 0) != 0) {
        Log("closing inherited descriptors", std::strerror(errno));
        return 1;
    }
    if (!IsSeqPacketSocket(HelperSocketFd)) {
        Log("descriptor 3 is no SOCK_SEQPACKET socket", "");
        return 1;
    }
    int raw = -1;
    int status = OpenRawSocket(raw);
    const int dropped = DropPrivileges();
    if (status == 0) {
        status = dropped;
    }
    const std::int32_t hello = status;
    if (send(HelperSocketFd, &hello, sizeof hello, MSG_NOSIGNAL) != sizeof hello || status != 0) {
        return 1;
    }
    Helper helper(raw);
    for (;;) {
        std::array<pollfd, 2> ready{{{HelperSocketFd, POLLIN, 0}, {raw, POLLIN, 0}}};
        if (PollSpinning(ready, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log("waiting", std::strerror(errno));
            return 1;
        }
        // POLLHUP: the parent closed its end or died; the read then sees the end. A reply
        // from loopback is queued before sendto returns, so the raw socket is read once after
        // a request without waiting for poll to say so; poll tells of the rest.
        const bool request = ready[0].revents != 0;
        if ((request && !helper.TakeRequest()) ||
            ((request || ready[1].revents != 0) &&
             !helper.PassReplies(ready[1].revents != 0 ? ReadsPerRound : 1))) {
            return 0;
        }
    }
}
