#pragma once

#include <cstdint>
#include <string_view>

// Turns a row's text ("a.b.c.d", each part a decimal or hexadecimal whole number, blanks and
// control bytes around a part ignored) into an IPv4 address: octet 1 in the first byte in
// memory, which is network byte order. Host names are never looked up.
// Throws EConvertError "'<part>' is not a valid integer value" for the first part that is no
// number.
std::uint32_t AddressTextToIP(std::string_view text);
