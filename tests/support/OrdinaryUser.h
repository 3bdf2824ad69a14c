#pragma once
// Runs a piece of a test in a child process as an ordinary user, for cases
// root would hide (a file root can read whatever its mode). The tests run as
// root on CI: the child then takes the user and group "nobody" (65534).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

struct OrdinaryUserRun {
    bool ran = false;        // false: privileges could not be dropped (see reason)
    std::string reason;
    int exitCode = -1;       // the child's exit code, -1 when it did not exit
    int signal = 0;          // the signal that ended it, if any
    std::string output;      // what it wrote to standard output
};

constexpr uid_t ordinaryUid = 65534;
constexpr gid_t ordinaryGid = 65534;

// The user id files must belong to for the child to own them.
inline uid_t ordinaryUserId() { return ::geteuid() == 0 ? ordinaryUid : ::geteuid(); }
inline gid_t ordinaryGroupId() { return ::geteuid() == 0 ? ordinaryGid : ::getegid(); }

// In a child process: becomes the ordinary user when running as root.
// False when that cannot be done (or root's rights would remain).
inline bool dropToOrdinaryUser() {
    if (::geteuid() != 0) return true;
    if (::setgroups(0, nullptr) != 0 || ::setgid(ordinaryGid) != 0 || ::setuid(ordinaryUid) != 0) return false;
    return ::setuid(0) != 0;
}

// Hands a tree to the user the child runs as, and lets it reach the tree's
// root from outside (the temporary folders are made owner-only).
inline bool giveToOrdinaryUser(const std::string& root) {
    if (::chmod(root.c_str(), 0755) != 0) return false;
    std::error_code ec;
    bool ok = ::lchown(root.c_str(), ordinaryUserId(), ordinaryGroupId()) == 0;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ok = ::lchown(it->path().c_str(), ordinaryUserId(), ordinaryGroupId()) == 0 && ok;
    return ok && !ec;
}

// body runs in the child; its result is the exit code (it may also call
// std::exit itself, so that static destructors run). Standard output of the
// child is collected. A child that outlives the deadline is killed.
inline OrdinaryUserRun runAsOrdinaryUser(const std::function<int()>& body, int deadlineSeconds = 120) {
    OrdinaryUserRun result;
    int out[2];
    if (::pipe(out) != 0) {
        result.reason = "no pipe";
        return result;
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        result.reason = "fork failed";
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    if (pid == 0) {
        ::close(out[0]);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[1]);
        if (!dropToOrdinaryUser()) _exit(125);
        int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    ::close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) continue;
        if (ready == 0) continue;
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) {
        result.reason = "privileges cannot be dropped to user " + std::to_string(ordinaryUid) + " here";
        return result;
    }
    result.ran = true;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace testsupport
