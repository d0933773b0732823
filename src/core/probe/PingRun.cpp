/*
 * Probes rows strictly one after another, each read, converted, echoed and marked before the next
 * count test, with one session and one reply buffer shared by all.
 */
#include "core/probe/PingRun.h"

#include <array>
#include <cstddef>

#include "core/echo/EchoService.h"
#include "core/probe/AddressText.h"

void RunPings(AddressStore::WorkerView rows, const EchoService& echo,
              const std::function<bool()>& stopRequested) {
    // Opened before the first count test, so a failure to open throws even when there are no rows.
    const auto session = echo.Open();
    std::array<std::byte, ReplyBufferSize> reply{};
    for (std::int32_t i = 0; i < rows.RowCount() && !stopRequested(); ++i) {
        const auto text = rows.RowProbeText(i);
        if (!text) {
            return;  // cleared between the count test and the read
        }
        const std::uint32_t destination = AddressTextToIP(*text);
        const std::uint32_t replies = session->SendEcho(destination, nullptr, 0, nullptr,
                                                        reply.data(), reply.size(), EchoTimeoutMs);
        // Only the count decides: 0 gives MarkNoReply, and the bytes in reply are never read here.
        rows.MarkProbedRow(i, replies != 0 ? MarkReplied : MarkNoReply);
    }
}
