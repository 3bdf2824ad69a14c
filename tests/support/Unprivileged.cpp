/*
 * Hands files to a fixed unprivileged user and runs test code in a forked child as that user, so
 * permission checks that root would pass apply. The child runs the body, writes its text to a
 * pipe, and exits with the body's code. The parent collects that text until the child closes the
 * pipe or a deadline passes, then reaps it.
 */
#include "support/Unprivileged.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

void giveToUnprivilegedUser(const std::string& path) {
    if (geteuid() != 0) return;
    auto give = [](const std::filesystem::path& p) {
        // lchown changes a link itself, never its target; the first failure throws.
        if (lchown(p.c_str(), unprivilegedId, unprivilegedId) != 0)
            throw std::runtime_error("cannot hand over " + p.string());
    };
    give(path);
    // symlink_status keeps a link to a directory from being walked; the iterator does not follow
    // directory links either.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) give(entry.path());
}

RunResult runUnprivileged(const std::function<int(std::string& out)>& body, int seconds) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        int code = 125;
        std::string out;
        // Without root there is nothing to drop. Otherwise supplementary groups go first, then the
        // group, then the user, because after setuid the process may no longer change its groups.
        if (geteuid() != 0 ||
            (setgroups(0, nullptr) == 0 && setgid(unprivilegedId) == 0 && setuid(unprivilegedId) == 0)) {
            try {
                code = body(out);
            } catch (const std::exception& e) {
                out += std::string("uncaught: ") + e.what();
                // 124 marks a body that threw and 125 one that could not run, so both differ from
                // the body's own codes.
                code = 124;
            }
        } else {
            out = "cannot become the unprivileged user";
        }
        // The text is written only after the body returns; partial writes are resumed, and a
        // failed write drops the rest.
        for (std::size_t at = 0; at < out.size();) {
            ssize_t n = write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        _exit(code);
    }
    close(fds[1]);

    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // An interrupted or timed-out poll loops back to the deadline check.
        if (ready <= 0) continue;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            r.output.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Read end of file or a read error ends the collection.
        break;  // the child closed its end: it is ending
    }
    close(fds[0]);
    // The child is killed only after its time is up, and waitpid still reaps it.
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (timedOut) {
        r.exitCode = -1;
        r.output += "\n[the child did not end within " + std::to_string(seconds) + " s]";
    } else {
        // A signal ending gives 128 plus its number, e.g. 137 for SIGKILL.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return r;
}

}  // namespace testsupport
