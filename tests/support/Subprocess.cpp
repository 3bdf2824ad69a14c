/*
 * Starts helper programs with their standard output and standard error joined into one pipe. run
 * reads that pipe to end of file and then reaps the program. ServerProcess reads it until a "PORT
 * <n>" line appears and keeps the descriptor open so later output can be read. Its destructor
 * stops and reaps the server.
 */
#include "support/Subprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {
pid_t spawnWithPipe(const std::vector<std::string>& argv, int& readFd) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the program; only the dup2 copies on descriptors 1 and
    // 2 survive exec.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0], so a bare program name works; rc is an errno value,
    // not -1.
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed, or reading would never see end of file after the
    // program exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    readFd = fds[0];
    return pid;
}
}  // namespace

RunResult run(const std::vector<std::string>& argv) {
    int fd = -1;
    pid_t pid = spawnWithPipe(argv, fd);
    RunResult r;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) { r.output.append(buf, static_cast<std::size_t>(n)); continue; }
        // A read interrupted by a signal is retried; end of file or any other error ends the read.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A program killed by a signal gets 128 plus the signal number, as a shell reports it, e.g.
    // SIGKILL gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, int startupSeconds) {
    pid_ = spawnWithPipe(argv, outFd_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(startupSeconds);
    // Reads until the port is known, the deadline passes, or the program closes its output.
    while (port_ == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{outFd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[1024];
        ssize_t n = read(outFd_, buf, sizeof buf);
        if (n <= 0) break;
        buffered_.append(buf, static_cast<std::size_t>(n));
        auto pos = buffered_.find("PORT ");
        // A "PORT " whose line has not ended yet is left in the buffer until more input arrives.
        auto eol = pos == std::string::npos ? pos : buffered_.find('\n', pos);
        if (eol != std::string::npos) {
            // Only the text between "PORT " and the newline is parsed, e.g. "PORT 8080\n" gives
            // 8080; everything up to that newline is then dropped, so output() starts after it.
            port_ = std::stoi(buffered_.substr(pos + 5, eol - pos - 5));
            buffered_.erase(0, eol + 1);
        }
    }
    if (port_ == 0) {
        std::string seen = buffered_;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(outFd_);
        throw std::runtime_error("server did not start: " + argv.back() + "\n" + seen);
    }
    // From here on reads never block, so output() gathers only what is already waiting.
    fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
}

std::string ServerProcess::output() {
    char buf[4096];
    for (;;) {
        ssize_t n = read(outFd_, buf, sizeof buf);
        // A non-blocking read with nothing waiting fails with EAGAIN and stops the loop, as end of
        // file does.
        if (n <= 0) break;
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
    return buffered_;
}

std::string ServerProcess::waitForOutput(const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output().find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{outFd_, POLLIN, 0};
        // Data is ready, or poll reports only a hang-up or error: the latter means the server
        // closed its output and no more can come.
        if (poll(&p, 1, static_cast<int>(left.count())) > 0 && !(p.revents & POLLIN)) break;  // closed
    }
    return buffered_;
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Up to 50 checks 20 ms apart give the server about one second to end after SIGTERM before
        // it is killed.
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) { pid_ = -1; break; }
            usleep(20000);
        }
        if (pid_ > 0) { kill(pid_, SIGKILL); waitpid(pid_, nullptr, 0); }
    }
    if (outFd_ >= 0) close(outFd_);
}

std::string sourcePath(const std::string& relative) {
    return std::string(PELMORA_SOURCE_DIR) + "/" + relative;
}

}  // namespace testsupport
