/*
 * Stores compressed member data in unnamed temporary files inside one folder, each with its own
 * end offset. A worker gets its current file from start, writes to it with append at the end
 * offset, and later the bytes come back through read or copyTo or are given up with release. The
 * mutex guards only the file list and the per-worker slots; reads and writes use absolute offsets
 * and take no lock. fileSizeLimit caps every file, and start opens a new one when the next member
 * may not fit.
 */
#include "platform/ziparchive/Spool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/ziparchive/ZipArchive.h"

namespace platform::ziparchive {

namespace {

// Every failing system call here ends in this ZipError, which names the action, the folder and the
// system's error text.
[[noreturn]] void fail(const std::string& what, const std::string& where, int error) {
    throw ZipError("cannot " + what + " the temporary data in " + where + ": " + std::strerror(error));
}

int openTemporary(const std::string& folder) {
    // O_TMPFILE makes a file that never has a name in the folder, so nothing is left behind if the
    // process dies; when the kernel or file system refuses it, a named file is made and unlinked
    // right away.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a hidden name, removed at once.
    std::string tmpl = folder + "/.pelmora-spool-XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) fail("create", folder, errno);
    ::unlink(tmpl.c_str());
    return fd;
}

// write may take fewer bytes than asked, so the loop moves on by what was written and retries
// calls interrupted by a signal.
void writeAll(int fd, const char* data, std::size_t size, const std::string& where) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write", where, errno);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::uint64_t Spool::fileSizeLimit(const std::string& folder) {
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    struct statfs fs{};
    // FAT cannot hold a file of 4 GiB or more; if statfs fails the limit stays unbounded unless
    // the process limit below lowers it.
    if (::statfs(folder.c_str(), &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC) limit = 0xFFFFFFFFu;  // FAT
    rlimit own{};
    if (::getrlimit(RLIMIT_FSIZE, &own) == 0 && own.rlim_cur != RLIM_INFINITY)
        limit = std::min<std::uint64_t>(limit, own.rlim_cur);
    return limit;
}

Spool::Spool(std::string folder) : folder_(std::move(folder)), limit_(fileSizeLimit(folder_)) {}

Spool::~Spool() {
    for (auto& f : files_)
        if (f && f->fd >= 0) ::close(f->fd);
}

unsigned Spool::start(unsigned worker, std::uint64_t room) {
    constexpr unsigned none = std::numeric_limits<unsigned>::max();
    std::lock_guard<std::mutex> guard(lock_);
    if (current_.size() <= worker) current_.resize(worker + 1, none);
    unsigned& slot = current_[worker];
    // A new file is opened when the worker has none yet, or when its file already holds data and
    // less than room is left under the limit. Example: limit 4 GiB - 1, end 4 GiB - 100, room 200
    // gives a new file. An empty file is kept even when room exceeds the whole limit, and append
    // then fails with EFBIG.
    if (slot == none || (files_[slot]->end > 0 && limit_ - files_[slot]->end < room)) {
        auto f = std::make_unique<File>();
        f->fd = openTemporary(folder_);
        files_.push_back(std::move(f));
        slot = static_cast<unsigned>(files_.size() - 1);
    }
    return slot;
}

// The lock covers only the lookup. The returned reference stays valid after it is released,
// because each File is allocated on its own and files_ only grows.
Spool::File& Spool::existing(unsigned file) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (file >= files_.size() || !files_[file] || files_[file]->fd < 0)
        throw ZipError("no temporary data file " + std::to_string(file));
    return *files_[file];
}

std::uint64_t Spool::append(unsigned file, const char* data, std::size_t size) {
    File& f = existing(file);
    // Written as a subtraction so that a large size cannot overflow end + size. Since end moves on
    // after each chunk, a failure partway leaves end counting the bytes that were written.
    if (size > limit_ - f.end) fail("write", folder_, EFBIG);
    const std::uint64_t at = f.end;
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(f.fd, data + done, size - done, static_cast<off_t>(f.end));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write", folder_, errno);
        done += static_cast<std::size_t>(n);
        f.end += static_cast<std::uint64_t>(n);
    }
    return at;
}

std::uint64_t Spool::end(unsigned file) { return existing(file).end; }

void Spool::copyTo(unsigned file, std::uint64_t offset, std::uint64_t length, int fd) const {
    const File& f = existing(file);
    if (offset + length > f.end) throw ZipError("temporary data out of range in " + folder_);
    off_t from = static_cast<off_t>(offset);
    bool kernel = true;
    while (length > 0 && kernel) {
        // A null output offset makes the kernel write at fd's current position and move it on;
        // from moves on within the spool file. Each call copies at most 1 GiB.
        ssize_t n = ::copy_file_range(f.fd, &from, fd, nullptr, std::min<std::uint64_t>(length, 1u << 30), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // These errors, or a return of 0, mean the kernel cannot copy between these two files;
            // the rest is then read and written in 1 MiB pieces, starting where the kernel
            // stopped.
            if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                fail("copy", folder_, errno);
            kernel = false;  // copied by hand below
            break;
        }
        length -= static_cast<std::uint64_t>(n);
    }
    std::string buffer;
    while (length > 0) {
        read(file, static_cast<std::uint64_t>(from), std::min<std::uint64_t>(length, 1u << 20), buffer);
        writeAll(fd, buffer.data(), buffer.size(), folder_);
        from += static_cast<off_t>(buffer.size());
        length -= buffer.size();
    }
}

void Spool::release(unsigned file, std::uint64_t offset, std::uint64_t length) {
    const File& f = existing(file);
    // FALLOC_FL_KEEP_SIZE leaves the file size alone, so the end offset and the offsets of other
    // members stay valid; an error from fallocate is ignored.
    if (length == 0) return;
    // Best effort: without hole punching the space comes back with the spool.
    ::fallocate(f.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(length));
}

void Spool::read(unsigned file, std::uint64_t offset, std::uint64_t length, std::string& out) const {
    const File& f = existing(file);
    if (offset + length > f.end) throw ZipError("temporary data out of range in " + folder_);
    out.resize(static_cast<std::size_t>(length));
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = ::pread(f.fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 before all bytes are read means the file is shorter than its recorded end,
        // and it is reported as EIO.
        if (n <= 0) fail("read", folder_, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace platform::ziparchive
