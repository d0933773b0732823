#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "core/echo/EchoService.h"

// An echo service for run logic that real timing would make slow: chosen addresses answer,
// the others stay silent, and with a hold every request waits until the test releases it, so
// a test can act while a request is in flight. It keeps what every request was asked.
class FakeEcho : public EchoService {
public:
    // What one SendEcho was asked.
    struct Request {
        std::uint32_t destination;
        std::vector<std::uint8_t> payload;
        std::optional<IpOptionInformation> options;  // none: the system's defaults
        std::uint32_t replySize;
        std::uint32_t timeoutMs;
        bool operator==(const Request& other) const;
    };
    // A request as a ping run sends it: no payload, the system's options, its 36-byte reply
    // buffer and 1500 ms.
    static Request RunRequest(std::uint32_t destination);

    std::unique_ptr<EchoSession> Open() const override;

    void Answer(std::uint32_t destination);
    void FailOpen();
    void Hold();
    // Lets n held requests go on.
    void Release(int n = 1);
    // Ends the hold for every request, held now or later.
    void ReleaseAll();
    // Blocks until n requests have been sent in all, or fails after a generous bound.
    void WaitForSent(std::size_t n) const;
    // The destinations of the requests sent, in order.
    std::vector<std::uint32_t> Sent() const;
    std::vector<Request> Requests() const;
    int OpenSessions() const;

private:
    friend class FakeSession;
    std::uint32_t Send(Request request);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::set<std::uint32_t> answering_;
    std::vector<Request> sent_;
    bool failOpen_ = false;
    bool holding_ = false;
    int permits_ = 0;
    mutable int openSessions_ = 0;
};

void PrintTo(const FakeEcho::Request& request, std::ostream* out);

// The address a.b.c.d in network byte order, as the echo layer takes it.
std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
