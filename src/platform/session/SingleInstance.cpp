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
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::session {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t maxHandOver = 64 * 1024;
constexpr char acknowledged = '1';

// A folder only this user can add entries to: ours, and writable by no one
// else. A socket name there cannot have been taken or faked by another user.
bool privateFolder(int dirFd) {
    struct stat st {};
    return ::fstat(dirFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

// The settings folder's real path, hashed (FNV-1a, 64 bits): a name per
// settings folder in a folder they share.
std::string hashedName(const std::string& folder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    const std::string path = real ? real : folder;
    std::free(real);
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "pelmora-%016llx.socket", static_cast<unsigned long long>(hash));
    return name;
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
    sockaddr_un address{};
    socklen_t length = 0;
    const bool reachable = findPlace(folder, address, length);
    const auto deadline = Clock::now() + patience;
    for (;;) {
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            role_ = Role::First;
            if (reachable) listenAt(address, length);
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;  // no locking here: run
        // The holder may not listen yet, or be on its way out (saving its
        // settings): ask again until it answers or lets go of the lock.
        if (const int fd = reachable ? connectTo(address, length) : -1; fd >= 0) {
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

// The settings folder, else the session's runtime folder, whichever only
// this user can add entries to. A path too long for an address is reached
// through this process's own descriptor of the folder.
bool SingleInstance::findPlace(const std::string& folder, sockaddr_un& address, socklen_t& length) {
    std::vector<std::pair<std::string, std::string>> places{{folder, socketFileName}};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        places.emplace_back(runtime, hashedName(folder));
    for (const auto& [dir, name] : places) {
        const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string path = dir + "/" + name;
        if (path.size() >= sizeof address.sun_path) path = "/proc/self/fd/" + std::to_string(fd) + "/" + name;
        if (!privateFolder(fd) || path.size() >= sizeof address.sun_path) {
            ::close(fd);
            continue;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        placeFd_ = fd;
        socketName_ = name;
        return true;
    }
    return false;
}

// Only the lock holder gets here, so a socket found under the name was left
// by a copy that was killed.
void SingleInstance::listenAt(const sockaddr_un& address, socklen_t length) {
    struct stat st {};
    if (::fstatat(placeFd_, socketName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
        ::unlinkat(placeFd_, socketName_.c_str(), 0);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return;
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return;
    }
    bound_ = true;
}

// The lock stays held until the process ends, so that no later copy reads
// the settings before this one has saved them on its way out; a later start
// meanwhile finds no socket and waits for the lock.
SingleInstance::~SingleInstance() {
    if (listenFd_ >= 0) ::close(listenFd_);
    if (bound_) ::unlinkat(placeFd_, socketName_.c_str(), 0);
    if (placeFd_ >= 0) ::close(placeFd_);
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
