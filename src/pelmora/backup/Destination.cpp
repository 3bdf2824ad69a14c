/*
 * Checks the destination folder, its day folders and the files read back from them against
 * ownership and write permissions, and collects what was left alone. refusal gives a reason for
 * the user, or "" when the folder can be used, and raises when the folder cannot be examined or is
 * no folder; tighten makes a day folder owner-only, and readOwn checks a file through its open
 * descriptor before reading it. Entries left alone go through ignore, which writes each path once
 * per run to standard error and queues it until takeIgnored drains the queue; newRun clears both.
 * withoutOwners, a statfs type test by default, changes refusal's advice and stops tighten.
 */
#include "pelmora/backup/Destination.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace pelmora::backup::Destination {

namespace {

constexpr unsigned long fatMagic = 0x4d44;        // MSDOS_SUPER_MAGIC (FAT12/16/32, vfat)
constexpr unsigned long exfatMagic = 0x2011BAB0;  // EXFAT_SUPER_MAGIC

// A failing statfs counts as a file system with owners, so the chmod advice and tightening still
// apply.
bool onFat(const std::string& folder) {
    struct statfs fs{};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == fatMagic || type == exfatMagic;
}

// Example: a folder with mode 01777 is not writable by others here because of its sticky bit, but
// a file with the same mode is, since the sticky bit only counts for folders.
bool writableByOthers(const struct stat& st, bool folder) {
    // In a sticky folder others may add entries but not touch the owner's.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(folder && (st.st_mode & S_ISVTX));
}

std::mutex mutex;
std::set<std::string> named;  // this run's
std::vector<std::string> untold;

}  // namespace

std::function<bool(const std::string&)> withoutOwners = onFat;

std::string refusal(const std::string& folder, bool dayFolder) {
    const std::string what = (dayFolder ? "the day folder " : "the destination folder ") + folder;
    struct stat st{};
    // What cannot be used at all is an error like any other file error.
    if ((dayFolder ? ::lstat(folder.c_str(), &st) : ::stat(folder.c_str(), &st)) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot examine " + folder);
    if (S_ISLNK(st.st_mode)) return what + " is a link: remove it";
    if (!S_ISDIR(st.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), "cannot use " + folder);
    if (st.st_uid != ::geteuid())
        return what + " belongs to another user (uid " + std::to_string(st.st_uid) + "): " +
               (dayFolder ? "remove it, or choose another destination" : "choose a folder of your own");
    // Passes true because only folders get this far.
    if (writableByOthers(st, true)) {
        if (withoutOwners && withoutOwners(folder))
            return what + " can be written by other users: mount it for you alone (the options uid= your user "
                          "and umask=077, as the desktop does), or choose another destination";
        return what + " can be written by other users: make it yours alone (chmod go-w '" + folder +
               "'), or choose another destination";
    }
    return "";
}

void tighten(const std::string& dayFolder) {
    struct stat st{};
    if (::lstat(dayFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    // The mask covers setuid, setgid, sticky and every group and other bit; a mode of exactly 0700
    // or 0500 needs no change.
    if ((st.st_mode & 07077) == 0) return;
    if (withoutOwners && withoutOwners(dayFolder)) return;  // the mount decides the modes there
    ::chmod(dayFolder.c_str(), 0700);
}

bool isOwn(const struct stat& st) { return st.st_uid == ::geteuid() && !writableByOthers(st, S_ISDIR(st.st_mode)); }

namespace {

std::string whyNotOwn(const struct stat& st, bool folder) {
    if (S_ISLNK(st.st_mode)) return "a link";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? "not a folder" : "not a regular file";
    if (st.st_uid != ::geteuid()) return "made by another user (uid " + std::to_string(st.st_uid) + ")";
    if (!isOwn(st)) return "writable by other users";
    return "";
}

}  // namespace

std::string notOwn(const std::string& path, bool folder) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::string("cannot be examined: ") + std::strerror(errno);
    return whyNotOwn(st, folder);
}

std::optional<std::string> readOwn(const std::string& path) {
    // O_NOFOLLOW turns a link into ELOOP, and O_NONBLOCK keeps the open from waiting on a pipe
    // with no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return std::nullopt;
        if (error == ELOOP) {
            ignore(path, "a link");
            return std::nullopt;
        }
        throw std::system_error(error, std::generic_category(), "cannot read " + path);
    }
    auto failed = [&](int error) {
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "cannot read " + path);
    };
    struct stat st{};
    // Ownership is checked on the open descriptor, not the path, so the entry cannot be swapped
    // between the check and the read.
    if (::fstat(fd, &st) != 0) failed(errno);
    // Another's file is left alone; one of the user's own that is no file
    // (a folder, a pipe) is an error like any other.
    if (st.st_uid != ::geteuid() || !isOwn(st)) {
        ::close(fd);
        ignore(path, whyNotOwn(st, S_ISDIR(st.st_mode)));
        return std::nullopt;
    }
    // Only reached for the user's own entries, so a folder or pipe they own raises instead of
    // being named.
    if (!S_ISREG(st.st_mode)) failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other error closes the descriptor and raises through
        // failed.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed(errno);
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void ignore(const std::string& path, const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    // A path already named this run is neither printed nor queued again, even after takeIgnored
    // drained the queue.
    if (!named.insert(path).second) return;
    const std::string text = path + " (" + why + ")";
    std::cerr << "Pelmora: left alone in the destination: " << text << std::endl;
    untold.push_back(text);
}

std::vector<std::string> takeIgnored() {
    std::lock_guard<std::mutex> lock(mutex);
    // Leaves the named set as it is, so paths returned here stay silent until newRun.
    return std::exchange(untold, {});
}

void newRun() {
    std::lock_guard<std::mutex> lock(mutex);
    named.clear();
    untold.clear();
}

}  // namespace pelmora::backup::Destination
