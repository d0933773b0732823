#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "core/EchoService.h"

// An echo service for run logic that real timing would make slow: chosen addresses answer,
// the others stay silent, and with a hold every request waits until the test releases it, so
// a test can act while a request is in flight.
class FakeEcho : public EchoService {
public:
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
    std::vector<std::uint32_t> Sent() const;
    int OpenSessions() const;

private:
    friend class FakeSession;
    std::uint32_t Send(std::uint32_t destination);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::set<std::uint32_t> answering_;
    std::vector<std::uint32_t> sent_;
    bool failOpen_ = false;
    bool holding_ = false;
    int permits_ = 0;
    mutable int openSessions_ = 0;
};

// The address a.b.c.d in network byte order, as the echo layer takes it.
std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
