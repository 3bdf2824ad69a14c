#include "platform/ziparchive/Spool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/ziparchive/ZipArchive.h"

namespace platform::ziparchive {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& where, int error) {
    throw ZipError("cannot " + what + " the temporary data in " + where + ": " + std::strerror(error));
}

int openTemporary(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a hidden name, removed at once.
    std::string tmpl = folder + "/.pelmora-spool-XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) fail("create", folder, errno);
    ::unlink(tmpl.c_str());
    return fd;
}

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

Spool::Spool(std::string folder) : folder_(std::move(folder)) {}

Spool::~Spool() {
    for (auto& f : files_)
        if (f && f->fd >= 0) ::close(f->fd);
}

Spool::File& Spool::file(unsigned worker) {
    std::lock_guard<std::mutex> guard(lock_);
    if (files_.size() <= worker) files_.resize(worker + 1);
    if (!files_[worker]) files_[worker] = std::make_unique<File>();
    File& f = *files_[worker];
    if (f.fd < 0) f.fd = openTemporary(folder_);
    return f;
}

const Spool::File& Spool::existing(unsigned worker) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (worker >= files_.size() || !files_[worker] || files_[worker]->fd < 0)
        throw ZipError("no temporary data of worker " + std::to_string(worker));
    return *files_[worker];
}

std::uint64_t Spool::append(unsigned worker, const char* data, std::size_t size) {
    File& f = file(worker);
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

std::uint64_t Spool::end(unsigned worker) { return file(worker).end; }

void Spool::copyTo(unsigned worker, std::uint64_t offset, std::uint64_t length, int fd) const {
    const File& f = existing(worker);
    if (offset + length > f.end) throw ZipError("temporary data out of range in " + folder_);
    off_t from = static_cast<off_t>(offset);
    bool kernel = true;
    while (length > 0 && kernel) {
        ssize_t n = ::copy_file_range(f.fd, &from, fd, nullptr, std::min<std::uint64_t>(length, 1u << 30), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                fail("copy", folder_, errno);
            kernel = false;  // copied by hand below
            break;
        }
        length -= static_cast<std::uint64_t>(n);
    }
    std::string buffer;
    while (length > 0) {
        read(worker, static_cast<std::uint64_t>(from), std::min<std::uint64_t>(length, 1u << 20), buffer);
        writeAll(fd, buffer.data(), buffer.size(), folder_);
        from += static_cast<off_t>(buffer.size());
        length -= buffer.size();
    }
}

void Spool::release(unsigned worker, std::uint64_t offset, std::uint64_t length) {
    const File& f = existing(worker);
    if (length == 0) return;
    // Best effort: without hole punching the space comes back with the spool.
    ::fallocate(f.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(length));
}

void Spool::read(unsigned worker, std::uint64_t offset, std::uint64_t length, std::string& out) const {
    const File& f = existing(worker);
    if (offset + length > f.end) throw ZipError("temporary data out of range in " + folder_);
    out.resize(static_cast<std::size_t>(length));
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = ::pread(f.fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("read", folder_, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace platform::ziparchive
