#include "support/NetLab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/echo/IcmpPacket.h"
#include "support/NetRaw.h"
#include "support/Requirement.h"

extern char** environ;

namespace {

// The namespaces' names: the process id with a random part, since a test that was killed
// leaves its namespaces behind under their names, and process ids come round again.
const std::string& ProcessToken() {
    // Made once per process, so all labs share it: process 4711 with the random number 0x9f3c12ab
    // gives "4711-9f3c12ab".
    static const std::string token = [] {
        std::random_device random;
        std::ostringstream text;
        text << getpid() << '-' << std::hex << random();
        return text.str();
    }();
    return token;
}

// Numbers the labs from 1; atomic, so labs made on different threads still get different host
// names.
std::atomic<unsigned> labsMade{0};

// Reads errno when called. Code that has to close a descriptor first saves errno and throws by
// itself, since close may change it.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Runs a program found through PATH and waits for it. The child inherits the calling thread's
// network namespace, which is what makes a plain `ip` command act in the lab. Anything but a
// normal exit with status 0 throws, with the joined command line in the message.
void Run(const std::vector<std::string>& argv) {
    std::string line;
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        line += (line.empty() ? "" : " ") + arg;
        // The pointers refer to the strings in argv, which outlive the spawn; the list must end
        // with a null pointer.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t child;
    // posix_spawnp returns its error code instead of setting errno, so ThrowErrno would report the
    // wrong cause here.
    if (const int error = posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ);
        error != 0) {
        throw std::system_error(error, std::generic_category(), line);
    }
    int status;
    // A signal can interrupt the wait; it is then repeated, or the child would be left unreaped
    // and its status unknown.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            ThrowErrno("waiting for " + line);
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(line + " failed");
    }
}

// A test ended at its time bound, or killed, leaves its hosts' namespaces behind; the next
// lab removes those of processes that are gone. A process of another run goes on, and keeps
// its own.
void RemoveHostsOfEndedProcesses() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::filesystem::path folder = "/run/netns";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename();
            if (name.rfind("zentrel-", 0) != 0) {
                continue;
            }
            pid_t owner = 0;
            const char* digits = name.c_str() + 8;
            const auto [rest, bad] = std::from_chars(digits, name.c_str() + name.size(), owner);
            if (bad != std::errc() || *rest != '-' || owner <= 0 || kill(owner, 0) == 0 ||
                errno != ESRCH) {
                continue;
            }
            try {
                Run({"ip", "netns", "del", name});
            } catch (const std::exception&) {
                // Another test process, started at the same moment, may have removed it.
                if (std::filesystem::exists(entry.path())) {
                    throw;
                }
            }
        }
    });
}

// The address part of "a.b.c.d/n" must lie in a documentation range.
void CheckTestAddress(std::string_view cidr) {
    const std::string address(cidr.substr(0, cidr.find('/')));
    in_addr parsed{};
    const auto* octets = reinterpret_cast<const unsigned char*>(&parsed);
    // The octets are a view of parsed, so inet_pton has to come first; when it rejects the text,
    // && stops before they are read.
    const bool documentation = inet_pton(AF_INET, address.c_str(), &parsed) == 1 &&
                               ((octets[0] == 192 && octets[1] == 0 && octets[2] == 2) ||
                                (octets[0] == 198 && octets[1] == 51 && octets[2] == 100) ||
                                (octets[0] == 203 && octets[1] == 0 && octets[2] == 113));
    if (!documentation) {
        throw std::invalid_argument(std::string(cidr) +
                                    " is outside the test ranges 192.0.2.0/24, "
                                    "198.51.100.0/24 and 203.0.113.0/24");
    }
}

// Runs work on a thread of its own inside the named namespace: setns changes the calling
// thread only, and ours must stay in the lab.
template <typename Work>
void InHost(const std::string& name, Work&& work) {
    // An exception that leaves a thread's function ends the process, so it is carried across the
    // join and thrown again in the caller. The join also makes it sound for work to use the
    // caller's locals by reference.
    std::exception_ptr failure;
    std::thread([&] {
        try {
            const std::string path = "/run/netns/" + name;
            const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) {
                ThrowErrno("open " + path);
            }
            const int entered = setns(ns, CLONE_NEWNET);
            // Saved before close, which may overwrite the reason setns failed.
            const int error = errno;
            close(ns);
            if (entered != 0) {
                throw std::system_error(error, std::generic_category(), "setns " + path);
            }
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// A counter of /proc/net/snmp in the calling thread's namespace.
std::uint64_t ReadSnmp(std::string_view group, std::string_view field) {
    // /proc/net follows the thread group's leader; thread-self follows this thread.
    std::ifstream file("/proc/thread-self/net/snmp");
    // The colon keeps "Icmp" from matching the "IcmpMsg:" line. Each group has two lines with the
    // same prefix, first the names and then the values, so the first match is the names and the
    // next line holds the values.
    const std::string prefix = std::string(group) + ":";
    std::string names;
    std::string values;
    while (std::getline(file, names) && names.rfind(prefix, 0) != 0) {
    }
    std::getline(file, values);
    std::istringstream nameWords(names);
    std::istringstream valueWords(values);
    std::string name;
    std::string value;
    // Walks both lines in step, so a name and its value share a position. A group that was not
    // found leaves no words to read and ends in the throw below.
    while (nameWords >> name && valueWords >> value) {
        if (name == field) {
            return std::stoull(value);
        }
    }
    throw std::runtime_error("no counter " + prefix + std::string(field) + " in /proc/net/snmp");
}

// Net sysctls belong to the namespace of the thread that opens them.
void WriteSysctl(std::string_view key, std::string_view value) {
    std::string path = "/proc/sys/" + std::string(key);
    // Skips the 10 characters of "/proc/sys/" and turns the remaining dots into slashes:
    // net.ipv4.ip_forward becomes /proc/sys/net/ipv4/ip_forward. A key whose device name contains
    // a dot would therefore give the wrong path.
    std::replace(path.begin() + 10, path.end(), '.', '/');
    std::ofstream file(path);
    file << value;
    // The write is buffered, so a value the kernel refuses shows only once the file is closed; the
    // check has to follow.
    file.close();
    if (!file) {
        throw std::runtime_error("cannot set " + std::string(key) + " to " + std::string(value));
    }
}

// Answers each echo request `delay` after reading it, requests that came meanwhile included,
// so that hosts asked side by side all get their answers on time.
void Respond(const std::stop_token& stop, int socket, std::chrono::milliseconds delay) {
    using Clock = std::chrono::steady_clock;
    struct Answer {
        Clock::time_point due;
        sockaddr_in to;
        std::vector<std::uint8_t> reply;
    };
    std::deque<Answer> pending;  // in the order they fall due, as the delay is one for all
    std::vector<std::uint8_t> packet(65535);
    while (!stop.stop_requested()) {
        while (!pending.empty() && pending.front().due <= Clock::now()) {
            const Answer& answer = pending.front();
            if (sendto(socket, answer.reply.data(), answer.reply.size(), 0,
                       reinterpret_cast<const sockaddr*>(&answer.to), sizeof answer.to) < 0) {
                ADD_FAILURE() << "late answer not sent: " << std::generic_category().message(errno);
            }
            pending.pop_front();
        }
        // Short waits, so that the stop is seen soon.
        auto wait = std::chrono::milliseconds(20);
        if (!pending.empty()) {
            // Waits until the first answer is due, within 0 to 20 ms: 50 ms left gives 20, an
            // overdue answer gives 0. Rounding up turns 0.4 ms into 1, where rounding down would
            // spin with a zero wait.
            wait = std::clamp(
                std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - Clock::now()),
                std::chrono::milliseconds(0), wait);
        }
        pollfd ready{socket, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
            continue;
        }
        Answer answer{};
        socklen_t fromLength = sizeof answer.to;
        const ssize_t received = recvfrom(socket, packet.data(), packet.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&answer.to), &fromLength);
        answer.due = Clock::now() + delay;
        // A raw ICMP socket delivers the IP header too, and its low four bits count 32-bit words:
        // 0x45 means 5 * 4 = 20 bytes. The ICMP header behind it needs 8 more, and type 8 is an
        // echo request.
        const std::size_t header = received > 0 ? (packet[0] & 0x0f) * 4u : 0;
        if (received <= 0 || static_cast<std::size_t>(received) < header + 8 ||
            packet[header] != 8) {
            continue;  // only echo requests get an answer
        }
        // Keeps only the ICMP part, because the kernel writes a new IP header when sending.
        // Identifier, sequence number and payload go back unchanged, which is how the sender
        // matches the answer; only the type becomes 0, echo reply.
        answer.reply.assign(packet.begin() + header, packet.begin() + received);
        answer.reply[0] = 0;
        // The checksum is computed over the message with its own field set to zero, then stored
        // high byte first.
        answer.reply[2] = answer.reply[3] = 0;
        const std::uint16_t checksum = InternetChecksum(answer.reply);
        answer.reply[2] = static_cast<std::uint8_t>(checksum >> 8);
        answer.reply[3] = static_cast<std::uint8_t>(checksum);
        pending.push_back(std::move(answer));
    }
    close(socket);
}

}  // namespace

NetLab::NetLab()
    : home_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)), number_(++labsMade) {
    // The destructor does not run when a constructor throws, so each failure from here on closes
    // home_ itself, and once unshare has succeeded the thread is moved back as well.
    if (home_ < 0) {
        ThrowErrno("open /proc/thread-self/ns/net");
    }
    if (unshare(CLONE_NEWNET) != 0) {
        const int error = errno;
        close(home_);
        throw std::system_error(error, std::generic_category(), "unshare(CLONE_NEWNET)");
    }
    try {
        Ip({"link", "set", "lo", "up"});
    } catch (...) {
        setns(home_, CLONE_NEWNET);
        close(home_);
        throw;
    }
}

NetLab::~NetLab() {
    // Destroying a jthread requests its stop and joins it, which closes the responder's socket.
    // This comes before the deletions because an open socket keeps its namespace alive after the
    // name is gone.
    responders_.clear();
    for (const std::string& name : hosts_) {
        // Destructors must not throw, so a failed deletion is reported as a test failure and the
        // remaining hosts are still deleted.
        try {
            Run({"ip", "netns", "del", name});
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
    if (setns(home_, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot return to the first network namespace: "
                      << std::generic_category().message(errno);
    }
    close(home_);
}

std::string NetLab::Unavailable() {
    if (geteuid() != 0) {
        return "these tests build network namespaces and need root";
    }
    // Root may still be refused namespaces, as in a container; the trial namespace goes away
    // with the thread that made it.
    int refusal = 0;
    // errno belongs to each thread, so it has to be read inside the one that called unshare.
    std::thread([&] { refusal = unshare(CLONE_NEWNET) == 0 ? 0 : errno; }).join();
    if (refusal != 0) {
        return "cannot create a network namespace: " + std::generic_category().message(refusal);
    }
    return {};
}

NetLab::Host NetLab::AddHost(std::string_view hostAddress, std::string_view viaAddress,
                             const Host* via) {
    CheckTestAddress(hostAddress);
    CheckTestAddress(viaAddress);
    RemoveHostsOfEndedProcesses();
    const std::string serial = std::to_string(++hostCount_);
    Host host{"zentrel-" + ProcessToken() + "-" + std::to_string(number_) + "-" + serial,
              "zh" + serial, "zv" + serial};
    Run({"ip", "netns", "add", host.name});
    hosts_.push_back(host.name);
    const auto inVia = [&](const std::vector<std::string>& args) {
        via != nullptr ? Ip(*via, args) : Ip(args);
    };
    inVia({"link", "add", "name", host.viaDevice, "type", "veth", "peer", "name", host.device,
           "netns", host.name});
    inVia({"addr", "add", std::string(viaAddress), "dev", host.viaDevice});
    inVia({"link", "set", host.viaDevice, "up"});
    Ip(host, {"addr", "add", std::string(hostAddress), "dev", host.device});
    Ip(host, {"link", "set", host.device, "up"});
    Ip(host, {"link", "set", "lo", "up"});
    return host;
}

void NetLab::Ip(const std::vector<std::string>& args) const {
    std::vector<std::string> command{"ip"};
    command.insert(command.end(), args.begin(), args.end());
    Run(command);
}

void NetLab::Ip(const Host& host, const std::vector<std::string>& args) const {
    std::vector<std::string> command{"ip", "-n", host.name};
    command.insert(command.end(), args.begin(), args.end());
    Run(command);
}

void NetLab::AllowPingSockets(bool allowed) const {
    // The two numbers are the lowest and highest group allowed; "1 0" is an empty range, so no
    // group qualifies.
    Sysctl("net.ipv4.ping_group_range", allowed ? "0 2147483647" : "1 0");
}

void NetLab::Sysctl(std::string_view key, std::string_view value) const {
    WriteSysctl(key, value);
}

void NetLab::Sysctl(const Host& host, std::string_view key, std::string_view value) const {
    InHost(host.name, [&] { WriteSysctl(key, value); });
}

std::uint64_t NetLab::Snmp(std::string_view group, std::string_view field) const {
    return ReadSnmp(group, field);
}

std::uint64_t NetLab::Snmp(const Host& host, std::string_view group, std::string_view field) const {
    std::uint64_t value = 0;
    InHost(host.name, [&] { value = ReadSnmp(group, field); });
    return value;
}

int NetLab::RawSocket(const Host& host) const {
    int raw = -1;
    InHost(host.name, [&] {
        raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (raw < 0) {
            ThrowErrno("raw socket in " + host.name);
        }
    });
    return raw;
}

void NetLab::AnswerLate(const Host& host, std::chrono::milliseconds delay) {
    // The socket is opened in the host's namespace before the requests can come.
    const int responder = RawSocket(host);
    responders_.emplace_back(
        [responder, delay](const std::stop_token& stop) { Respond(stop, responder, delay); });
}

void BuildRoutedNetwork(NetLab& lab) {
    const NetLab::Host router = lab.AddHost("192.0.2.2/24", "192.0.2.1/24");
    const NetLab::Host far = lab.AddHost("198.51.100.2/24", "198.51.100.1/24", &router);
    lab.Ip({"route", "add", "198.51.100.0/24", "via", "192.0.2.2"});
    lab.Ip(far, {"route", "add", "192.0.2.0/24", "via", "198.51.100.1"});
    lab.Sysctl(router, "net.ipv4.ip_forward", "1");
    // No ICMP type rate limited: the router's errors then skip both its own limit and the
    // budget for ICMP errors (icmp_msgs_per_sec, icmp_msgs_burst), which older kernels share
    // between every namespace of the host.
    lab.Sysctl(router, "net.ipv4.icmp_ratemask", "0");
    // One neighbour solicitation with 100 ms for its answer, so that "host unreachable"
    // comes long before the request's deadline.
    const std::string neighbour = "net.ipv4.neigh." + far.viaDevice + ".";
    lab.Sysctl(router, neighbour + "mcast_solicit", "1");
    lab.Sysctl(router, neighbour + "ucast_solicit", "0");
    lab.Sysctl(router, neighbour + "retrans_time_ms", "100");
}

NetRawDropped::NetRawDropped(Helper helper) : securebits_(prctl(PR_GET_SECUREBITS)) {
    if (securebits_ < 0) {
        ThrowErrno("PR_GET_SECUREBITS");
    }
    // SECBIT_NOROOT stops a program started by root from gaining capabilities just for being root.
    // The old bits are kept in securebits_ for the destructor.
    if (helper == Helper::Unprivileged && prctl(PR_SET_SECUREBITS, securebits_ | SECBIT_NOROOT)) {
        ThrowErrno("PR_SET_SECUREBITS");
    }
    SetNetRawEffective(false);
}

NetRawDropped::~NetRawDropped() {
    try {
        // Can be raised again because only the effective set lost it; the permitted set still
        // holds it. Like the constructor, this acts on the calling thread, so both must run on the
        // same one.
        SetNetRawEffective(true);
        if (prctl(PR_SET_SECUREBITS, securebits_) != 0) {
            ThrowErrno("PR_SET_SECUREBITS");
        }
    } catch (const std::exception& failure) {
        ADD_FAILURE() << "CAP_NET_RAW not restored: " << failure.what();
    }
}

void RequireNetLabs() {
    if (const std::string why = NetLab::Unavailable(); !why.empty()) {
        SkipOrFail(why);
    }
}

void NetLabTest::SetUp() {
    RequireNetLabs();
    // A skip or failure inside RequireNetLabs returns only from the function that raised it, so it
    // has to be checked here before a lab is built.
    if (!IsSkipped() && !HasFailure()) {
        lab_.emplace();
    }
}
