/*
 * Interposes stat, stat64, fsync, fdatasync, rename and link: each definition finds the next
 * definition of its symbol with dlsym and hands the call on, after asking a helper that holds one
 * shared mutex. While a FileCallLog is watching, flushes are recorded with the descriptor's path
 * and renames or links with their resolved source and target. An installed predicate can instead
 * make the call return -1 with a chosen errno. The FileCallLog constructor and destructor both
 * reset all of this shared state, so records and failure rules last for one log's lifetime.
 */
#include "support/FileCalls.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {
namespace {

std::mutex lock;
bool watching = false;
std::vector<FileCall> seen;
std::function<bool(const std::string&)> failing;
int failWith = 0;
std::function<bool(const std::string&)> statFailing;
int statFailWith = 0;
std::function<bool(const std::string&, const std::string&)> failingRenames;
int renameFailsWith = 0;

// Resolves fd through its /proc/self/fd symbolic link and gives an empty string if readlink fails.
// readlink writes no terminator, so the string is built from the returned length n.
std::string descriptorPath(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// The real path of a name that may not exist yet: its folder's, and the name.
std::string realTarget(const std::string& path) {
    // For "dir/new" this gives realPath("dir") + "/new", and for a bare "log.txt" it gives
    // realPath(".") + "/log.txt". realPath returns a missing folder unchanged.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return realPath(".") + "/" + path;
    return realPath(slash == 0 ? "/" : path.substr(0, slash)) + path.substr(slash);
}

template <class Function>
Function next(const char* name) {
    // RTLD_NEXT returns the definition that follows this object in lookup order, so the wrappers
    // reach the C library's call rather than themselves.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Records a flush; false when it is to fail (errno set).
bool flushGoesAhead(int fd) {
    std::lock_guard<std::mutex> guard(lock);
    if (!watching) return true;
    const std::string path = descriptorPath(fd);
    // The flush is recorded before the failure check, so flushes made to fail still appear in the
    // log.
    seen.push_back({FileCall::Flush, path, {}});
    if (failing && failing(path)) {
        errno = failWith;
        return false;
    }
    return true;
}

// Whether a stat of path is to fail (errno set). The choice is made outside
// the lock, since it may itself look at files.
bool statFails(const char* path) {
    // The predicate is copied out so it runs unlocked. If it called stat while the lock was held,
    // that call would re-enter here and block on the non-recursive mutex.
    std::function<bool(const std::string&)> fails;
    int error = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!watching || !statFailing || !path) return false;
        fails = statFailing;
        error = statFailWith;
    }
    if (!fails(path)) return false;
    errno = error;
    return true;
}

// Records a rename; false when it is to fail (errno set).
bool named(const char* from, const char* to) {
    std::lock_guard<std::mutex> guard(lock);
    if (!watching) return true;
    // Both names are resolved before the real call, while the source still exists under its old
    // name. The target may not exist yet, so it goes through realTarget.
    const std::string source = realPath(from), target = realTarget(to);
    if (failingRenames && failingRenames(source, target)) {
        errno = renameFailsWith;
        return false;
    }
    // The rename is recorded only after the failure check, so failed renames are left out of the
    // log, unlike flushes.
    seen.push_back({FileCall::Rename, source, target});
    return true;
}

}  // namespace

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool flushedBeforeItsName(const std::vector<FileCall>& calls, const std::string& path) {
    const std::string target = realTarget(path);
    // The scan runs backwards so that only the latest rename onto target counts, and it ends there
    // either way. For [Flush /t/a.tmp, Rename /t/a.tmp→/t/a] the result is true; if the flush came
    // after the rename, it is false.
    for (std::size_t i = calls.size(); i-- > 0;) {
        if (calls[i].kind != FileCall::Rename || calls[i].to != target) continue;
        for (std::size_t k = 0; k < i; ++k)
            if (calls[k].kind == FileCall::Flush && calls[k].path == calls[i].path) return true;
        return false;
    }
    return false;
}

// Records and rules are cleared before watching is set, so each log starts empty.
FileCallLog::FileCallLog() {
    std::lock_guard<std::mutex> guard(lock);
    seen.clear();
    failing = nullptr;
    statFailing = nullptr;
    failingRenames = nullptr;
    watching = true;
}

FileCallLog::~FileCallLog() {
    std::lock_guard<std::mutex> guard(lock);
    watching = false;
    failing = nullptr;
    statFailing = nullptr;
    failingRenames = nullptr;
    seen.clear();
}

// Returns a copy taken under the lock, so callers can read it while hooks keep appending.
std::vector<FileCall> FileCallLog::calls() const {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
}

void FileCallLog::failFlushes(std::function<bool(const std::string& path)> matches, int error) {
    std::lock_guard<std::mutex> guard(lock);
    failing = std::move(matches);
    failWith = error;
}

void FileCallLog::failStats(std::function<bool(const std::string& path)> fails, int error) {
    std::lock_guard<std::mutex> guard(lock);
    statFailing = std::move(fails);
    statFailWith = error;
}

void FileCallLog::failRenames(std::function<bool(const std::string& from, const std::string& to)> matches, int error) {
    std::lock_guard<std::mutex> guard(lock);
    failingRenames = std::move(matches);
    renameFailsWith = error;
}

}  // namespace testsupport

extern "C" int stat(const char* __restrict path, struct stat* __restrict buf) noexcept {
    // The function-local static does the lookup once, and its initialisation is thread-safe.
    static const auto real = testsupport::next<int (*)(const char*, struct stat*)>("stat");
    // A failed stat returns -1 without calling the real function, which leaves buf untouched.
    return testsupport::statFails(path) ? -1 : real(path, buf);
}

extern "C" int stat64(const char* __restrict path, struct stat64* __restrict buf) noexcept {
    static const auto real = testsupport::next<int (*)(const char*, struct stat64*)>("stat64");
    return testsupport::statFails(path) ? -1 : real(path, buf);
}

extern "C" int fsync(int fd) {
    static const auto real = testsupport::next<int (*)(int)>("fsync");
    return testsupport::flushGoesAhead(fd) ? real(fd) : -1;
}

extern "C" int fdatasync(int fd) {
    static const auto real = testsupport::next<int (*)(int)>("fdatasync");
    return testsupport::flushGoesAhead(fd) ? real(fd) : -1;
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real = testsupport::next<int (*)(const char*, const char*)>("rename");
    return testsupport::named(from, to) ? real(from, to) : -1;
}

// link goes through the same helper as rename, so a new hard link is logged with kind Rename.
extern "C" int link(const char* from, const char* to) noexcept {
    static const auto real = testsupport::next<int (*)(const char*, const char*)>("link");
    return testsupport::named(from, to) ? real(from, to) : -1;
}
