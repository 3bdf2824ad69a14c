#include "platform/ziparchive/ZipReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ziparchive/Deflate.h"
#include "platform/ziparchive/Records.h"

namespace platform::ziparchive::ZipReader {

using namespace Records;

namespace {

// How far back the end record is sought (a comment is at most 65535 bytes).
constexpr std::uint64_t endSearchSpan = 66000;
// Directory bytes read at a time from a file.
constexpr std::size_t directoryStep = std::size_t{1} << 20;
// Stored data handed on at a time.
constexpr std::size_t storedStep = std::size_t{1} << 20;

[[noreturn]] void refuse(const std::string& label, const std::string& why) {
    throw ZipError("invalid ZIP archive " + label + ": " + why);
}

std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t le32(const char* p) {
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

class ImageSource : public Source {
public:
    explicit ImageSource(std::string image) : image_(std::move(image)) {}
    std::uint64_t size() const override { return image_.size(); }
    const char* read(std::uint64_t pos, std::size_t, char*) const override { return image_.data() + pos; }
    const char* data() const override { return image_.data(); }

private:
    std::string image_;
};

class FileSource : public Source {
public:
    explicit FileSource(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) fail(errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) fail(errno);
        if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return size_; }
    const char* read(std::uint64_t pos, std::size_t n, char* buffer) const override {
        for (std::size_t done = 0; done < n;) {
            const ssize_t got = ::pread(fd_, buffer + done, n - done, static_cast<off_t>(pos + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail(errno);
            if (got == 0) refuse(path_, "the file ended early (did it change while it was read?)");
            done += static_cast<std::size_t>(got);
        }
        return buffer;
    }

private:
    [[noreturn]] void fail(int error) const {
        throw ZipError("cannot read " + path_ + ": " + std::strerror(error));
    }

    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A window over part of a source, moved along as records are read, so a
// directory is never held whole.
class Window {
public:
    Window(const Source& source, std::uint64_t limit) : source_(source), limit_(limit) {}
    // The n bytes at pos; the caller checked that pos + n <= limit.
    const char* at(std::uint64_t pos, std::size_t n) {
        if (const char* all = source_.data()) return all + pos;
        if (pos < start_ || pos + n > start_ + length_) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, directoryStep), limit_ - pos));
            if (buffer_.size() < want) buffer_.resize(want);
            data_ = source_.read(pos, want, buffer_.data());
            start_ = pos;
            length_ = want;
        }
        return data_ + (pos - start_);
    }

private:
    const Source& source_;
    std::uint64_t limit_;
    std::string buffer_;
    const char* data_ = nullptr;
    std::uint64_t start_ = 0, length_ = 0;
};

bool findEnd(const Source& source, std::uint64_t& endPos) {
    const std::uint64_t length = source.size();
    if (length < endSize) return false;
    const std::uint64_t lowest = length > endSearchSpan ? length - endSearchSpan : 0;
    std::string buffer(source.data() ? 0 : static_cast<std::size_t>(length - lowest), '\0');
    const char* tail = source.read(lowest, static_cast<std::size_t>(length - lowest), buffer.data());
    for (std::uint64_t pos = length - endSize;; --pos) {
        const char* p = tail + (pos - lowest);
        if (le32(p) == endSignature && pos + endSize + le16(p + 20) <= length) {
            endPos = pos;
            return true;
        }
        if (pos == lowest) return false;
    }
}

// Where a member's local record (header, name, extra field and data) lies,
// as its local header states it.
struct Extent {
    std::uint64_t start = 0, end = 0;
    const std::string* name = nullptr;
};

// The local record of a member, when its header is where its entry says and
// the record ends before the end record; the other members fail on expanding.
bool localExtent(const Source& source, std::uint64_t endRecord, const ZipMember& entry, Extent& extent) {
    const std::uint64_t pos = entry.localOffset;
    if (pos + localSize > endRecord) return false;
    char buffer[localSize];
    const char* h = source.read(pos, localSize, buffer);
    if (le32(h) != localSignature) return false;
    const std::uint64_t end = pos + localSize + le16(h + 26) + le16(h + 28) + le32(h + 18);
    if (end > endRecord) return false;
    extent = {pos, end, &entry.name};
    return true;
}

// Members sharing bytes would expand the same data again and again.
void refuseOverlaps(const Source& source, const Directory& dir, const std::string& label) {
    std::vector<Extent> extents;
    extents.reserve(dir.members.size());
    for (const auto& [name, entry] : dir.members) {
        Extent e;
        if (localExtent(source, dir.endRecord, entry, e)) extents.push_back(e);
    }
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
    const Extent* reach = nullptr;  // the record reaching furthest so far
    for (const Extent& e : extents) {
        if (reach && e.start < reach->end)
            refuse(label, "members " + shownName(*reach->name) + " and " + shownName(*e.name) +
                              " overlap (their local records share bytes)");
        if (!reach || e.end > reach->end) reach = &e;
    }
}

}  // namespace

std::shared_ptr<const Source> imageSource(std::string image) {
    return std::make_shared<ImageSource>(std::move(image));
}

std::shared_ptr<const Source> fileSource(const std::string& path) { return std::make_shared<FileSource>(path); }

std::string shownName(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '\0' ? std::string("<NUL>") : std::string(1, c);
    return out;
}

Directory read(const Source& source, const std::string& label) {
    Directory dir;
    std::uint64_t end = 0;
    if (!findEnd(source, end)) refuse(label, "no end of central directory record");
    dir.endRecord = end;

    char record[endSize];
    const char* e = source.read(end, endSize, record);
    const std::uint16_t onDisk = le16(e + 8);
    const std::uint16_t total = le16(e + 10);
    if (onDisk != total) refuse(label, "multi-disk archives are not supported");
    const std::uint64_t dirSize = le32(e + 12);
    const std::uint64_t dirStart = le32(e + 16);
    const std::uint16_t commentLength = le16(e + 20);
    if (dirStart + dirSize > end) refuse(label, "central directory lies past its end record");
    const std::uint64_t dirEnd = dirStart + dirSize;

    Window window(source, dirEnd);
    std::uint64_t pos = dirStart;
    for (std::uint32_t i = 0; i < total; ++i) {
        if (pos + centralSize > dirEnd || le32(window.at(pos, 4)) != centralSignature)
            refuse(label, "bad central directory entry " + std::to_string(i));
        const char* c = window.at(pos, centralSize);
        const std::uint64_t nameLen = le16(c + 28);
        const std::uint64_t extraLen = le16(c + 30);
        const std::uint64_t commentLen = le16(c + 32);
        const std::uint64_t next = pos + centralSize + nameLen + extraLen + commentLen;
        if (next > dirEnd) refuse(label, "central directory entry " + std::to_string(i) + " runs past the directory");

        ZipMember entry;
        entry.method = le16(c + 10);
        entry.crc = le32(c + 16);
        entry.compressedSize = le32(c + 20);
        entry.size = le32(c + 24);
        entry.localOffset = le32(c + 42);
        entry.inImage = true;
        entry.name.assign(window.at(pos + centralSize, nameLen), nameLen);
        std::string key = entry.name;
        dir.members.insert_or_assign(std::move(key), std::move(entry));
        pos = next;
    }
    if (pos != dirEnd) refuse(label, "central directory size does not match its entries");
    dir.comment.resize(commentLength);
    if (commentLength) dir.comment.assign(source.read(end + endSize, commentLength, dir.comment.data()), commentLength);
    refuseOverlaps(source, dir, label);
    return dir;
}

void expand(const Source& source, std::uint64_t endRecord, const ZipMember& entry, const std::string& label,
            const Sink& sink) {
    const std::string what = "member " + shownName(entry.name) + ": ";
    const std::uint64_t pos = entry.localOffset;
    char header[localSize];
    if (pos + localSize > endRecord) refuse(label, what + "no local header at its offset");
    const char* h = source.read(pos, localSize, header);
    if (le32(h) != localSignature) refuse(label, what + "no local header at its offset");
    // Method, flags and sizes count as the local header states them.
    const std::uint16_t flags = le16(h + 6);
    const std::uint16_t method = le16(h + 8);
    const std::uint32_t crc = le32(h + 14);
    const std::uint64_t packed = le32(h + 18);
    const std::uint32_t size = le32(h + 22);
    const std::uint64_t start = pos + localSize + le16(h + 26) + le16(h + 28);
    if (flags & 1) refuse(label, what + "encrypted members are not supported");
    if (start + packed > endRecord) refuse(label, what + "data runs past the end of the archive");
    if (method != 0 && method != 8)
        refuse(label, what + "compression method " + std::to_string(method) + " is not supported");

    std::uint32_t sum = 0;
    auto take = [&](const char* data, std::size_t n) {
        sum = Deflate::crc32Update(sum, data, n);
        sink(data, n);
    };
    if (method == 0) {
        std::string buffer(source.data() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(packed, storedStep)), '\0');
        for (std::uint64_t done = 0; done < packed;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(packed - done, storedStep));
            take(source.read(start + done, n, buffer.data()), n);
            done += n;
        }
    } else {
        // One inflater per thread, kept from member to member.
        thread_local Deflate::Inflater inflater;
        const bool ok = inflater.run(
            packed, size,
            [&](std::uint64_t offset, std::size_t n, char* buffer) { return source.read(start + offset, n, buffer); },
            take);
        if (!ok) refuse(label, what + "damaged compressed data");
    }
    if (sum != crc) refuse(label, what + "CRC-32 mismatch");
}

}  // namespace platform::ziparchive::ZipReader
