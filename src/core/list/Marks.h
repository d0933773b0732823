#pragma once

#include <cstdint>

// Result marks of a row: indexes into the window's image list.
enum Mark : std::int32_t {
    MarkNotProbed = 0,
    MarkNoReply = 8,
    MarkReplied = 10,
};
