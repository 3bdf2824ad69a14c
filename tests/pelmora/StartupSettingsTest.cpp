// The program itself with a settings file it cannot read: it says so, runs,
// and at its end leaves the file as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/OrdinaryUser.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads what is there on fd into out, waiting at most until deadline;
// false at the end of the output.
bool readSome(int fd, std::string& out, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return true;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

TEST(StartupSettings, UnreadableSettingsFileIsReportedAndKeptWhenTheProgramEnds) {
    testsupport::TempDir home;
    const std::string folder = home / "config/Quenlow/Pelmora";
    const std::string file = folder + "/Pelmora.config";
    const std::string full = "emailTo=me@example.org\ngmailUsername=me\nsourceDirectories=/home/me/docs\n"
                             "record/docs/=638700000000000000\n";
    testsupport::writeFile(file, full);
    ::mkdir((home / "data").c_str(), 0700);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(home.str()));

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // Root reads a file whatever its mode: run as an ordinary user.
        if (!testsupport::dropToOrdinaryUser()) _exit(125);
        ::setenv("HOME", home.str().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "data").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Asks for a change the save at exit would write ("backupDaily").
        ::execl(PELMORA_PROGRAM, PELMORA_PROGRAM, "--backup=7", static_cast<char*>(nullptr));
        _exit(126);
    }
    ::close(out[1]);

    std::string output;
    const auto deadline = Clock::now() + 120s;
    bool open = true;
    while (open && output.find("could not be read") == std::string::npos && Clock::now() < deadline)
        open = readSome(out[0], output, deadline);
    // The session ends; asked again in case the first came before the window.
    int status = 0;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        ::kill(pid, SIGTERM);
        const auto next = std::min(deadline, Clock::now() + 2s);
        while (!ended && Clock::now() < next) {
            if (open) open = readSome(out[0], output, std::min(next, Clock::now() + 100ms));
            else std::this_thread::sleep_for(20ms);
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
        }
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    while (open) open = readSome(out[0], output, Clock::now() + 10s);
    ::close(out[0]);

    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "privileges cannot be dropped here";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126) GTEST_SKIP() << "an ordinary user cannot run " PELMORA_PROGRAM;
    ASSERT_TRUE(ended) << "the program did not end\n" << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    EXPECT_NE(output.find(file + " could not be read (Permission denied)"), std::string::npos) << output;
    EXPECT_NE(output.find("The settings were not saved: "), std::string::npos) << output;
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(testsupport::readFile(file), full);
}

}  // namespace
