/*
 * Probes the listed rows in order through one echo session, one request at a time, and marks each
 * row by whether a reply came before it goes on to the next.
 */
#include "core/PingRun.h"

#include <array>
#include <cstddef>

#include "core/AddressStore.h"
#include "core/AddressText.h"
#include "core/EchoService.h"

void RunPings(AddressStore& list, const EchoService& echo,
              const std::function<bool()>& stopRequested) {
    const auto session = echo.Open();
    std::array<std::byte, ReplyBufferSize> reply{};
    // The count is read again before each row, and a stop request takes effect between rows.
    for (std::int32_t i = 0; i < list.RowCount() && !stopRequested(); ++i) {
        const auto row = list.RowProbeText(i);
        if (!row) {
            return;  // cleared between the count test and the read
        }
        const std::uint32_t destination = AddressTextToIP(row->text);
        const std::uint32_t replies = session->SendEcho(destination, nullptr, 0, nullptr,
                                                        reply.data(), reply.size(), EchoTimeoutMs);
        list.SetRowMark(row->ref, replies != 0 ? MarkReplied : MarkNoReply);
    }
}
