#pragma once

#include <cstdint>
#include <optional>

// The identifiers and sequence numbers of this process's echo requests, shared by every kind
// of echo session, so that the bounds below hold across all of them.
//
// Both start at a random point, drawn from getrandom for the first handle, and carry on from
// there: each new handle takes the next identifier, each request the next sequence number,
// whichever handle sends it. So, within a process:
// - no two handles opened fewer than 65,536 handles apart share an identifier;
// - no two requests sent fewer than 65,536 requests apart share a sequence number;
// and an (identifier, sequence) pair comes round again only after both bounds. Another process
// starts at an unrelated point, so its requests meet ours only by chance: the same identifier,
// a sequence number still waited on, and the same destination at once.
//
// A child made by fork() without exec carries on from its parent's numbers.
//
// Threading contract: any thread may call any of these at once.
class EchoIds {
public:
    // The numbers of a new handle; nullopt with errno set when the random start, drawn by the
    // first call to succeed, cannot be drawn.
    static std::optional<EchoIds> ForNewHandle();

    std::uint16_t Identifier() const { return identifier_; }
    // The sequence number of the handle's next request, taken from the process's count.
    std::uint16_t NextSequence();

private:
    explicit EchoIds(std::uint16_t identifier) : identifier_(identifier) {}

    std::uint16_t identifier_;
};
