#pragma once
// Errors across the event loop. Qt must never see an exception, so every
// listener runs inside guard(); an error leaving it goes to the innermost
// dispatcher: the message-pumping wait pushes one that shows the "Error"
// dialog, and outside any wait the main loop's default writes it to
// standard error and goes on.
#include <exception>
#include <functional>
#include <string>

namespace platform::toolkit {

using ErrorHandler = std::function<void(std::exception_ptr)>;

// Makes `handler` the innermost dispatcher for as long as the scope lives.
class DispatcherScope {
public:
    explicit DispatcherScope(ErrorHandler handler);
    ~DispatcherScope();
    DispatcherScope(const DispatcherScope&) = delete;
    DispatcherScope& operator=(const DispatcherScope&) = delete;
};

// Runs a handler; whatever it raises is handed to the innermost dispatcher.
void guard(const std::function<void()>& handler);
// Hands an error to the innermost dispatcher (standard error when none).
void reportError(std::exception_ptr error);
// The text of an error as the user sees it.
std::string errorText(std::exception_ptr error);

}  // namespace platform::toolkit
