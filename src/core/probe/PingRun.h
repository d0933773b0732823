#pragma once

#include <cstdint>
#include <functional>

#include "core/echo/EchoConstants.h"
#include "core/list/AddressStore.h"

class EchoService;

inline constexpr std::uint32_t ReplyBufferSize = 36;

// One ping run, on the calling thread, over the rows as the worker view shows them: for each
// row from the first, while the row count allows and stopRequested() says no, reads the row,
// converts it and sends one echo request, then marks the row replied or not replied. Rows appended
// meanwhile are reached; a clear ends the run at its next count test. Throws EConvertError at the
// first row that is no address, leaving it and the rows after it as they were; throws
// EIcmpUnavailable when no echo session can be opened.
void RunPings(AddressStore::WorkerView rows, const EchoService& echo,
              const std::function<bool()>& stopRequested);
