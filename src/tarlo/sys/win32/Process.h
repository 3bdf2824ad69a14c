#pragma once
// The message-pumping wait. It runs the toolkit's event loop, so it is built
// apart from the rest of the library (which must build without widgets).
#include <cstdint>
#include <functional>
#include <string>

namespace tarlo::sys::win32::Process {

// Waits `ms` milliseconds while the event loop keeps dispatching: timers,
// clicks and menu commands are handled as they come, nested waits included.
// 3 ms or less only dispatches what is already queued. Once the application
// was asked to quit during a wait, every later wait returns at once.
// An error leaving a handler the wait dispatched shows the error dialog:
// Continue goes on waiting; Quit writes "Error: " and the error's text to
// standard output and ends the program with exit code 1 (through exit(), or
// after the last words while work of waitFor() still runs).
void sleep(std::uint32_t ms);

// Runs `work` on a thread of its own and waits for it the way sleep() waits:
// the event loop keeps dispatching (painting, timers, menu commands, nested
// waits) until the work has ended. What the work raises is raised here, on
// the caller's thread. The work must not touch widgets or anything else the
// user-interface thread owns. The worker thread has COM initialised, as the
// user-interface thread has. Without an event loop the work runs in place.
void waitFor(const std::function<void()>& work);

// What must still be done when the process ends without its destructors,
// because work of waitFor() is still running on its thread (saving what must
// not be lost): run by Quit in the error dialog and by endNow() past its
// grace, on the waiting thread, before the process ends.
void setLastWords(std::function<void()> lastWords);

// The program is ending now (the session's end signal): the application is
// asked to quit, so every wait returns at once and open dialogs' loops end.
// Work of waitFor() still running on its thread then gets `graceMs` to end;
// past that, the last words run and the process ends with exit code 0
// without waiting for the work.
void endNow(std::uint32_t graceMs = 5000);
bool isEnding();

enum class ErrorChoice { Continue, Quit };
using ErrorDialog = std::function<ErrorChoice(const std::string& errorText)>;

// The real dialog: "Error", the error's text, "&Continue" and "&Quit". A
// dialog dismissed without a choice (the program ending) continues.
ErrorChoice showErrorDialog(const std::string& errorText);
// Replaces the dialog the wait shows (tests decide without a user); an empty
// function puts the real dialog back. Gives the one it replaced.
ErrorDialog setErrorDialog(ErrorDialog dialog);

}  // namespace tarlo::sys::win32::Process
