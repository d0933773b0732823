#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A second, plain reading of the address text rules, written apart from core/probe/AddressText.cpp
// and sharing nothing with it: the steps with positions counted from 1, substrings and stop
// positions as the rules define them, and the number syntax checked form by form. Slow and
// meant to be plainly right; the fuzz target and the reference test hold the real conversion
// to it.
struct ReferenceOutcome {
    std::optional<std::array<std::uint8_t, 4>> octets;  // empty when the text fails
    std::string message;                                // the failure's message
};

ReferenceOutcome ReferenceAddressText(std::string_view text);

// Empty when AddressTextToIP agrees with the reference on text, both on the text as given and
// with CR LF after it: the same octets, or EConvertError with the same message. Otherwise what
// differed, for a person to read.
std::string DisagreementWithReference(std::string_view text);
