/*
 * Runs test work in a forked child that alone carries a resource limit, and returns the work's
 * result text through a pipe. Each public function passes inLimitedChild a lambda that sets one
 * limit and the work to run. The child writes the work's text, or why it could not run, to the
 * pipe and exits. The parent reads until end of file or a five-minute deadline, then reaps the
 * child and appends notes about a timeout or an abnormal end.
 */
#include "support/MemoryLimit.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::uint64_t addressSpace() {
    std::uint64_t pages = 0;
    // The first field of statm is the total program size in pages; a failed read leaves 0.
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

namespace {

// Runs `work` in a forked child after `limit` (which tells whether it took);
// gives back what work returns, as the functions below say.
std::string inLimitedChild(const std::function<bool()>& limit, const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (!limit()) {
            result = "no limit";
        } else {
            try {
                result = work();
            } catch (const std::exception& e) {
                result = std::string("error: ") + e.what();
            }
        }
        // Partial writes are resumed; a failed write drops the rest, because the child exits
        // either way.
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A poll that times out or fails ends the wait and kills the child; waitpid below still
        // reaps it.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            text += " (child timed out)";
            break;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // End of file: the child has closed its end by exiting.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child only ever ends with _exit(0), so any other status means it crashed or was killed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (child died, status " + std::to_string(status) + ")";
    return text;
}

}  // namespace

std::string underMemoryLimit(std::uint64_t extra, const std::function<std::string()>& work) {
    return inLimitedChild(
        [extra] {
            ::mallopt(M_ARENA_MAX, 1);  // threads must not reserve arenas of their own
            // The limit is counted from the child's size just after fork, so `extra` is the growth
            // allowed on top of it.
            const rlim_t limit = addressSpace() + extra;
            const rlimit lim{limit, limit};
            return ::setrlimit(RLIMIT_AS, &lim) == 0;
        },
        work);
}

std::string underFileSizeLimit(std::uint64_t bytes, const std::function<std::string()>& work) {
    return inLimitedChild(
        [bytes] {
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
            const rlimit lim{bytes, bytes};
            return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
        },
        work);
}

}  // namespace testsupport
