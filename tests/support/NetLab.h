#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Network namespaces for the tests that send echo requests, so that their traffic reaches
// only loopback and the hosts the test builds.
//
// A NetLab moves the calling thread into a fresh network namespace: loopback up, nothing
// else, ping sockets forbidden (net.ipv4.ping_group_range is "1 0" in a new namespace). It
// moves the thread back when destroyed. Threads that thread creates meanwhile start in the
// lab's namespace; threads that already existed stay where they were. Peer hosts are named
// namespaces ("zentrel-<pid>-<n>", unique among the test processes that run side by side),
// each joined to ours or to another host by a veth pair, deleted with the lab. Hosts get
// addresses from 192.0.2.0/24, 198.51.100.0/24 and 203.0.113.0/24 only.
//
// Threading contract: a lab belongs to the thread that made it. Failures throw
// std::runtime_error naming the command that failed.
class NetLab {
public:
    struct Host {
        std::string name;       // the namespace
        std::string device;     // its end of the link
        std::string viaDevice;  // the other end
    };

    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Why this process cannot build labs, or empty when it can.
    static std::string Unavailable();

    // A new host, linked to `via` (the lab's namespace when null); addresses in CIDR form,
    // first the host's end, then the other.
    Host AddHost(std::string_view hostAddress, std::string_view viaAddress,
                 const Host* via = nullptr);
    // Runs `ip args...` in the lab's namespace or in host's.
    void Ip(const std::vector<std::string>& args) const;
    void Ip(const Host& host, const std::vector<std::string>& args) const;
    // Sets a sysctl, given in dotted form, in the lab's namespace or in host's.
    void Sysctl(std::string_view key, std::string_view value) const;
    void Sysctl(const Host& host, std::string_view key, std::string_view value) const;
    // Lets every group of the lab's namespace open ping sockets, or none (a new namespace's
    // default), which leaves raw sockets to those who may.
    void AllowPingSockets(bool allowed) const;
    // A counter of the lab's namespace from /proc/net/snmp, such as ("Icmp", "OutEchos").
    std::uint64_t Snmp(std::string_view group, std::string_view field) const;
    std::uint64_t Snmp(const Host& host, std::string_view group, std::string_view field) const;
    // A raw ICMP socket of host's namespace, the caller's to close: what a box of the
    // network's own sees and may send.
    int RawSocket(const Host& host) const;
    // Makes host answer each echo request `delay` after reading it, from a thread of the
    // lab's; requests that come meanwhile wait no longer for it. Set net.ipv4.icmp_echo_ignore_all
    // on the host, or its kernel answers at once as well.
    void AnswerLate(const Host& host, std::chrono::milliseconds delay);

private:
    int home_;         // the namespace the thread came from
    unsigned number_;  // of the labs of this process
    unsigned hostCount_ = 0;
    std::vector<std::string> hosts_;
    std::vector<std::jthread> responders_;
};

// Us 192.0.2.1 - 192.0.2.2 router 198.51.100.1 - 198.51.100.2 far host; nobody has
// 198.51.100.77, for which the router answers "host unreachable" some 100 ms after a request.
void BuildRoutedNetwork(NetLab& lab);

// Takes CAP_NET_RAW out of the calling thread's effective capabilities while it lives, and
// puts it back after. Capabilities belong to a thread: the others keep theirs, and threads
// that this one creates meanwhile start without it. Unless the echo helper is to keep its
// capability, programs that the thread starts get none either (SECBIT_NOROOT), as for a user
// whose helper has not been given cap_net_raw. Failures throw std::system_error.
class NetRawDropped {
public:
    enum class Helper { Unprivileged, Privileged };
    explicit NetRawDropped(Helper helper = Helper::Unprivileged);
    ~NetRawDropped();
    NetRawDropped(const NetRawDropped&) = delete;
    NetRawDropped& operator=(const NetRawDropped&) = delete;

private:
    int securebits_;
};

// Skips or fails the running test (see SkipOrFail) when the process may not build labs; the
// caller returns when the test has been skipped or has failed.
void RequireNetLabs();

// A lab for every test; without one the test is skipped or fails, as RequireNetLabs says.
class NetLabTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { lab_.reset(); }
    NetLab& Lab() { return *lab_; }

private:
    std::optional<NetLab> lab_;
};
