/*
 * Opens an ICMP echo handle and wraps it in a session that owns it, so destroying the session
 * closes the handle. Open turns a failed open into an exception that carries the system's reason
 * and two ways to grant access. Sends pass straight to IcmpSendEcho, where a request without a
 * reply gives 0.
 */
#include "core/echo/EchoService.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "core/Exceptions.h"
#include "core/echo/EchoHelperLink.h"

namespace {

struct HandleCloser {
    // unique_ptr calls this for non-null handles only, so a failed open closes nothing.
    void operator()(IcmpHandle handle) const { IcmpCloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<IcmpHandleState, HandleCloser>;

class IcmpEchoSession : public EchoSession {
public:
    explicit IcmpEchoSession(OwnedHandle handle) : handle_(std::move(handle)) {}

    std::uint32_t SendEcho(std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const IpOptionInformation* options,
                           void* replyBuffer, std::uint32_t replySize,
                           std::uint32_t timeoutMs) override {
        return IcmpSendEcho(handle_.get(), destination, requestData, requestSize, options,
                            replyBuffer, replySize, timeoutMs);
    }

private:
    OwnedHandle handle_;
};

}  // namespace

std::unique_ptr<EchoSession> IcmpEchoService::Open() const {
    OwnedHandle handle(IcmpCreateFile());
    if (!handle) {
        // Copied first, because building the message allocates and may change errno.
        const int error = errno;
        throw EIcmpUnavailable(
            "Unable to send ping requests (" + std::generic_category().message(error) +
            "). Allow ping sockets for your group with the sysctl net.ipv4.ping_group_range, "
            "or give its echo helper " +
            EchoHelperLink::HelperPath() + " the cap_net_raw capability");
    }
    return std::make_unique<IcmpEchoSession>(std::move(handle));
}
