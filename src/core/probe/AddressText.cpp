#include "core/probe/AddressText.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "core/Exceptions.h"

namespace {

// How a part may spell a number: the prefix it starts with, the radix of its digits, whether a
// sign may stand first, and the greatest magnitude it may hold (a negative decimal one more).
// Hexadecimal takes up to eight significant digits and reads them as a two's complement value,
// so $FFFFFFFF is -1. The first form whose prefix matches decides; decimal, with no prefix,
// comes last.
struct NumberForm {
    std::string_view prefix;
    std::uint32_t radix;
    bool signAllowed;
    std::uint64_t maxMagnitude;
};

constexpr std::array<NumberForm, 6> NumberForms{{
    {"0x", 16, false, 0xFFFFFFFF},
    {"0X", 16, false, 0xFFFFFFFF},
    {"$", 16, false, 0xFFFFFFFF},
    {"x", 16, false, 0xFFFFFFFF},
    {"X", 16, false, 0xFFFFFFFF},
    {"", 10, true, 0x7FFFFFFF},
}};

[[noreturn]] void ThrowNotAnInteger(std::string_view part) {
    std::string message;
    message.reserve(part.size() + 30);
    message.append("'").append(part).append("' is not a valid integer value");
    throw EConvertError(std::move(message));
}

std::uint32_t DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint32_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint32_t>(c - 'A' + 10);
    }
    return 16;  // no digit in any radix we read
}

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlankOrControl(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlankOrControl(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The signed 32-bit number a trimmed part spells; anything else throws, quoting the part.
std::int32_t NumberOf(std::string_view part) {
    const NumberForm* form = &NumberForms.back();
    for (const NumberForm& candidate : NumberForms) {
        if (part.starts_with(candidate.prefix)) {
            form = &candidate;
            break;
        }
    }
    std::string_view digits = part.substr(form->prefix.size());
    bool negative = false;
    if (form->signAllowed && !digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        ThrowNotAnInteger(part);
    }
    const std::uint64_t limit = form->maxMagnitude + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        const std::uint32_t digit = DigitValue(c);
        if (digit >= form->radix) {
            ThrowNotAnInteger(part);
        }
        // Checked on every digit, so the value never grows past 36 bits.
        magnitude = magnitude * form->radix + digit;
        if (magnitude > limit) {
            ThrowNotAnInteger(part);
        }
    }
    const auto bits = static_cast<std::uint32_t>(magnitude);
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

}  // namespace

std::uint32_t AddressTextToIP(std::string_view text) {
    // Every "." separates, whatever bytes precede it. The rule of double-byte code pages, where
    // a "." after a lead byte is the tail of a character, has no counterpart in the byte-string
    // locales of Linux, and lead bytes are all above 127: a text holding one fails in any case,
    // and the rule would only change which part its message quotes.
    std::array<unsigned char, 4> octets{};
    std::string_view rest = text;
    for (std::size_t k = 0; k < octets.size(); ++k) {
        std::string_view part = rest;
        if (k + 1 < octets.size()) {
            const std::size_t stop = rest.find('.');
            if (stop == std::string_view::npos) {
                ThrowNotAnInteger({});
            }
            part = rest.substr(0, stop);
            rest.remove_prefix(stop + 1);
        }
        octets[k] = static_cast<unsigned char>(NumberOf(Trim(part)));
    }
    std::uint32_t address;
    std::memcpy(&address, octets.data(), sizeof address);
    return address;
}
