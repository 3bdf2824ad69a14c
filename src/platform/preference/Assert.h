#pragma once
// The framework's assertion: a broken rule of its use, with a fixed message.
#include <stdexcept>
#include <string>

namespace platform::preference {

class AssertionFailedException : public std::logic_error {
public:
    explicit AssertionFailedException(const std::string& message) : std::logic_error(message) {}
};

inline void assertTrue(bool condition, const char* message) {
    if (!condition) throw AssertionFailedException(message);
}

}  // namespace platform::preference
