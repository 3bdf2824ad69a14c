#pragma once
// Permissions bind only an ordinary user, and CI runs the tests as root: work
// that must meet a refused permission runs in a child process as such a user.
#include <functional>
#include <string>

#include "support/Subprocess.h"

namespace testsupport {

// The user and group ("nobody") a child becomes when the test runs as root.
inline constexpr unsigned unprivilegedId = 65534;

// As root, hands `path` and everything below it to that user (links
// themselves, never their targets); otherwise does nothing.
void giveToUnprivilegedUser(const std::string& path);

// Runs `body` in a child process, as the unprivileged user when the test runs
// as root. Its return value and what it put in `out` come back as exitCode and
// output; gtest assertions inside `body` would be lost, so report through
// these. A child still running after `seconds` is killed: exitCode -1.
RunResult runUnprivileged(const std::function<int(std::string& out)>& body, int seconds = 120);

}  // namespace testsupport
