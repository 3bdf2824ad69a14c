#include "platform/cdo/Base64File.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::cdo {

namespace {
constexpr std::size_t lineBytes = 57;  // 76 characters once encoded
constexpr std::size_t blockBytes = lineBytes * 8192;
}  // namespace

bool Base64File::open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    fileSize_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

Base64File::~Base64File() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t Base64File::encodedSize() const {
    std::uint64_t lines = (fileSize_ + lineBytes - 1) / lineBytes;
    return (fileSize_ + 2) / 3 * 4 + 2 * lines;
}

// Reads the next block (whole lines, except at the end) and encodes it.
// Exactly the size found at open is sent, as announced: a file that ends
// sooner (cut short or replaced meanwhile) fails the read rather than send
// a shorter attachment.
bool Base64File::refill() {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, fileSize_ - readBytes_));
    raw_.resize(want);
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd_, raw_.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    readBytes_ += got;
    atEnd_ = readBytes_ == fileSize_;
    encoded_.resize(sodium_base64_ENCODED_LEN(got, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(encoded_.data(), encoded_.size(), raw_.data(), got, sodium_base64_VARIANT_ORIGINAL);
    encoded_.resize(std::strlen(encoded_.c_str()));
    pending_.clear();
    delivered_ = 0;
    for (std::size_t i = 0; i < encoded_.size(); i += 76) {
        pending_.append(encoded_, i, 76);
        pending_ += "\r\n";
    }
    return true;
}

std::size_t Base64File::read(char* buffer, std::size_t size, std::size_t items, void* arg) {
    auto* self = static_cast<Base64File*>(arg);
    std::size_t space = size * items, written = 0;
    while (written < space) {
        if (self->delivered_ == self->pending_.size()) {
            if (self->atEnd_) break;
            if (!self->refill()) return CURL_READFUNC_ABORT;
            if (self->pending_.empty()) break;
        }
        std::size_t n = std::min(space - written, self->pending_.size() - self->delivered_);
        std::memcpy(buffer + written, self->pending_.data() + self->delivered_, n);
        self->delivered_ += n;
        written += n;
    }
    return written;
}

// Only a rewind to the start, which is all curl asks of a part.
int Base64File::seek(void* arg, std::int64_t offset, int origin) {
    auto* self = static_cast<Base64File*>(arg);
    if (offset != 0 || origin != SEEK_SET || lseek(self->fd_, 0, SEEK_SET) != 0) return CURL_SEEKFUNC_CANTSEEK;
    self->atEnd_ = false;
    self->readBytes_ = 0;
    self->pending_.clear();
    self->delivered_ = 0;
    return CURL_SEEKFUNC_OK;
}

void Base64File::free(void* arg) { delete static_cast<Base64File*>(arg); }

}  // namespace platform::cdo
