#include "helper/UserPlace.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The most of its queue that a holder keeps: each later start of our user leaves a
// connection in it, never accepted, and once it is full the kernel's table answers for it.
constexpr int QueuedAsks = UserHelpers;

struct Name {
    sockaddr_un address{};
    socklen_t size = 0;

    // The bytes of sun_path, the leading zero byte of an abstract name included.
    std::string Path() const {
        return std::string(address.sun_path, size - offsetof(sockaddr_un, sun_path));
    }
};

Name NameOf(int number) {
    Name name;
    name.address.sun_family = AF_UNIX;
    // Abstract: the name starts with a zero byte and is its length long.
    const int length =
        std::snprintf(name.address.sun_path + 1, sizeof name.address.sun_path - 1,
                      "zentrel-echo-helper/%u/%d", static_cast<unsigned>(getuid()), number);
    name.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    return name;
}

enum class Holder { Ours, Other, QueueFull };

// Who holds a name, by a connection to it. A helper of ours listens before it counts, so a
// holder that does not listen, or not on a stream socket, or nobody, is no helper that
// serves. What cannot be told otherwise counts as ours: too many refusals rather than too
// many helpers.
Holder HolderOf(const Name& name) {
    const int asking = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (asking < 0) {
        return Holder::Ours;
    }
    Holder holder = Holder::Ours;
    if (connect(asking, reinterpret_cast<const sockaddr*>(&name.address), name.size) == 0) {
        // The credentials that the holder had when it began to listen.
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(asking, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
            credentials.uid != getuid()) {
            holder = Holder::Other;
        }
    } else if (errno == ECONNREFUSED || errno == EPROTOTYPE) {
        holder = Holder::Other;
    } else if (errno == EAGAIN) {
        holder = Holder::QueueFull;
    }
    close(asking);
    return holder;
}

// The owner that the kernel's table of listening sockets gives the name, for a holder whose
// queue is full; ours unless the table names another. The owner is the user who made the
// socket, which no other user can forge.
std::vector<bool> TableSaysOurs(const std::vector<std::string>& paths) {
    std::vector<bool> ours(paths.size(), true);
    const int table =
        paths.empty() ? -1 : socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (table < 0) {
        return ours;
    }
    // The dump ends by itself; the timeout is the safety net against a kernel that does not
    // answer.
    const timeval timeout{1, 0};
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << TCP_LISTEN;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    bool done = setsockopt(table, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
                send(table, &ask, sizeof ask, 0) != sizeof ask;
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    while (!done) {
        const ssize_t received = recv(table, buffer.data(), buffer.size(), 0);
        if (received <= 0) {
            break;
        }
        auto left = static_cast<unsigned>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
             !done && NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
                done = true;  // NLMSG_DONE, or NLMSG_ERROR
                continue;
            }
            const auto* socketSeen = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            auto length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *socketSeen));
            std::string path;
            std::optional<uid_t> owner;
            for (auto* attribute = reinterpret_cast<const rtattr*>(socketSeen + 1);
                 RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
                const auto* data = static_cast<const char*>(RTA_DATA(attribute));
                if (attribute->rta_type == UNIX_DIAG_NAME) {
                    path.assign(data, RTA_PAYLOAD(attribute));
                } else if (attribute->rta_type == UNIX_DIAG_UID &&
                           RTA_PAYLOAD(attribute) == sizeof(std::uint32_t)) {
                    std::uint32_t uid;
                    std::memcpy(&uid, data, sizeof uid);
                    owner = uid;
                }
            }
            for (std::size_t i = 0; i < paths.size(); ++i) {
                if (owner && path == paths[i]) {
                    ours[i] = *owner == getuid();
                }
            }
        }
    }
    close(table);
    return ours;
}

// How many places our user's helpers hold besides ours: every name is asked, so that holders
// above our place count as well as those below, which may have taken theirs while another
// user held ours.
int OursHeldBesides(int place) {
    int ours = 0;
    std::vector<std::string> full;
    for (int number = 0; number < UserPlaces; ++number) {
        if (number == place) {
            continue;
        }
        const Name name = NameOf(number);
        const Holder holder = HolderOf(name);
        ours += holder == Holder::Ours;
        if (holder == Holder::QueueFull) {
            full.push_back(name.Path());
        }
    }
    for (const bool isOurs : TableSaysOurs(full)) {
        ours += isOurs;
    }
    return ours;
}

}  // namespace

int TakeUserPlace(int& place) {
    // The first name that nobody holds.
    int taken = -1;
    for (int number = 0; number < UserPlaces && taken < 0; ++number) {
        place = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (place < 0) {
            return errno;
        }
        const Name name = NameOf(number);
        if (bind(place, reinterpret_cast<const sockaddr*>(&name.address), name.size) == 0) {
            taken = number;
            continue;
        }
        const int failed = errno;
        close(place);
        place = -1;
        if (failed != EADDRINUSE) {
            return failed;
        }
    }
    // Listening before counting: of helpers that start side by side, the last to listen
    // sees every other.
    int failed = taken < 0 ? EUSERS : 0;
    if (failed == 0 && listen(place, QueuedAsks) != 0) {
        failed = errno;
    }
    if (failed == 0 && OursHeldBesides(taken) >= UserHelpers) {
        failed = EUSERS;
    }
    if (failed != 0 && place >= 0) {
        close(place);
        place = -1;
    }
    return failed;
}
