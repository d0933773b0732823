// zentrel-echo-helper: sends ICMP echo requests for the one program that started it, so that
// the program itself needs no capability. Installed with cap_net_raw, it opens its raw socket,
// keeps nothing else of its privilege, and then does for its parent what the kernel's ping
// sockets do: it sends echo requests without payload to the destinations the parent names,
// and passes back only the answers to them, each to a request still outstanding (see
// core/echo/HelperSlots.h for the bounds). It talks over the SOCK_SEQPACKET socket on descriptor
// HelperSocketFd (see core/echo/EchoHelperProtocol.h) and ends when the other end closes, which
// the kernel does when the parent dies.
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/echo/EchoConstants.h"
#include "core/echo/EchoFilter.h"
#include "core/echo/EchoHelperProtocol.h"
#include "core/echo/HelperSlots.h"
#include "core/echo/IcmpPacket.h"
#include "core/echo/PollTimeout.h"
#include "helper/HelperSandbox.h"
#include "helper/UserPlace.h"

namespace {

using Clock = std::chrono::steady_clock;

// The log on standard error, which may be a pipe that nobody reads: a line that does not fit
// at once is lost rather than waited for, and a client that makes us refuse requests as fast
// as it can gets a few lines a second, not a line each.
class Log {
public:
    // Before the sandbox: an open file of its own for standard error, so that O_NONBLOCK
    // leaves alone the one that the parent shares with us. Where that cannot be opened, a
    // socket (the journal's) is told so per call, and a regular file never blocks.
    void Open() {
        fd_ = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat status = {};
        if (fd_ < 0 && fstat(STDERR_FILENO, &status) == 0 &&
            (S_ISSOCK(status.st_mode) || S_ISREG(status.st_mode))) {
            socket_ = S_ISSOCK(status.st_mode);
            fd_ = STDERR_FILENO;
        }
    }
    int Fd() const { return fd_; }

    void Line(const char* what, const char* detail) {
        const Clock::time_point now = Clock::now();
        // A bucket of Burst lines that fills again at PerSecond.
        tokens_ = std::min<double>(
            Burst, tokens_ + PerSecond * std::chrono::duration<double>(now - filled_).count());
        filled_ = now;
        if (tokens_ < 1) {
            ++leftOut_;
            return;
        }
        tokens_ -= 1;
        if (leftOut_ != 0) {
            Write("zentrel-echo-helper: %lu lines left out\n", leftOut_);
            leftOut_ = 0;
        }
        Write("zentrel-echo-helper: %s%s%s\n", what, *detail ? ": " : "", detail);
    }

private:
    static constexpr double Burst = 20;
    static constexpr double PerSecond = 5;

    // A line is formatted into a buffer of fixed size, cut to it if longer, with no memory
    // taken. What does not fit the file is lost, and a short write leaves a line cut: the log
    // has nowhere else to tell of it, and waiting would hold up the parent's requests.
    template <typename... Values>
    void Write(const char* format, Values... values) const {
        if (fd_ < 0) {
            return;
        }
        std::array<char, 256> line;
        const int formatted = std::snprintf(line.data(), line.size(), format, values...);
        if (formatted <= 0) {
            return;
        }
        const std::size_t size =
            std::min<std::size_t>(static_cast<std::size_t>(formatted), line.size() - 1);
        line[size - 1] = '\n';
        const ssize_t written = socket_ ? send(fd_, line.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                        : write(fd_, line.data(), size);
        static_cast<void>(written);
    }

    int fd_ = -1;
    bool socket_ = false;
    double tokens_ = Burst;
    Clock::time_point filled_ = Clock::now();
    unsigned long leftOut_ = 0;
};

Log helperLog;

int OpenRawSocket(int& raw) {
    raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (raw < 0) {
        return errno;
    }
    // Echo replies and the errors that end a wait, and of those nothing until the parent has
    // a request outstanding; the kernel keeps the rest of the host's ICMP traffic from us.
    return AttachIcmpTypeFilter(raw) && AttachWireFilter(raw, {}) ? 0 : errno;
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

// The wire numbers of our requests, from the kernel's random pool, drawn a buffer at a time,
// and the next Ahead of them known in advance, so that the kernel filter can pass them
// before they are taken: moving the filter costs some 15 us, and this way a run's requests
// move it once every Ahead of them, not twice each. Nobody has seen a number before the
// request that carries it leaves. Without them the helper cannot keep its promise and ends.
class WireNumbers {
public:
    static constexpr std::size_t Ahead = 32;

    std::uint32_t Next() {
        if (ahead_.empty()) {
            while (ahead_.size() < Ahead) {
                ahead_.push_back(Draw());
            }
        }
        const std::uint32_t next = ahead_.front();
        ahead_.pop_front();
        return next;
    }
    const std::deque<std::uint32_t>& Coming() const { return ahead_; }

private:
    std::uint32_t Draw() {
        if (left_ == 0) {
            // The system call itself: from glibc 2.41 on, getrandom() may take the vDSO's road,
            // which blocks signals and maps memory for its state, calls the sandbox forbids.
            if (syscall(SYS_getrandom, drawn_.data(), sizeof drawn_, 0) !=
                static_cast<long>(sizeof drawn_)) {
                helperLog.Line("drawing numbers", std::strerror(errno));
                syscall(SYS_exit_group, 1);
            }
            left_ = drawn_.size();
        }
        return drawn_[--left_];
    }

    std::array<std::uint32_t, 256> drawn_{};
    std::size_t left_ = 0;
    std::deque<std::uint32_t> ahead_;
};

class Helper {
public:
    explicit Helper(int raw) : raw_(raw) {}

    // Whether to read the parent's socket: not while as many requests wait as we keep, nor
    // while the parent leaves our messages unread.
    bool TakesRequests() const { return !slots_.WaitingFull() && outbox_.size() < OutboxLimit; }
    bool HasUntold() const { return !outbox_.empty(); }
    // Whether a run of the parent is under way: a request of its is outstanding, or one was
    // just answered, after which a run sends its next at once.
    bool Busy() const {
        return slots_.AnyOutstanding() || Clock::now() - lastAnswer_ < HelperSpinTime;
    }

    // poll's timeout: until the next life ends, or none.
    int Timeout() const {
        const auto next = slots_.NextExpiry();
        return next ? PollTimeout(*next) : -1;
    }

    // False when the parent has closed its end or it failed.
    bool TakeRequest() {
        std::array<std::uint8_t, HelperRequestSize + 1> message;
        ssize_t received;
        do {
            received = recv(HelperSocketFd, message.data(), message.size(), MSG_DONTWAIT);
        } while (received < 0 && errno == EINTR);
        if (received <= 0) {
            if (received < 0 && errno == EAGAIN) {
                return true;
            }
            if (received < 0) {
                helperLog.Line("reading requests", std::strerror(errno));
            }
            return false;
        }
        const ReadRequest read =
            ReadHelperRequest(std::span(message.data(), std::size_t(received)));
        if (!read.request) {
            helperLog.Line("refused", read.refusal.c_str());
            return true;
        }
        const HelperRequest& request = *read.request;
        const auto sending = slots_.Admit(request, Clock::now());
        if (!sending) {
            return Tell(request, HelperNotice::Waiting);
        }
        return Send(*sending, false);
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
            const auto answer =
                WireAnswerOf(std::span(buffer_.data(), static_cast<std::size_t>(received)),
                             from.sin_addr.s_addr);
            const auto request =
                answer ? slots_.Answer(answer->error ? HelperSlots::AnswerKind::Error
                                                     : HelperSlots::AnswerKind::Reply,
                                       answer->wire, answer->destination, Clock::now())
                       : std::nullopt;
            if (!request) {
                continue;
            }
            lastAnswer_ = Clock::now();
            if (!PassBack(
                    EncodeHelperAnswer(*request, answer->error, answer->type, answer->code)) ||
                !SendWaiting()) {
                return false;
            }
        }
        return true;
    }

    // Tells the parent of each request whose life has ended unanswered, and gives its slot to
    // the next one waiting; false when the parent is gone.
    bool ExpireEnded() {
        const Clock::time_point now = Clock::now();
        while (const auto expired = slots_.Expire(now)) {
            if ((!expired->answered && !Tell(expired->request, HelperNotice::Expired)) ||
                !SendWaiting()) {
                return false;
            }
        }
        return true;
    }

    // Hands the parent what it has room for; false when the parent is gone.
    bool Flush() {
        while (!outbox_.empty()) {
            const auto message = outbox_.front().View();
            if (send(HelperSocketFd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <
                0) {
                return errno == EAGAIN || errno == EINTR || Failed("passing back a message");
            }
            outbox_.pop_front();
        }
        return true;
    }

    // Before the loop sleeps: the kernel filter passes exactly the answers still awaited, or
    // nothing, so that no other packet wakes us. A filter left wider than it should be costs
    // only wake-ups, and Refilter has said why.
    void Narrow() { static_cast<void>(Refilter(false)); }

private:
    // Beyond this many untold, the parent's requests wait in its socket. What the outbox holds
    // is bounded besides by the requests taken: a few messages each.
    static constexpr std::size_t OutboxLimit = 1024;

    static bool Failed(const char* what) {
        helperLog.Line(what, std::strerror(errno));
        return false;
    }

    // Every message reaches the parent, in order: what its end cannot take now waits here.
    // False when the parent is gone.
    bool PassBack(const HelperMessage& message) {
        outbox_.push_back(message);
        return Flush();
    }

    bool Tell(const HelperRequest& request, HelperNotice notice) {
        return PassBack(EncodeHelperNotice(request, notice));
    }

    // The filter passes the answers awaited and, when wide, those to the numbers that the
    // next requests will carry.
    bool Refilter(bool wide) {
        std::vector<std::uint32_t> passed = slots_.Awaited();
        if (wide) {
            passed.insert(passed.end(), wires_.Coming().begin(), wires_.Coming().end());
            std::sort(passed.begin(), passed.end());
        }
        if (passed == filtered_) {
            return true;
        }
        if (!AttachWireFilter(raw_, passed)) {
            helperLog.Line("moving the kernel filter", std::strerror(errno));
            return false;
        }
        filtered_ = std::move(passed);
        return true;
    }

    // Sends a request that holds a slot, and tells the parent when it had to wait; false when
    // the parent is gone.
    bool Send(const HelperSlots::Sending& sending, bool waited) {
        const HelperRequest& request = sending.request;
        // The filter passes its answer before it leaves.
        if (!std::binary_search(filtered_.begin(), filtered_.end(), sending.wire) &&
            !Refilter(true)) {
            slots_.Unsent(sending.wire);
            return Tell(request, HelperNotice::Unsent);
        }
        const auto packet = BuildEchoRequest(static_cast<std::uint16_t>(sending.wire >> 16),
                                             static_cast<std::uint16_t>(sending.wire), {});
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = request.destination;
        // Without SO_BROADCAST the kernel refuses a subnet's broadcast address (EACCES).
        if (sendto(raw_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0) {
            helperLog.Line("sending", std::strerror(errno));
            slots_.Unsent(sending.wire);
            // So that the parent's wait ends at once, as its own failed send would.
            return Tell(request, HelperNotice::Unsent);
        }
        return !waited || Tell(request, HelperNotice::Sent);
    }

    // The requests that waited take the slots that have come free.
    bool SendWaiting() {
        while (const auto sending = slots_.TakeWaiting(Clock::now())) {
            if (!Send(*sending, true)) {
                return false;
            }
        }
        return true;
    }

    int raw_;
    WireNumbers wires_;
    HelperSlots slots_{[this] { return wires_.Next(); }};
    Clock::time_point lastAnswer_{};
    // What the kernel filter passes, ascending: nothing at first.
    std::vector<std::uint32_t> filtered_;
    // The parent's messages that its end could not take yet.
    std::deque<HelperMessage> outbox_;
    // The largest IP packet, so that no datagram is cut short.
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(MaxDatagramSize);
};

bool IsSeqPacketSocket(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

// The loop: requests from the parent, the host's answers, the ends of lives. It spins
// briefly before it sleeps only while a run of the parent is under way (Busy), and sleeps in
// poll at once otherwise. Returns when the parent has gone.
int Serve(Helper& helper, int raw) {
    for (;;) {
        const short toParent =
            short((helper.TakesRequests() ? POLLIN : 0) | (helper.HasUntold() ? POLLOUT : 0));
        std::array<pollfd, 2> ready{{{HelperSocketFd, toParent, 0}, {raw, POLLIN, 0}}};
        // While a run is under way the loop spins briefly first; it narrows the filter only
        // before it sleeps, not for each answer.
        int polled = helper.Busy() ? PollSpinning(ready, 0) : 0;
        if (polled == 0) {
            helper.Narrow();
            polled = poll(ready.data(), ready.size(), helper.Timeout());
        }
        if (polled < 0 && errno != EINTR) {
            helperLog.Line("waiting", std::strerror(errno));
            return 1;
        }
        // POLLHUP: the parent closed its end or died; the read then sees the end. A reply
        // from loopback is queued before sendto returns, so the raw socket is read once after
        // a request without waiting for poll to say so; poll tells of the rest.
        const bool request = polled > 0 && (ready[0].revents & ~POLLOUT) != 0;
        const bool answers = polled > 0 && ready[1].revents != 0;
        if (!helper.Flush() || (request && !helper.TakeRequest())) {
            return 0;
        }
        if ((request || answers) && !helper.PassReplies(answers ? ReadsPerRound : 1)) {
            return 0;
        }
        if (!helper.ExpireEnded()) {
            return 0;
        }
    }
}

}  // namespace

int main() {
    // Step 1, descriptors: whatever else the parent left open is not ours to use, and is gone
    // before anything is opened, so that nothing of ours is closed by mistake.
    const int closeFailure = close_range(HelperSocketFd + 1, ~0u, 0) == 0 ? 0 : errno;
    // Step 2, the log: an open file of its own for standard error, opened while /proc may still
    // be read, so that every later step can say why it failed.
    helperLog.Open();
    if (closeFailure != 0) {
        helperLog.Line("closing inherited descriptors", std::strerror(closeFailure));
        return 1;
    }
    if (!IsSeqPacketSocket(HelperSocketFd)) {
        helperLog.Line(("descriptor " + std::to_string(HelperSocketFd)).c_str(),
                       "no SOCK_SEQPACKET socket");
        return 1;
    }
    // Step 3, the signals of normal use do no harm: a log line to a pipe whose reader has
    // gone fails rather than kills, and a session of our own keeps the terminal's signals
    // (Ctrl+Z, Ctrl+C, a hang-up) to the program, which ends us by closing its end. A leader
    // of a process group already, as when started from a shell, may not start a session,
    // and is in a group of its own.
    signal(SIGPIPE, SIG_IGN);
    if (setsid() < 0 && errno != EPERM) {
        helperLog.Line("starting a session", std::strerror(errno));
        return 1;
    }
    // Step 4, a place among its user's helpers, then the socket: the one thing the capability
    // is for, so it comes while we hold it.
    int place = -1;
    int raw = -1;
    int status = TakeUserPlace(place);
    if (status == EUSERS) {
        helperLog.Line("refused",
                       (std::to_string(UserHelpers) + " helpers of this user run").c_str());
    }
    if (status == 0) {
        status = OpenRawSocket(raw);
    }
    // Step 5, the drop: right after the socket, before anything is read from the parent.
    const int dropped = DropPrivileges();
    if (status == 0) {
        status = dropped;
    }
    // Step 6, the sandbox: last, since opening the socket and dropping the capabilities take
    // calls that the loop does not, and before the first byte of the parent is read.
    if (status == 0) {
        status = InstallHelperSandbox(HelperSocketFd, raw, helperLog.Fd());
    }
    const std::int32_t hello = status;
    const bool told = send(HelperSocketFd, &hello, sizeof hello, MSG_NOSIGNAL) == sizeof hello;
    // Step 7, the loop: only now, with nothing of the privilege left but the socket, and in
    // the sandbox, is anything of the parent's read.
    int ended = 1;
    if (told && status == 0) {
        Helper helper(raw);
        ended = Serve(helper, raw);
    }
    // Nothing is left to flush. The call itself, as the sandbox allows it: the exit handlers
    // that test builds' sanitizers hook into exit and _exit need calls that it does not.
    syscall(SYS_exit_group, ended);
    return ended;
}
