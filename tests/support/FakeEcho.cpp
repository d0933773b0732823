/*
 * Passes every request from a session to the shared FakeEcho, which records it, holds it while a
 * hold is on, and reports one reply or none from a set of answering addresses. One mutex guards
 * that state, and one condition variable serves both the held requests and the tests waiting for
 * requests to arrive. A FakeEcho must outlive its sessions, since they keep a reference to it.
 */
#include "support/FakeEcho.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "core/Exceptions.h"

class FakeSession : public EchoSession {
public:
    explicit FakeSession(FakeEcho& echo) : echo_(echo) {}
    ~FakeSession() override {
        std::lock_guard guard(echo_.lock_);
        --echo_.openSessions_;
        echo_.changed_.notify_all();
    }
    std::uint32_t SendEcho(std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const IpOptionInformation* options,
                           void* replyBuffer, std::uint32_t replySize,
                           std::uint32_t timeoutMs) override {
        FakeEcho::Request request{destination, {}, std::nullopt, replySize, timeoutMs};
        // Size 0 leaves the payload empty whatever the pointer is; a size with a null pointer
        // fails the test, but the request is still recorded.
        if (requestSize != 0) {
            EXPECT_NE(requestData, nullptr) << "a payload size without its bytes";
            if (requestData != nullptr) {
                const auto* bytes = static_cast<const std::uint8_t*>(requestData);
                request.payload.assign(bytes, bytes + requestSize);
            }
        }
        if (options != nullptr) {
            request.options = *options;
        }
        const std::uint32_t replies = echo_.Send(std::move(request));
        // A buffer too small for the reply stays untouched, yet the reply count is returned all
        // the same.
        if (replies != 0 && replySize >= sizeof(IcmpEchoReply)) {
            const IcmpEchoReply reply{destination, IP_SUCCESS, 0, 0, 0};
            std::memcpy(replyBuffer, &reply, sizeof reply);
        }
        return replies;
    }

private:
    FakeEcho& echo_;
};

std::unique_ptr<EchoSession> FakeEcho::Open() const {
    std::lock_guard guard(lock_);
    if (failOpen_) {
        throw EIcmpUnavailable("No echo service here");
    }
    ++openSessions_;
    // Open is const, but a session changes the recorded requests and permits, hence the cast.
    return std::make_unique<FakeSession>(const_cast<FakeEcho&>(*this));
}

bool FakeEcho::Request::operator==(const Request& other) const {
    // Of the options only Ttl and Tos are compared, and a request without options never equals one
    // that has them.
    const auto optionsOf = [](const Request& r) {
        return r.options ? std::optional(std::pair(r.options->Ttl, r.options->Tos)) : std::nullopt;
    };
    return destination == other.destination && payload == other.payload &&
           optionsOf(*this) == optionsOf(other) && replySize == other.replySize &&
           timeoutMs == other.timeoutMs;
}

FakeEcho::Request FakeEcho::RunRequest(std::uint32_t destination) {
    return {destination, {}, std::nullopt, 36, 1500};
}

void PrintTo(const FakeEcho::Request& request, std::ostream* out) {
    const auto* octets = reinterpret_cast<const std::uint8_t*>(&request.destination);
    *out << "{" << int{octets[0]} << "." << int{octets[1]} << "." << int{octets[2]} << "."
         << int{octets[3]} << ", " << request.payload.size() << " payload bytes, ";
    if (request.options) {
        *out << "TTL " << int{request.options->Ttl} << " TOS " << int{request.options->Tos};
    } else {
        *out << "default options";
    }
    *out << ", reply buffer " << request.replySize << ", " << request.timeoutMs << " ms}";
}

std::uint32_t FakeEcho::Send(Request request) {
    const std::uint32_t destination = request.destination;
    std::unique_lock guard(lock_);
    // Recorded and announced before any wait, so that WaitForSent sees a request that is still
    // held.
    sent_.push_back(std::move(request));
    changed_.notify_all();
    if (holding_) {
        // Under a hold each request spends one permit to pass; when ReleaseAll ends the hold, the
        // waiters pass without spending any.
        changed_.wait(guard, [this] { return permits_ > 0 || !holding_; });
        if (holding_) {
            --permits_;
        }
    }
    // Looked up after the wait, so an Answer made while the request was held still counts for it.
    return answering_.count(destination) != 0 ? 1 : 0;
}

void FakeEcho::Answer(std::uint32_t destination) {
    std::lock_guard guard(lock_);
    answering_.insert(destination);
}

void FakeEcho::FailOpen() {
    std::lock_guard guard(lock_);
    failOpen_ = true;
}

void FakeEcho::Hold() {
    std::lock_guard guard(lock_);
    holding_ = true;
}

void FakeEcho::Release(int n) {
    std::lock_guard guard(lock_);
    // Unspent permits stay: Release(2) before a Hold lets the first two held requests straight
    // through.
    permits_ += n;
    changed_.notify_all();
}

void FakeEcho::ReleaseAll() {
    std::lock_guard guard(lock_);
    holding_ = false;
    changed_.notify_all();
}

void FakeEcho::WaitForSent(std::size_t n) const {
    std::unique_lock guard(lock_);
    // n counts from the first request ever sent, not from the previous call.
    if (!changed_.wait_for(guard, std::chrono::seconds(20), [&] { return sent_.size() >= n; })) {
        ADD_FAILURE() << "only " << sent_.size() << " of " << n << " requests were sent";
    }
}

std::vector<std::uint32_t> FakeEcho::Sent() const {
    std::lock_guard guard(lock_);
    std::vector<std::uint32_t> destinations;
    for (const Request& request : sent_) {
        destinations.push_back(request.destination);
    }
    return destinations;
}

std::vector<FakeEcho::Request> FakeEcho::Requests() const {
    std::lock_guard guard(lock_);
    return sent_;
}

int FakeEcho::OpenSessions() const {
    std::lock_guard guard(lock_);
    return openSessions_;
}

std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t address;
    // Copying bytes gives network order on any machine: Ip(192, 0, 2, 2) reads as 0x020200C0 on a
    // little-endian one.
    std::memcpy(&address, bytes, sizeof address);
    return address;
}
