#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Result marks of a row. A mark is the index of the image that shows it in the window's image
// list: the store keeps it as the row's image index.
enum Mark : std::int32_t {
    MarkNotProbed = 0,
    MarkNoReply = 8,
    MarkReplied = 10,
};

// All the program knows of a mark, read by everything that shows, says or counts marks. A new
// mark is a name above, a row here and its picture in the image list.
struct MarkKind {
    Mark mark;               // also its image
    std::string_view words;  // what a screen reader says for it
    bool probed;             // its row's request was sent: the row counts as done
    bool replied;            // a reply came
};

inline constexpr std::array<MarkKind, 3> MarkKinds = {{
    {MarkNotProbed, "Not probed", false, false},  // a yellow question mark
    {MarkNoReply, "No reply", true, false},       // a red cross
    {MarkReplied, "Replied", true, true},         // a green tick
}};

// The row of a mark; a value that is no mark reads as the first row, not probed.
constexpr const MarkKind& KindOf(std::int32_t mark) {
    for (const MarkKind& kind : MarkKinds) {
        if (kind.mark == mark) {
            return kind;
        }
    }
    return MarkKinds.front();
}
