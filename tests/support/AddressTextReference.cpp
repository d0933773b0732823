/*
 * Works out what an address text should convert to and compares that with AddressTextToIP.
 * ReferenceAddressText cuts the text at its first three stops, trims each part, reads it as a
 * number and keeps the low octet; the first part that is no number ends it with a message.
 * DisagreementOn runs both conversions on one text and words the difference, and
 * DisagreementWithReference does so for the text with and without a line end.
 */
#include "support/AddressTextReference.h"

#include "support/Printable.h"

#include <cstring>

#include "core/Exceptions.h"
#include "core/probe/AddressText.h"

namespace {

// The position of the first "." in x, counted from 1, or 0 when x holds none. Linux has no
// double-byte code pages, so every "." counts.
long StopPosition(const std::string& x) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] == '.') {
            return static_cast<long>(i) + 1;
        }
    }
    return 0;
}

// x[i, n]: at most n bytes of x from position i on, positions counted from 1.
std::string Substring(const std::string& x, long i, long n) {
    if (i < 1) {
        i = 1;
    }
    if (x.empty() || i > static_cast<long>(x.size()) || n <= 0) {
        return "";
    }
    std::string result;
    // The second bound clips at the end of x, so n may be larger than what is left:
    // Substring("1.2", 3, 9) gives "2".
    for (long k = i; k < i + n && k <= static_cast<long>(x.size()); ++k) {
        result += x[static_cast<std::size_t>(k - 1)];
    }
    return result;
}

bool IsTrimmed(char c) {
    // Without the cast, bytes from 128 on would be negative where char is signed, and would be
    // trimmed like blanks.
    return static_cast<unsigned char>(c) <= 32;
}

// A text of nothing but trimmed bytes gives an empty string, because last stops at first; NumberOf
// then refuses it.
std::string Trim(const std::string& x) {
    std::size_t first = 0;
    while (first < x.size() && IsTrimmed(x[first])) {
        ++first;
    }
    std::size_t last = x.size();
    while (last > first && IsTrimmed(x[last - 1])) {
        --last;
    }
    return x.substr(first, last - first);
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    if (IsDecimalDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // Holds only for 'A' to 'F': the caller has already passed every character through IsHexDigit.
    return c - 'A' + 10;
}

bool StartsWith(const std::string& x, const std::string& prefix) {
    return x.size() >= prefix.size() && x.compare(0, prefix.size(), prefix) == 0;
}

// "000" becomes empty, which the callers' loops read as 0. They must therefore refuse a text
// without digits before calling this.
std::string WithoutLeadingZeros(const std::string& digits) {
    std::size_t first = 0;
    while (first < digits.size() && digits[first] == '0') {
        ++first;
    }
    return digits.substr(first);
}

// A prefix and then one or more hexadecimal digits, at most eight of them significant; an
// eight-digit value from 8 on is a negative 32-bit number.
std::optional<long long> Hexadecimal(const std::string& digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    for (char c : digits) {
        if (!IsHexDigit(c)) {
            return std::nullopt;
        }
    }
    // Zeros go before the length is checked, so "0000000001" is 1 while nine significant digits
    // fail. The limit also keeps the sum below well within long long.
    const std::string significant = WithoutLeadingZeros(digits);
    if (significant.size() > 8) {
        return std::nullopt;
    }
    long long value = 0;
    for (char c : significant) {
        value = value * 16 + HexValue(c);
    }
    // FFFFFFFF is 4294967295 and becomes -1; 80000000 becomes -2147483648; 7FFFFFFF stays
    // positive.
    if (value >= 0x80000000LL) {
        value -= 0x100000000LL;
    }
    return value;
}

// An optional single sign directly followed by one or more decimal digits, in the signed 32-bit
// range.
std::optional<long long> Decimal(const std::string& x) {
    bool negative = false;
    std::string digits = x;
    // Only one sign is taken off: "+-5" leaves "-5", whose '-' then fails the digit check, and a
    // lone "+" leaves nothing and fails too.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits = digits.substr(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (char c : digits) {
        if (!IsDecimalDigit(c)) {
            return std::nullopt;
        }
    }
    const std::string significant = WithoutLeadingZeros(digits);
    // Ten digits reach at most 9999999999, which long long holds, so the exact range can be
    // checked after the sum.
    if (significant.size() > 10) {
        return std::nullopt;
    }
    long long value = 0;
    for (char c : significant) {
        value = value * 10 + (c - '0');
    }
    if (negative) {
        value = -value;
    }
    // Checked with the sign applied, since the range is lopsided: -2147483648 passes and
    // 2147483648 fails.
    if (value < -2147483648LL || value > 2147483647LL) {
        return std::nullopt;
    }
    return value;
}

// A prefix commits the text to hexadecimal, so "0x" alone fails instead of being tried as decimal.
// A sign ahead of a prefix, as in "-$5", goes to Decimal and fails at the '$'.
std::optional<long long> NumberOf(const std::string& x) {
    for (const char* prefix : {"0x", "0X", "$", "x", "X"}) {
        if (StartsWith(x, prefix)) {
            return Hexadecimal(x.substr(std::strlen(prefix)));
        }
    }
    return Decimal(x);
}

std::uint8_t LowOctet(long long number) {
    // The remainder keeps the sign of number, hence the added 256: -1 gives -1, then 255. The
    // outer remainder brings -256 from 256 back to 0, and 300 gives 44.
    return static_cast<std::uint8_t>(((number % 256) + 256) % 256);
}

std::string Described(const std::optional<std::array<std::uint8_t, 4>>& octets,
                      const std::string& message) {
    if (!octets) {
        return std::string("EConvertError \"").append(Printable(message)).append("\"");
    }
    std::string described = "octets";
    for (std::size_t k = 0; k < octets->size(); ++k) {
        described.append(k == 0 ? " " : ".").append(std::to_string((*octets)[k]));
    }
    return described;
}

std::string DisagreementOn(std::string_view text) {
    const ReferenceOutcome expected = ReferenceAddressText(text);
    std::optional<std::array<std::uint8_t, 4>> octets;
    std::string message;
    try {
        // When this throws, octets stays empty, which is how a failure is told from a result.
        // Exceptions other than EConvertError pass through to the caller.
        const std::uint32_t address = AddressTextToIP(text);
        octets.emplace();
        // Copies the address in memory order, so the first octet is the byte at the lowest address
        // on a machine of either byte order.
        std::memcpy(octets->data(), &address, sizeof address);
    } catch (const EConvertError& failure) {
        message = failure.Message();
    }
    if (octets == expected.octets && message == expected.message) {
        return {};
    }
    std::string disagreement(1, '"');
    disagreement.append(Printable(text))
        .append("\": AddressTextToIP gives ")
        .append(Described(octets, message))
        .append(", the reference ")
        .append(Described(expected.octets, expected.message));
    return disagreement;
}

}  // namespace

ReferenceOutcome ReferenceAddressText(std::string_view text) {
    const std::string t(text);
    const long length = static_cast<long>(t.size());
    std::array<std::string, 4> parts;
    const long s1 = StopPosition(t);
    parts[0] = Substring(t, 1, s1 - 1);
    const long s2 = StopPosition(Substring(t, s1 + 1, length));
    parts[1] = Substring(t, s1 + 1, s2 - 1);
    const long s3 = StopPosition(Substring(t, s1 + s2 + 1, length));
    parts[2] = Substring(t, s1 + s2 + 1, s3 - 1);
    parts[3] = Substring(t, s1 + s2 + s3 + 1, length - s1 - s2 - s3);

    // Finding the stops ahead of reading the parts changes nothing: neither reads nor changes
    // anything else, and the first part that is no number decides the outcome.
    ReferenceOutcome outcome;
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string trimmed = Trim(parts[k]);
        const std::optional<long long> number = NumberOf(trimmed);
        if (!number) {
            outcome.message = "'" + trimmed + "' is not a valid integer value";
            return outcome;
        }
        octets[k] = LowOctet(*number);
    }
    outcome.octets = octets;
    return outcome;
}

std::string DisagreementWithReference(std::string_view text) {
    std::string disagreement = DisagreementOn(text);
    if (disagreement.empty()) {
        // CR and LF are 13 and 10, so Trim drops them from the end of the last part. This second
        // run happens only when the bare text agreed.
        disagreement = DisagreementOn(std::string(text) + "\r\n");
    }
    return disagreement;
}
