/*
 * Holds each error's message and optional cause, with what() and toString() both giving the
 * message, and gives COMException a stored error code.
 */
#include "tarlo/core/Exception.h"

namespace tarlo::core {

Exception::Exception(std::string message, std::exception_ptr next)
    : message_(std::move(message)), next_(std::move(next)) {}

const char* Exception::what() const noexcept { return message_.c_str(); }

std::string Exception::toString() const { return message_; }

COMException::COMException(std::string message, std::int32_t errorCode)
    : Exception(std::move(message)), errorCode_(errorCode) {}

std::int32_t COMException::errorCode() const { return errorCode_; }

}  // namespace tarlo::core
