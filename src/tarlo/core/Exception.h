#pragma once
// tarlo: the program maker's support library. Errors are raised as the
// classes below; wrappers of COM and shell calls report through their results
// and keep the last result code instead (only constructors raise).
#include <cstdint>
#include <exception>
#include <string>

namespace tarlo::core {

// The root of every error the library raises: a message and, optionally, the
// error that caused it.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, std::exception_ptr next = nullptr);
    const char* what() const noexcept override;
    virtual std::string toString() const;
    const std::string& message() const { return message_; }
    std::exception_ptr next() const { return next_; }

private:
    std::string message_;
    std::exception_ptr next_;
};

// The message-only classes; each takes a message (and optionally a cause).
#define TARLO_EXCEPTION(Name, Base)      \
    class Name : public Base {           \
    public:                              \
        using Base::Base;                \
    }

TARLO_EXCEPTION(TextException, Exception);
TARLO_EXCEPTION(IllegalArgumentException, Exception);
TARLO_EXCEPTION(RegistryException, Exception);
TARLO_EXCEPTION(FormatException, TextException);
TARLO_EXCEPTION(NotImplementedException, TextException);
TARLO_EXCEPTION(UnauthorizedAccessException, TextException);
TARLO_EXCEPTION(NullReferenceException, TextException);
TARLO_EXCEPTION(ArgumentOutOfRangeException, IllegalArgumentException);
TARLO_EXCEPTION(ArgumentNullException, IllegalArgumentException);

class InvalidOperationException : public TextException {
public:
    using TextException::TextException;
    InvalidOperationException() : TextException(std::string()) {}
};

// A failed COM call; the code stays 0 when only a message is given.
class COMException : public Exception {
public:
    explicit COMException(std::string message, std::int32_t errorCode = 0);
    virtual std::int32_t errorCode() const;

private:
    std::int32_t errorCode_;
};

TARLO_EXCEPTION(IEException, COMException);
TARLO_EXCEPTION(MailException, COMException);
TARLO_EXCEPTION(InvalidCastException, COMException);

#undef TARLO_EXCEPTION

}  // namespace tarlo::core
