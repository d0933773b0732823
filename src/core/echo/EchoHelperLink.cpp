#include "core/echo/EchoHelperLink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "core/echo/EchoConstants.h"
#include "core/echo/IcmpPacket.h"
#include "core/echo/PollTimeout.h"

namespace {

// A helper starts in milliseconds; this is the safety net against one that hangs.
constexpr int HelloTimeoutMs = 10000;
// A helper ends in milliseconds once our end closes; this is how long it may take.
constexpr auto ExitTimeout = std::chrono::seconds(2);
// A mailbox keeps the newest messages of a handle that does not wait for them.
constexpr std::size_t MailboxLimit = 64;
// The largest message of the helper's.
constexpr std::size_t MaxMessageSize = HelperMessageRoom;
// How often a send to a full helper's end is tried again.
constexpr auto SendRetry = std::chrono::milliseconds(1);

// Starts the helper on its end of a new socket pair; our end, or -1 with errno set.
int Spawn(const std::string& path, pid_t& helper) {
    std::array<int, 2> ends;
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        return -1;
    }
    // dup2 onto the same number would leave close-on-exec set.
    int child = ends[1];
    if (child == HelperSocketFd) {
        child = fcntl(ends[1], F_DUPFD_CLOEXEC, HelperSocketFd + 1);
        close(ends[1]);
    }
    posix_spawn_file_actions_t actions;
    int error = child < 0 ? errno : posix_spawn_file_actions_init(&actions);
    if (child >= 0 && error == 0) {
        error = posix_spawn_file_actions_adddup2(&actions, child, HelperSocketFd);
        std::string program = path;
        char* argv[] = {program.data(), nullptr};
        // Nothing of our environment reaches a program that may hold a capability.
        char* envp[] = {nullptr};
        if (error == 0) {
            error = posix_spawn(&helper, path.c_str(), &actions, nullptr, argv, envp);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    if (child >= 0) {
        close(child);
    }
    if (error != 0) {
        close(ends[0]);
        errno = error;
        return -1;
    }
    return ends[0];
}

// The identifier of the request that a message of the helper is about.
std::optional<std::uint16_t> IdentifierOf(std::span<const std::uint8_t> message) {
    if (const auto notice = ParseHelperNotice(message)) {
        return notice->request.identifier;
    }
    const auto echo = ParseHelperEcho(message);
    const auto traffic = echo ? EchoTrafficOf(EchoSocketKind::Helper, echo->icmp) : std::nullopt;
    return traffic ? std::optional(traffic->identifier) : std::nullopt;
}

}  // namespace

std::string EchoHelperLink::HelperPath() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    // Without our own place there is no helper: an empty path, which no spawn finds, rather
    // than one relative to the working folder.
    if (failed) {
        return {};
    }
    return (program.parent_path() / ZENTREL_HELPER_FROM_PROGRAM).lexically_normal();
}

std::shared_ptr<EchoHelperLink> EchoHelperLink::Shared() {
    static std::mutex startMutex;
    static std::weak_ptr<EchoHelperLink> running;
    const std::lock_guard lock(startMutex);
    if (auto link = running.lock(); link && !link->Ended()) {
        return link;
    }
    pid_t helper;
    const int socket = Spawn(HelperPath(), helper);
    if (socket < 0) {
        return nullptr;
    }
    std::shared_ptr<EchoHelperLink> link(new EchoHelperLink(socket, helper));
    std::int32_t hello = EPROTO;
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, HelloTimeoutMs) != 1) {
        // A helper that hangs would not see our end close either.
        kill(helper, SIGKILL);
    } else if (recv(socket, &hello, sizeof hello, MSG_DONTWAIT) != sizeof hello) {
        hello = EPROTO;
    }
    if (hello != 0) {
        link.reset();
        errno = hello;
        return nullptr;
    }
    running = link;
    return link;
}

EchoHelperLink::EchoHelperLink(int socket, pid_t helper)
    : socket_(socket), helper_(helper), buffer_(MaxMessageSize) {}

EchoHelperLink::~EchoHelperLink() {
    // The helper ends when it sees our end close. One that has not by the deadline, stopped
    // or hung, is killed, so that it holds up nobody's end: it has nothing left to say.
    close(socket_);
    const auto deadline = Clock::now() + ExitTimeout;
    const int process = static_cast<int>(syscall(SYS_pidfd_open, helper_, 0));
    pollfd ended{process, POLLIN, 0};
    int polled = -1;
    while (process >= 0 && (polled = poll(&ended, 1, PollTimeout(deadline))) < 0 &&
           errno == EINTR) {
    }
    if (polled != 1) {
        kill(helper_, SIGKILL);
    }
    if (process >= 0) {
        close(process);
    }
    while (waitpid(helper_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void EchoHelperLink::Register(Mailbox& mailbox) {
    const std::lock_guard lock(mutex_);
    mailboxes_.push_back(&mailbox);
}

void EchoHelperLink::Unregister(Mailbox& mailbox) {
    const std::lock_guard lock(mutex_);
    std::erase(mailboxes_, &mailbox);
}

bool EchoHelperLink::Ended() {
    const std::lock_guard lock(mutex_);
    return ended_;
}

bool EchoHelperLink::Send(const HelperRequest& request, Clock::time_point deadline) {
    const auto message = EncodeHelperRequest(request);
    for (;;) {
        const ssize_t sent =
            send(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(message.size())) {
            return true;
        }
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        std::unique_lock lock(mutex_);
        if (ended_ || Clock::now() >= deadline) {
            return false;
        }
        // poll says nothing of the helper's queue, so the send is tried again after a short
        // round.
        ReadRound(lock, std::min(deadline, Clock::now() + SendRetry));
    }
}

bool EchoHelperLink::Read(Clock::time_point deadline, std::vector<std::uint8_t>& message) {
    pollfd ready{socket_, POLLIN, 0};
    if (PollSpinning(std::span(&ready, 1), PollTimeout(deadline)) <= 0) {
        return true;  // the deadline, or a signal: the caller looks again
    }
    // One message a round: poll tells at once when more are there, and no receive call is
    // spent on finding the queue empty.
    const ssize_t received = recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (received < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    message.assign(buffer_.begin(), buffer_.begin() + received);
    return received > 0;
}

void EchoHelperLink::ReadRound(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    if (reading_) {
        arrived_.wait_until(lock, deadline);
        return;
    }
    reading_ = true;
    lock.unlock();
    std::vector<std::uint8_t> message;
    const bool running = Read(deadline, message);
    lock.lock();
    reading_ = false;
    ended_ = !running;
    const auto identifier = IdentifierOf(message);
    for (Mailbox* box : mailboxes_) {
        if (identifier == box->identifier) {
            box->messages.push_back(message);
            if (box->messages.size() > MailboxLimit) {
                box->messages.pop_front();
            }
        }
    }
    arrived_.notify_all();
}

std::optional<std::vector<std::uint8_t>> EchoHelperLink::Wait(Mailbox& mailbox,
                                                              Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!mailbox.messages.empty()) {
            std::vector<std::uint8_t> message = std::move(mailbox.messages.front());
            mailbox.messages.pop_front();
            return message;
        }
        if (ended_ || Clock::now() >= deadline) {
            return std::nullopt;
        }
        ReadRound(lock, deadline);
    }
}
