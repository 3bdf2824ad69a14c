#include "pelmora/backup/ZipFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ziparchive/Memory.h"

namespace pelmora::backup::ZipFiles {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

// Closes the descriptor, and removes the temporary file unless kept.
class TempFile {
public:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_; }
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void keep() { kept_ = true; }

private:
    int fd_;
    std::string path_;
    bool kept_ = false;
};

std::atomic<unsigned> tempCounter{0};

// Writes the parts, in order, as the whole file at path.
void writeParts(const std::string& path, const std::vector<const std::string*>& parts, bool durable) {
    const std::string folder = parentOf(path);
    const std::string name = fileName(path).substr(0, 200);  // room for the temporary suffix
    int fd = -1;
    std::string temp;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = join(folder, "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(tempCounter++));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) fail("write", path, errno);
    }
    TempFile file(fd, temp);
    auto put = [&](const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("write", path, errno);
            done += static_cast<std::size_t>(n);
        }
    };
    for (const std::string* part : parts) put(*part);
    if (durable && ::fsync(fd) != 0) fail("write", path, errno);
    if (file.close() != 0) fail("write", path, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("write", path, errno);
    file.keep();
}

}  // namespace

std::string readWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("read", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        fail("read", path, error ? error : EINVAL);
    }
    std::string data;
    platform::ziparchive::Memory::reserveLarge(data, static_cast<std::size_t>(st.st_size));
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    char extra[4096];  // a file that grew since fstat keeps going here
    for (;;) {
        const bool full = got == data.size();
        ssize_t n = full ? ::read(fd, extra, sizeof extra) : ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            fail("read", path, error);
        }
        if (n == 0) break;
        if (full) data.append(extra, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return data;
}

void writeWhole(const std::string& path, const std::string& bytes, bool durable) {
    writeParts(path, {&bytes}, durable);
}

void writeWhole(const std::string& path, const std::vector<std::string>& parts, bool durable) {
    std::vector<const std::string*> list;
    for (const std::string& part : parts) list.push_back(&part);
    writeParts(path, list, durable);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void makeFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Another thread may have made it meanwhile.
    if (ec && !std::filesystem::is_directory(path)) throw std::runtime_error("cannot create the folder " + path + ": " + ec.message());
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace pelmora::backup::ZipFiles
