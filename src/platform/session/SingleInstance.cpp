#include "platform/session/SingleInstance.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform::session {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t maxHandOver = 64 * 1024;
constexpr char acknowledged = '1';

// An abstract socket name (no file to go stale): the user and the settings
// folder's real path, hashed (FNV-1a, 64 bits) to fit the address.
sockaddr_un addressOf(const std::string& folder, socklen_t& length) {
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

// Only a copy run by the same user may speak to this one.
bool sameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

int millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool awaitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, millisLeft(deadline));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

bool sendWhole(int fd, const std::string& data, Clock::time_point deadline) {
    for (std::size_t done = 0; done < data.size();) {
        if (!awaitReady(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads to the peer's end of writing; false past the deadline or the cap.
bool readWhole(int fd, std::string& data, Clock::time_point deadline) {
    char buffer[4096];
    for (;;) {
        if (!awaitReady(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > maxHandOver) return false;
    }
}

int connectTo(const sockaddr_un& address, socklen_t length) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && sameUser(fd)) return fd;
    ::close(fd);
    return -1;
}

// The words, each ended by a NUL; the first copy answers once it has them.
bool handOver(int fd, const std::vector<std::string>& words, Clock::time_point deadline) {
    std::string data;
    for (const std::string& word : words) data.append(word).push_back('\0');
    if (!sendWhole(fd, data, deadline) || ::shutdown(fd, SHUT_WR) != 0) return false;
    std::string answer;
    return readWhole(fd, answer, deadline) && answer == std::string(1, acknowledged);
}

}  // namespace

SingleInstance::SingleInstance(const std::string& folder, const std::vector<std::string>& words,
                               std::chrono::milliseconds patience) {
    lockFd_ = ::open((folder + "/" + lockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return;
    socklen_t length = 0;
    const sockaddr_un address = addressOf(folder, length);
    const auto deadline = Clock::now() + patience;
    for (;;) {
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            role_ = Role::First;
            listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (listenFd_ >= 0 && (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
                                   ::listen(listenFd_, 8) != 0)) {
                ::close(listenFd_);
                listenFd_ = -1;
            }
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;  // no locking here: run
        // The holder may not listen yet, or be on its way out: ask again
        // until it answers or lets go of the lock.
        if (const int fd = connectTo(address, length); fd >= 0) {
            role_ = handOver(fd, words, deadline) ? Role::HandedOver : Role::Unreachable;
            ::close(fd);
            break;
        }
        if (Clock::now() >= deadline) {
            role_ = Role::Unreachable;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(lockFd_);
    lockFd_ = -1;
}

// The lock stays held until the process ends, so that no later copy reads
// the settings before this one has saved them on its way out.
SingleInstance::~SingleInstance() {
    if (listenFd_ >= 0) ::close(listenFd_);
}

std::optional<std::vector<std::string>> SingleInstance::receive() {
    if (listenFd_ < 0) return std::nullopt;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::string>> words;
    std::string data;
    // A caller that does not finish writing soon is dropped: this runs on
    // the user-interface thread.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    if (sameUser(fd) && readWhole(fd, data, deadline) && sendWhole(fd, std::string(1, acknowledged), deadline)) {
        words.emplace();
        for (std::size_t start = 0; start < data.size();) {
            std::size_t end = data.find('\0', start);
            if (end == std::string::npos) end = data.size();
            words->push_back(data.substr(start, end - start));
            start = end + 1;
        }
    }
    ::close(fd);
    return words;
}

}  // namespace platform::session
