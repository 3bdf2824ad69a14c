/*
 * Keeps one process-wide stack of error handlers and routes exceptions to its top. DispatcherScope
 * pushes a handler when built and pops when destroyed, so scopes must end in reverse order of
 * creation. guard runs a function and passes anything it throws to reportError, which calls the
 * newest handler, or writes the error to standard error when the stack is empty or that handler
 * itself throws.
 */
#include "platform/toolkit/Guard.h"

#include <iostream>
#include <vector>

namespace platform::toolkit {

namespace {
std::vector<ErrorHandler>& dispatchers() {
    // A function-local static is built on first use, so it exists before any scope pushes onto it.
    static std::vector<ErrorHandler> stack;
    return stack;
}
}  // namespace

DispatcherScope::DispatcherScope(ErrorHandler handler) { dispatchers().push_back(std::move(handler)); }

// Pops whatever is on top, not this scope's own handler, which is why scopes must nest.
DispatcherScope::~DispatcherScope() { dispatchers().pop_back(); }

std::string errorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
    // A null exception_ptr gives an empty string.
    return {};
}

void reportError(std::exception_ptr error) {
    auto& stack = dispatchers();
    if (!stack.empty()) {
        // Copy: the handler may open a nested loop that pushes and pops.
        ErrorHandler innermost = stack.back();
        try {
            innermost(error);
            return;
        } catch (...) {
            // The handler's own error replaces the original and goes to standard error; outer
            // handlers are not tried.
            error = std::current_exception();
        }
    }
    std::cerr << errorText(error) << std::endl;
}

void guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        reportError(std::current_exception());
    }
}

}  // namespace platform::toolkit
