#include "core/echo/Icmp.h"

#include <time.h>  // before linux/errqueue.h, which needs struct timespec

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/echo/EchoConstants.h"
#include "core/echo/EchoFilter.h"
#include "core/echo/EchoHelperLink.h"
#include "core/echo/EchoIds.h"
#include "core/echo/HelperSlots.h"
#include "core/echo/IcmpPacket.h"
#include "core/echo/PollTimeout.h"

struct IcmpHandleState {
    IcmpHandleState() = default;
    IcmpHandleState(const IcmpHandleState&) = delete;
    IcmpHandleState& operator=(const IcmpHandleState&) = delete;
    ~IcmpHandleState() {
        if (socket >= 0) {
            close(socket);
        }
        if (helper) {
            helper->Unregister(mailbox);
        }
    }

    int socket = -1;
    EchoSocketKind kind = EchoSocketKind::Ping;
    // A raw socket sees the replies of every ICMP socket of the host, so the identifier tells
    // this handle's from the others', and the sequence number this request's from the earlier
    // ones'. A ping socket's identifier is the kernel's.
    std::optional<EchoIds> ids;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(MaxDatagramSize);
    // The helper kind's: the process's helper, and what it passes back for our identifier.
    std::shared_ptr<EchoHelperLink> helper;
    EchoHelperLink::Mailbox mailbox{};
};

namespace {

using Clock = std::chrono::steady_clock;

int OpenSocket(EchoSocketKind& kind) {
    kind = EchoSocketKind::Ping;
    const int ping = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    // These say that ping sockets are not allowed for our group (net.ipv4.ping_group_range)
    // or not built into this kernel; a raw socket may still be, with CAP_NET_RAW.
    if (ping >= 0 ||
        (errno != EACCES && errno != EPERM && errno != EPROTONOSUPPORT && errno != EAFNOSUPPORT)) {
        return ping;
    }
    kind = EchoSocketKind::Raw;
    return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

void PutControl(cmsghdr* header, int type, int value) {
    header->cmsg_level = SOL_IP;
    header->cmsg_type = type;
    header->cmsg_len = CMSG_LEN(sizeof value);
    std::memcpy(CMSG_DATA(header), &value, sizeof value);
}

bool Send(const IcmpHandleState& session, const EchoRequest& request,
          std::span<const std::uint8_t> payload, const IpOptionInformation* options) {
    std::vector<std::uint8_t> packet =
        BuildEchoRequest(request.identifier, request.sequence, payload);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = request.destination;
    iovec data{packet.data(), packet.size()};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // Options go with the one message, so that the next request without them gets the
    // defaults again.
    alignas(cmsghdr) std::array<char, 2 * CMSG_SPACE(sizeof(int))> control{};
    if (options != nullptr) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* ttl = CMSG_FIRSTHDR(&message);
        PutControl(ttl, IP_TTL, options->Ttl);
        PutControl(CMSG_NXTHDR(&message, ttl), IP_TOS, options->Tos);
    }
    const auto sendOnce = [&] {
        ssize_t sent;
        do {
            sent = sendmsg(session.socket, &message, 0);
        } while (sent < 0 && errno == EINTR);
        return sent == static_cast<ssize_t>(packet.size());
    };
    // An ICMP error about an earlier request that came after that request's wait leaves a
    // socket error, and a ping socket's send fails with it (sock_alloc_send_skb) and clears
    // it; a second try tells that from a send that cannot succeed.
    return sendOnce() || sendOnce();
}

// The error queue holds ICMP errors about our packets (IP_RECVERR); on a ping socket it is
// the only place they arrive.
EchoVerdict ReadErrorQueue(IcmpHandleState& session, const EchoRequest& request) {
    for (int reads = 0; reads < ReadsPerRound; ++reads) {
        sockaddr_in offended{};
        iovec data{session.buffer.data(), session.buffer.size()};
        alignas(cmsghdr) std::array<char, 256> control;
        msghdr message{};
        message.msg_name = &offended;
        message.msg_namelen = sizeof offended;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t received = recvmsg(session.socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return EchoVerdict::Unrelated;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_IP || header->cmsg_type != IP_RECVERR ||
                header->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) {
                continue;
            }
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(header), sizeof error);
            const QueuedIcmpError queued{
                error.ee_origin, error.ee_type, offended.sin_addr.s_addr,
                std::span(session.buffer.data(), static_cast<std::size_t>(received))};
            if (JudgeQueuedError(request, queued) == EchoVerdict::Error) {
                return EchoVerdict::Error;
            }
        }
    }
    return EchoVerdict::Unrelated;
}

EchoJudgement ReadReceiveQueue(IcmpHandleState& session, const EchoRequest& request) {
    for (int reads = 0; reads < ReadsPerRound; ++reads) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received =
            recvfrom(session.socket, session.buffer.data(), session.buffer.size(), MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            // EAGAIN, or the socket error that an ICMP error left (reported once, by one
            // receive call); its details are in the error queue, read on the next round.
            return {EchoVerdict::Unrelated, 0};
        }
        const EchoJudgement judgement = JudgeDatagram(
            request, std::span(session.buffer.data(), static_cast<std::size_t>(received)),
            from.sin_addr.s_addr);
        if (judgement.verdict != EchoVerdict::Unrelated) {
            return judgement;
        }
    }
    return {EchoVerdict::Unrelated, 0};
}

EchoJudgement ReadArrived(IcmpHandleState& session, const EchoRequest& request) {
    if (ReadErrorQueue(session, request) == EchoVerdict::Error) {
        return {EchoVerdict::Error, 0};
    }
    return ReadReceiveQueue(session, request);
}

// The reply or the error about the request, or Unrelated at the deadline.
EchoJudgement AwaitFromSocket(IcmpHandleState& session, const EchoRequest& request,
                              Clock::time_point deadline) {
    for (;;) {
        const EchoJudgement judgement = ReadArrived(session, request);
        if (judgement.verdict != EchoVerdict::Unrelated) {
            return judgement;
        }
        if (Clock::now() >= deadline) {
            return judgement;
        }
        // Whether poll saw something, timed out or was interrupted, the queues and the
        // deadline are looked at again.
        pollfd ready{session.socket, POLLIN, 0};
        poll(&ready, 1, PollTimeout(deadline));
    }
}

// The helper sends echo requests with no payload and the system's defaults, which is what a
// ping run asks for.
bool SendThroughHelper(const IcmpHandleState& session, const EchoRequest& request,
                       std::span<const std::uint8_t> payload, const IpOptionInformation* options) {
    return payload.empty() && options == nullptr &&
           session.helper->Send({request.destination, request.identifier, request.sequence},
                                Clock::now() + HelperLongestWait);
}

// The helper keeps a request outstanding for HelperRequestLife on its own clock from its send,
// and says when that ended unanswered; so one clock ends a run's wait, and the run's next
// request never meets the slot of its last one. Ours ends a wait asked to be shorter than
// that, and is otherwise only a safety net against a helper that stops answering.
constexpr auto HelperSafetyNet = std::chrono::seconds(5);

// What the helper passes back is an answer to one of our outstanding requests or a notice
// about one; an answer is judged as our own raw socket's datagrams are. sentAt moves to when
// a request that had to wait for a slot was sent.
EchoJudgement AwaitFromHelper(IcmpHandleState& session, const EchoRequest& request,
                              std::chrono::milliseconds timeout, Clock::time_point& sentAt) {
    const auto deadlineFrom = [timeout](Clock::time_point sent) {
        return timeout < HelperRequestLife ? sent + timeout : sent + timeout + HelperSafetyNet;
    };
    Clock::time_point deadline = deadlineFrom(sentAt);
    while (const auto message = session.helper->Wait(session.mailbox, deadline)) {
        if (const auto notice = ParseHelperNotice(*message)) {
            if (notice->request.sequence != request.sequence ||
                notice->request.destination != request.destination) {
                continue;
            }
            switch (notice->notice) {
                case HelperNotice::Unsent:
                    return {EchoVerdict::Error, 0};
                case HelperNotice::Expired:
                    return {EchoVerdict::Unrelated, 0};
                case HelperNotice::Waiting:
                    // A local limit: the wait has not begun, and lasts until the helper sends
                    // it, which is within the longest wait of a request for a slot.
                    deadline = Clock::now() + HelperLongestWait + HelperSafetyNet;
                    break;
                case HelperNotice::Sent:
                    sentAt = Clock::now();
                    deadline = deadlineFrom(sentAt);
                    break;
            }
            continue;
        }
        const auto echo = ParseHelperEcho(*message);
        if (!echo) {
            continue;
        }
        const EchoJudgement judgement = JudgeDatagram(request, echo->icmp, echo->source);
        if (judgement.verdict != EchoVerdict::Unrelated) {
            return judgement;
        }
    }
    return {EchoVerdict::Unrelated, 0};
}

// Ping and raw sockets are not allowed to us: the helper, which holds a raw socket for us.
IcmpHandle OpenThroughHelper(std::unique_ptr<IcmpHandleState> session) {
    session->kind = EchoSocketKind::Helper;
    session->helper = EchoHelperLink::Shared();
    if (!session->helper) {
        return nullptr;
    }
    session->mailbox.identifier = session->ids->Identifier();
    session->helper->Register(session->mailbox);
    return session.release();
}

}  // namespace

IcmpHandle IcmpCreateFile() {
    auto session = std::make_unique<IcmpHandleState>();
    session->ids = EchoIds::ForNewHandle();
    if (!session->ids) {
        return nullptr;
    }
    session->socket = OpenSocket(session->kind);
    if (session->socket < 0) {
        if (errno != EPERM && errno != EACCES) {
            return nullptr;
        }
        // The error the user sees is ours, whatever kept the helper from sending.
        const int refused = errno;
        if (const IcmpHandle handle = OpenThroughHelper(std::move(session))) {
            return handle;
        }
        errno = refused;
        return nullptr;
    }
    const int on = 1;
    // A ping socket needs no filters: the kernel passes it only the replies to its own
    // identifier.
    if (setsockopt(session->socket, SOL_IP, IP_RECVERR, &on, sizeof on) != 0 ||
        (session->kind == EchoSocketKind::Raw && RawEchoFiltersOn() &&
         !AttachRawEchoFilters(session->socket, session->ids->Identifier()))) {
        const int error = errno;
        session.reset();
        errno = error;
        return nullptr;
    }
    return session.release();
}

std::uint32_t IcmpSendEcho(IcmpHandle handle, std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const IpOptionInformation* requestOptions,
                           void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
    if (handle == nullptr || replyBuffer == nullptr || replySize < sizeof(IcmpEchoReply) ||
        (requestData == nullptr && requestSize != 0) || !IsProbeableDestination(destination)) {
        return 0;
    }
    const EchoRequest request{handle->kind, destination, handle->ids->Identifier(),
                              handle->ids->NextSequence()};
    const std::span payload(static_cast<const std::uint8_t*>(requestData), requestSize);
    Clock::time_point sentAt = Clock::now();
    const Clock::time_point deadline = sentAt + std::chrono::milliseconds(timeout);
    const bool sent = handle->kind == EchoSocketKind::Helper
                          ? SendThroughHelper(*handle, request, payload, requestOptions)
                          : Send(*handle, request, payload, requestOptions);
    if (!sent) {
        return 0;
    }
    const EchoJudgement judgement =
        handle->kind == EchoSocketKind::Helper
            ? AwaitFromHelper(*handle, request, std::chrono::milliseconds(timeout), sentAt)
            : AwaitFromSocket(*handle, request, deadline);
    if (judgement.verdict != EchoVerdict::Reply) {
        return 0;
    }
    const IcmpEchoReply reply{
        destination, IP_SUCCESS,
        static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt).count()),
        static_cast<std::uint16_t>(judgement.dataSize), 0};
    std::memcpy(replyBuffer, &reply, sizeof reply);
    return 1;
}

bool IcmpCloseHandle(IcmpHandle handle) {
    if (handle == nullptr) {
        return false;
    }
    delete handle;
    return true;
}

bool IcmpUsesRawSocket(IcmpHandle handle) {
    return handle != nullptr && handle->kind == EchoSocketKind::Raw;
}

bool IcmpUsesHelper(IcmpHandle handle) {
    return handle != nullptr && handle->kind == EchoSocketKind::Helper;
}
