#include "platform/session/SingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using platform::session::SingleInstance;
using Role = SingleInstance::Role;
using Words = std::vector<std::string>;

// A busy machine's delay stays well inside this; only a copy that never
// answers runs into it.
constexpr auto patience = 20s;

// Takes hand-overs until one arrives or the patience runs out.
std::optional<Words> receiveOne(SingleInstance& first) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto words = first.receive()) return words;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(SingleInstance, ALaterCopyHandsItsCommandLineToTheFirst) {
    testsupport::TempDir settings;
    SingleInstance first(settings.str(), {"pelmora"});
    ASSERT_EQ(first.role(), Role::First);
    ASSERT_GE(first.listenFd(), 0);
    EXPECT_TRUE(std::filesystem::exists(settings / SingleInstance::lockFileName));

    // Words with blanks, an empty one and non-ASCII text arrive as sent.
    const Words words{"/usr/bin/pelmora", "--backup=7", "", "a b", "\xC3\xBC"};
    auto later = std::async(std::launch::async, [&] { return SingleInstance(settings.str(), words).role(); });
    EXPECT_EQ(receiveOne(first), std::optional<Words>(words));
    EXPECT_EQ(later.get(), Role::HandedOver);
    EXPECT_FALSE(first.receive().has_value()) << "one hand-over, taken once";
}

TEST(SingleInstance, AFirstCopyThatDoesNotAnswerIsUnreachable) {
    testsupport::TempDir settings;
    SingleInstance first(settings.str(), {"pelmora"});
    ASSERT_EQ(first.role(), Role::First);
    const auto start = std::chrono::steady_clock::now();
    SingleInstance later(settings.str(), {"pelmora"}, 300ms);
    EXPECT_EQ(later.role(), Role::Unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, patience);
}

TEST(SingleInstance, CopiesWithSettingsFoldersOfTheirOwnBothRun) {
    testsupport::TempDir one, two;
    SingleInstance first(one.str(), {"pelmora"});
    SingleInstance second(two.str(), {"pelmora"}, 300ms);
    EXPECT_EQ(first.role(), Role::First);
    EXPECT_EQ(second.role(), Role::First);
}

// The kernel lets go of the lock of a killed copy: the next one runs.
TEST(SingleInstance, AKilledCopyDoesNotBlockTheNext) {
    testsupport::TempDir settings;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstance holder(settings.str(), {"pelmora"});
        const char role = holder.role() == Role::First ? 'F' : '?';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &role, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char role = 0;
    ASSERT_EQ(::read(ready[0], &role, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(role, 'F');
    EXPECT_EQ(SingleInstance(settings.str(), {"pelmora"}, 300ms).role(), Role::Unreachable) << "held while it runs";

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    SingleInstance next(settings.str(), {"pelmora"}, 300ms);
    EXPECT_EQ(next.role(), Role::First);
    EXPECT_GE(next.listenFd(), 0);
}

}  // namespace
