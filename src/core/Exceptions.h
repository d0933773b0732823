#pragma once

#include <exception>
#include <string>
#include <string_view>

// The one family of failures. The message is the text the user reads; the class name is
// what the last-resort report of a worker failure names.
class Exception : public std::exception {
public:
    explicit Exception(std::string message);

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }
    virtual std::string_view ClassName() const { return "Exception"; }
    // Where the failure was raised, for the worker failure report.
    const void* Address() const { return address_; }

private:
    std::string message_;
    const void* address_;
};

// A text that is no valid number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "EConvertError"; }
};

// The silent failure: the failure display drops it without a word.
class EAbort : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "EAbort"; }
};

// The machine gives this process no way to send echo requests.
class EIcmpUnavailable : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "EIcmpUnavailable"; }
};
