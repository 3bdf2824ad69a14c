#pragma once
// Starts a helper program (a test server, an interop tool) and talks to it.
#include <string>
#include <vector>
#include <sys/types.h>

namespace testsupport {

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs a command to its end, without a shell.
RunResult run(const std::vector<std::string>& argv);

// A server started from scripts/ that prints one line "PORT <n>" once it
// listens; it is stopped when this object goes away.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& argv, int startupSeconds = 60);  // generous: a busy machine
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    // Lines the server printed after its "PORT" line, read so far.
    std::string output();
    // Reads on until the output holds `text` or `seconds` pass; gives the
    // output read so far either way.
    std::string waitForOutput(const std::string& text, int seconds = 60);

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int port_ = 0;
    std::string buffered_;
};

std::string sourcePath(const std::string& relative);  // a path under the source tree

}  // namespace testsupport
