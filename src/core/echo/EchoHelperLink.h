#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/echo/EchoHelperProtocol.h"

// This process's connection to its zentrel-echo-helper, started on first use and shared by
// every echo handle that sends through it; the helper ends when the last handle lets go.
//
// Threading contract: any thread may use a link at once. A handle waits on its own mailbox;
// whichever waiting thread finds nobody reading the helper's socket reads it for all and
// puts each message into the mailboxes of its identifier, under the link's mutex.
class EchoHelperLink {
public:
    using Clock = std::chrono::steady_clock;

    // Messages for one identifier, owned by the handle that registered it.
    struct Mailbox {
        std::uint16_t identifier;
        std::deque<std::vector<std::uint8_t>> messages;  // guarded by the link's mutex
    };

    // The running helper of this process, started when there is none: the one installed at
    // HelperPath(). Null with errno set when it cannot be started or may not open its socket.
    static std::shared_ptr<EchoHelperLink> Shared();
    // Where the helper is: relative to the folder of this process's executable, as
    // /usr/bin/zentrel has /usr/libexec/zentrel/zentrel-echo-helper.
    static std::string HelperPath();

    ~EchoHelperLink();
    EchoHelperLink(const EchoHelperLink&) = delete;
    EchoHelperLink& operator=(const EchoHelperLink&) = delete;

    void Register(Mailbox& mailbox);
    void Unregister(Mailbox& mailbox);
    // False when the helper has ended, or has taken nothing by the deadline. While its end is
    // full, this thread reads the helper's messages for all, as waiting ones do, so that a
    // helper waiting for us to read can go on.
    bool Send(const HelperRequest& request, Clock::time_point deadline);
    // The next message for the mailbox, once one is there; empty at the deadline or when the
    // helper has ended.
    std::optional<std::vector<std::uint8_t>> Wait(Mailbox& mailbox, Clock::time_point deadline);

private:
    EchoHelperLink(int socket, pid_t helper);
    bool Ended();
    // Reads one message of the helper for the mailboxes, or waits for the thread that reads,
    // until the deadline at most; lock holds the link's mutex before and after.
    void ReadRound(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
    // Reads a message of the helper into message, waiting for one until the deadline; false
    // when the helper has ended.
    bool Read(Clock::time_point deadline, std::vector<std::uint8_t>& message);

    const int socket_;
    const pid_t helper_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool reading_ = false;              // a thread reads the socket; guarded by mutex_
    bool ended_ = false;                // guarded by mutex_
    std::vector<Mailbox*> mailboxes_;   // guarded by mutex_
    std::vector<std::uint8_t> buffer_;  // the reading thread's
};
