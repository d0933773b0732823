#pragma once

#include <cstdint>
#include <memory>

#include "core/echo/Icmp.h"

// One ping run's echo handle: opened once, used for every row, closed with the run. Each reply
// counts only for its own request, as Icmp.h says: every kind of session takes its identifier
// and sequence numbers from EchoIds. A raw socket of the session's own gets
// AttachRawEchoFilters for its one identifier; the helper's raw socket gets the filter of the
// wire numbers of its parent's outstanding requests (EchoFilter.h), and a ping socket needs
// none, the kernel passing it only its own.
class EchoSession {
public:
    virtual ~EchoSession() = default;
    // The arguments and result of IcmpSendEcho, less the handle.
    virtual std::uint32_t SendEcho(std::uint32_t destination, const void* requestData,
                                   std::uint16_t requestSize, const IpOptionInformation* options,
                                   void* replyBuffer, std::uint32_t replySize,
                                   std::uint32_t timeoutMs) = 0;
};

// Opens echo sessions. Shared by the window and its workers; Open may be called from any
// thread at once.
class EchoService {
public:
    virtual ~EchoService() = default;
    // Throws EIcmpUnavailable when no session can be opened.
    virtual std::unique_ptr<EchoSession> Open() const = 0;
};

// The service of Icmp.h.
class IcmpEchoService : public EchoService {
public:
    std::unique_ptr<EchoSession> Open() const override;
};
