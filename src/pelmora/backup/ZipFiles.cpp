/*
 * Provides the file I/O behind packing and restoring: whole and ranged reads that retry
 * interrupted calls, and an Output writer that keeps up to 1 MiB in memory before it creates a
 * hidden, uniquely named temporary beside its target, which commit then renames over the target.
 * An Output dropped without commit deletes its temporary. isTemporary and writerAlive tell a
 * leftover temporary from one another live process is still writing, by reading the pid from its
 * name and comparing that process's start time with the file's time. Small helpers split and join
 * "/"-separated paths.
 */
#include "pelmora/backup/ZipFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ziparchive/Memory.h"
#include "tarlo/time/Ticks.h"

namespace pelmora::backup::ZipFiles {

namespace {

// The error must be the errno saved by the caller before any later call, such as close, can
// overwrite it.
[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

// Bytes held back before a temporary file is made.
constexpr std::size_t holdBack = std::size_t{1} << 20;

// Shared by every Output on every thread; with the pid it makes each temporary name distinct.
std::atomic<unsigned> tempCounter{0};

// One read call, made again while interrupted; on an error closes fd and throws.
template <class Read>
std::size_t readOnce(int fd, const std::string& path, const Read& read) {
    // On EINTR the same call is made again, so the callers' lambdas must work out their buffer and
    // offset from the current count each time.
    for (;;) {
        const ssize_t n = read();
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        fail("read", path, error);
    }
}

}  // namespace

std::string readWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("read", path, errno);
    struct stat st {};
    // A directory reports EISDIR; when fstat fails, st stays zeroed and fstat's own errno is
    // reported.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        fail("read", path, error ? error : EINVAL);
    }
    std::string data;
    platform::ziparchive::Memory::reserveLarge(data, static_cast<std::size_t>(st.st_size));
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // Example: fstat says 10 bytes but the file now holds 12; the first read fills 10, the next
    // sees the buffer full, reads 2 into extra and appends them, and a read of 0 ends the loop.
    char extra[4096];  // a file that grew since fstat keeps going here
    for (;;) {
        const bool full = got == data.size();
        const std::size_t n = readOnce(fd, path, [&] {
            return full ? ::read(fd, extra, sizeof extra) : ::read(fd, data.data() + got, data.size() - got);
        });
        if (n == 0) break;
        if (full) data.append(extra, n);
        got += n;
    }
    ::close(fd);
    data.resize(got);
    return data;
}

std::string readRange(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("read", path, errno);
    // pread leaves the descriptor's position alone; a range running past the end of the file comes
    // back shorter rather than failing.
    std::string data(static_cast<std::size_t>(length), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const std::size_t n = readOnce(fd, path, [&] {
            return ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(offset + got));
        });
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    data.resize(got);
    return data;
}

// Goes through one Output, so the target is replaced only when commit renames; durable adds an
// fsync first.
void writeWhole(const std::string& path, const std::string& bytes, bool durable, unsigned mode) {
    Output out(path, false, mode);
    out.write(bytes.data(), bytes.size());
    out.commit(durable);
}

void writeWhole(const std::string& path, const std::vector<std::string>& parts, bool durable) {
    Output out(path, false);
    for (const std::string& part : parts) out.write(part.data(), part.size());
    out.commit(durable);
}

Output::Output(std::string path, bool makeParents, unsigned mode)
    : path_(std::move(path)), makeParents_(makeParents), mode_(mode) {}

// Without commit, for example after a write threw, the temporary is removed and any earlier target
// file stays as it was.
Output::~Output() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
}

void Output::open() {
    if (makeParents_) makeFolders(parentOf(path_));
    const std::string folder = parentOf(path_);
    // Capped so that "." + name + "." + pid + "-" + counter stays within the usual 255-byte limit
    // for a file name.
    const std::string name = fileName(path_).substr(0, 200);  // room for the temporary suffix
    for (int attempt = 0; fd_ < 0; ++attempt) {
        std::string temp =
            join(folder, "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(tempCounter++));
        fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode_));
        if (fd_ >= 0) temp_ = std::move(temp);
        // O_EXCL makes a name that is already taken fail with EEXIST, and the next counter value
        // gives a fresh name, for about a hundred tries; any other error fails at once.
        if (fd_ < 0 && (errno != EEXIST || attempt > 100)) fail("write", path_, errno);
    }
}

// write may accept fewer bytes than asked, so the loop runs until all n are written.
void Output::put(const char* data, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        ssize_t got = ::write(fd_, data + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("write", path_, errno);
        done += static_cast<std::size_t>(got);
    }
}

void Output::write(const char* data, std::size_t n) {
    // Example: with 300 KiB chunks, three are held (900 KiB); the fourth would pass 1 MiB, so the
    // temporary and its parent folders are made, the 900 KiB written, then the chunk. An Output
    // that fails before that leaves no file or folder.
    if (fd_ < 0 && held_.size() + n <= holdBack) {
        held_.append(data, n);
        return;
    }
    if (fd_ < 0) open();
    if (!held_.empty()) {
        put(held_.data(), held_.size());
        held_.clear();
        // Later writes go straight to the file, so the held buffer's memory is given back.
        held_.shrink_to_fit();
    }
    put(data, n);
}

// Held bytes are written first, so whatever the caller writes through the descriptor follows them.
int Output::descriptor() {
    if (fd_ < 0) open();
    put(held_.data(), held_.size());
    held_.clear();
    return fd_;
}

void writeWith(const std::string& path, bool durable, const std::function<void(int fd)>& fill, unsigned mode) {
    Output out(path, false, mode);
    fill(out.descriptor());
    out.commit(durable);
}

// An output that was never written still gets a file, because open runs here. Held bytes go out,
// then the optional fsync, then close, whose error is checked, and only then the rename.
void Output::commit(bool durable) {
    if (fd_ < 0) open();
    put(held_.data(), held_.size());
    held_.clear();
    if (durable && ::fsync(fd_) != 0) fail("write", path_, errno);
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) fail("write", path_, errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) fail("write", path_, errno);
    committed_ = true;
}

// The file is opened rather than just stat'ed, so a file that cannot be read fails here.
std::uint64_t readableSize(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("read", path, errno);
    struct stat st {};
    int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
    ::close(fd);
    if (error) fail("read", path, error);
    return static_cast<std::uint64_t>(st.st_size);
}

// lstat counts a dangling symbolic link as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

namespace Ticks = tarlo::time::Ticks;

// When the process that now has pid started, in UTC ticks; 0 when unknown.
std::int64_t startedAt(long pid) {
    std::string stat, boot;
    try {
        stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
        boot = readWhole("/proc/stat");
    } catch (const std::exception&) {
        return 0;
    }
    // The start, in clock ticks since boot, is the 20th field after the name.
    std::size_t at = stat.rfind(')');
    // Searching from the last ")" skips the command name, which may hold spaces; after 20 spaces,
    // at points just before the start-time field.
    for (int field = 0; at != std::string::npos && field < 20; ++field) at = stat.find(' ', at + 1);
    const std::size_t btime = boot.find("\nbtime ");
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (at == std::string::npos || btime == std::string::npos || hz <= 0) return 0;
    const long long sinceBoot = std::strtoll(stat.c_str() + at + 1, nullptr, 10);
    const long long bootSeconds = std::strtoll(boot.c_str() + btime + 7, nullptr, 10);
    // Example: with hz 100 and sinceBoot 12345, this gives 123 whole seconds plus 45 hundredths of
    // a second.
    return Ticks::unixEpoch + (bootSeconds + sinceBoot / hz) * Ticks::perSecond + sinceBoot % hz * Ticks::perSecond / hz;
}

}  // namespace

bool writerAlive(long pid, std::int64_t madeAt) {
    if (pid <= 0) return false;
    // Signal 0 only checks whether the pid exists; EPERM means that it exists but belongs to
    // someone else.
    if (pid == ::getpid()) return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // The boot time is known to the second, and clocks get adjusted.
    constexpr std::int64_t slack = 10 * Ticks::perSecond;
    const std::int64_t started = startedAt(pid);
    // A process that started more than 10 s after the file was made has reused the pid; when
    // either time is unknown, the writer is taken to be alive.
    return started == 0 || madeAt == 0 || started <= madeAt + slack;
}

bool isTemporary(const std::string& name, std::int64_t madeAt) {
    // "." + name + "." + pid + "-" + counter
    std::size_t dot = name.rfind('.');
    // dot == 0 means the leading dot is the only one.
    if (name.empty() || name[0] != '.' || dot == 0 || dot == std::string::npos) return false;
    const std::string tail = name.substr(dot + 1);
    std::size_t dash = tail.find('-');
    auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (dash == std::string::npos || !digits(tail.substr(0, dash)) || !digits(tail.substr(dash + 1))) return false;
    const long pid = std::strtol(tail.substr(0, dash).c_str(), nullptr, 10);
    if (pid == ::getpid()) return false;  // being written now
    return !writerAlive(pid, madeAt);
}

void makeFolders(const std::string& path) {
    struct stat st {};
    // An existing folder returns at once; otherwise each prefix ending at a "/" is made in turn,
    // so "/a/b" makes "/a" and then "/a/b".
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    // Level by level: mkdir either makes a level or finds it made, perhaps
    // by another thread a moment ago; then it must be a folder.
    for (std::size_t end = path.find_first_not_of('/');; end = path.find_first_not_of('/', end)) {
        end = end == std::string::npos ? path.size() : std::min(path.find('/', end), path.size());
        const std::string level = path.substr(0, end);
        if (::mkdir(level.c_str(), 0777) != 0) {
            const int error = errno;
            if (error != EEXIST) fail("create the folder", level, error);
            if (::stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("create the folder", level, ENOTDIR);
        }
        if (end >= path.size()) return;
    }
}

// parentOf("x") is "." and parentOf("/x") is "/".
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A text shorter than count gives an empty string, which extractSplit treats as having no file
// name.
std::string withoutLast(const std::string& text, std::size_t count) {
    return text.size() >= count ? text.substr(0, text.size() - count) : std::string();
}

// An empty folder leaves the name as it is, and a trailing "/" is not doubled.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace pelmora::backup::ZipFiles
