#include "platform/session/SingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/cdo/SmtpTestServer.h"
#include "support/OrdinaryUser.h"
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

// The object goes before the program has saved its settings on the way
// out: the lock must stay, so that a later start waits rather than reading
// settings about to change.
TEST(SingleInstance, TheLockOutlivesTheObjectUntilTheProcessEnds) {
    testsupport::TempDir settings;
    {
        SingleInstance first(settings.str(), {"pelmora"});
        ASSERT_EQ(first.role(), Role::First);
        EXPECT_TRUE(std::filesystem::exists(settings / SingleInstance::socketFileName));
    }
    EXPECT_FALSE(std::filesystem::exists(settings / SingleInstance::socketFileName)) << "the socket was left";
    const int fd = ::open((settings / SingleInstance::lockFileName).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock was let go before the process ended";
    ::close(fd);
    EXPECT_EQ(SingleInstance(settings.str(), {"pelmora"}, 300ms).role(), Role::Unreachable);
}

// Another user on the machine, holding a listening socket at `address`
// that takes any hand-over and acknowledges it; gone with the object.
class Squatter {
public:
    explicit Squatter(const sockaddr_un& address, socklen_t length) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char result = 'F';
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (testsupport::dropToOrdinaryUser() && fd >= 0 &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0)
                result = 'R';
            [[maybe_unused]] ssize_t n = ::write(ready[1], &result, 1);
            ::close(ready[1]);
            for (;;) {
                const int peer = ::accept(fd, nullptr, nullptr);
                if (peer < 0) ::_exit(0);
                char buffer[4096];
                while (::read(peer, buffer, sizeof buffer) > 0) {
                }
                [[maybe_unused]] ssize_t m = ::write(peer, "1", 1);
                ::close(peer);
            }
        }
        ::close(ready[1]);
        char result = 0;
        if (pid_ > 0 && ::read(ready[0], &result, 1) == 1) ready_ = result == 'R';
        ::close(ready[0]);
    }
    ~Squatter() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The abstract name earlier versions listened on, which any user can bind.
sockaddr_un formerAddress(const std::string& folder, socklen_t& length) {
    char* real = ::realpath(folder.c_str(), nullptr);
    const std::string path = real ? real : folder;
    std::free(real);
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    const int n = std::snprintf(name, sizeof name, "pelmora-%u-%016llx", static_cast<unsigned>(::getuid()),
                                static_cast<unsigned long long>(hash));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(n));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n));
    return address;
}

sockaddr_un pathAddress(const std::string& path, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    length = static_cast<socklen_t>(sizeof address);
    return address;
}

// The owner's first and later start meet, hand over and are not fooled.
// `listening` runs while the first copy listens.
void expectHandOver(const std::string& folder, const std::function<void()>& listening = {}) {
    SingleInstance first(folder, {"pelmora"});
    ASSERT_EQ(first.role(), Role::First);
    ASSERT_GE(first.listenFd(), 0) << "the first copy could not listen";
    if (listening) listening();
    const Words words{"pelmora", "--backup=9"};
    auto later = std::async(std::launch::async, [&] { return SingleInstance(folder, words).role(); });
    EXPECT_EQ(receiveOne(first), std::optional<Words>(words));
    EXPECT_EQ(later.get(), Role::HandedOver);
}

// Another user takes the name earlier versions used, and whatever it can
// make in a settings folder open to others: the owner's starts still meet,
// through the session's own runtime folder then.
TEST(SingleInstance, NamesAnotherUserTookNeitherBlockNorFoolTheOwner) {
    testsupport::TempDir root;
    ASSERT_EQ(::chmod(root.str().c_str(), 0755), 0);
    const std::string own = root / "own";
    const std::string open = root / "open";
    const std::string runtime = root / "runtime";
    for (const std::string& folder : {own, open, runtime}) std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    testsupport::EnvVar runtimeDir("XDG_RUNTIME_DIR", runtime);

    socklen_t length = 0;
    sockaddr_un address = formerAddress(own, length);
    Squatter former(address, length);
    ASSERT_TRUE(former.ready()) << "could not squat the former name as another user";
    {
        SCOPED_TRACE("a settings folder of the owner's only");
        expectHandOver(own);
    }

    address = formerAddress(open, length);
    Squatter formerOpen(address, length);
    address = pathAddress(open + "/" + SingleInstance::socketFileName, length);
    Squatter inFolder(address, length);
    ASSERT_TRUE(formerOpen.ready());
    ASSERT_TRUE(inFolder.ready()) << "could not make a socket in the open folder as another user";
    {
        SCOPED_TRACE("a settings folder open to others");
        expectHandOver(open, [&] {
            // The other user's socket is left alone; the owner's is in the runtime folder.
            struct stat st {};
            EXPECT_EQ(::lstat((open + "/" + SingleInstance::socketFileName).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, testsupport::ordinaryUserId());
            std::vector<std::string> sockets;
            for (const auto& entry : std::filesystem::directory_iterator(runtime))
                if (entry.is_socket()) sockets.push_back(entry.path().filename().string());
            EXPECT_EQ(sockets.size(), 1u);
        });
    }
}

// A settings folder whose socket path would not fit an address.
TEST(SingleInstance, ADeepSettingsFolderStillHandsOver) {
    testsupport::TempDir root;
    const std::string deep = root / (std::string(100, 'd') + "/" + std::string(100, 'e'));
    std::filesystem::create_directories(deep);
    ASSERT_GT(deep.size() + 1 + std::strlen(SingleInstance::socketFileName), sizeof(sockaddr_un{}.sun_path));
    expectHandOver(deep);
    EXPECT_FALSE(std::filesystem::exists(deep + "/" + SingleInstance::socketFileName));
}

}  // namespace
