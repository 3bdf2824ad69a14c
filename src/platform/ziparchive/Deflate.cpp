#include "platform/ziparchive/Deflate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/ziparchive/Memory.h"
#include "platform/ziparchive/Parallel.h"

namespace platform::ziparchive::Deflate {

namespace {

constexpr std::uint64_t maxField = std::numeric_limits<std::uint32_t>::max();
// Deflate cannot expand more than about 1032:1; a larger stated size is a lie
// that must not make us allocate gigabytes.
constexpr std::uint64_t maxRatio = 1032;
// Bounded buffers: what a worker holds whatever the size of its member.
constexpr std::size_t inputChunk = std::size_t{1} << 20;
constexpr std::size_t outputChunk = std::size_t{256} << 10;

[[noreturn]] void readFailed(const std::string& path, int error) {
    throw SourceError("cannot read " + path + ": " + std::strerror(error));
}

// A member's expanded data, handed out in chunks: its data in memory, or its
// file (all of it, or the range a piece holds).
class Source {
public:
    explicit Source(const ZipMember& m) : member_(m) {
        if (m.source.empty()) return;
        fd_ = ::open(m.source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) readFailed(m.source, errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) readFailed(m.source, errno);
        if (!S_ISREG(st.st_mode)) readFailed(m.source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~Source() {
        if (fd_ >= 0) ::close(fd_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Up to `room` bytes: a pointer to them and their count; 0 at the end.
    std::size_t next(std::string& buffer, const char*& at) {
        if (member_.source.empty()) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(inputChunk, member_.data.size() - done_));
            at = member_.data.data() + done_;
            done_ += n;
            return n;
        }
        std::uint64_t want = inputChunk;
        if (member_.sourceLength) want = std::min<std::uint64_t>(want, *member_.sourceLength - done_);
        if (buffer.size() < inputChunk) buffer.resize(inputChunk);
        std::size_t got = 0;
        while (got < want) {
            ssize_t n = ::pread(fd_, buffer.data() + got, static_cast<std::size_t>(want) - got,
                                static_cast<off_t>(member_.sourceOffset + done_ + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) readFailed(member_.source, errno);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A range that is no longer there: the file shrank since it was read.
        if (got < want && member_.sourceLength)
            throw SourceError(member_.source + " changed while it was packed");
        at = buffer.data();
        done_ += got;
        return got;
    }

private:
    const ZipMember& member_;
    int fd_ = -1;
    std::uint64_t done_ = 0;
};

std::uint64_t expectedSize(const ZipMember& m);

// One raw deflate stream, reused with deflateReset for every member, and the
// buffers of one worker.
class Compressor {
public:
    explicit Compressor(unsigned worker) : worker_(worker) {
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ZipError("cannot start the deflate compressor");
        output_.resize(outputChunk);
    }
    ~Compressor() { deflateEnd(&stream_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void compress(ZipMember& member) {
        if (deflateReset(&stream_) != Z_OK) throw ZipError("cannot reset the deflate compressor");
        begin(member);
        Source source(member);
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        for (;;) {
            const char* at = nullptr;
            const std::size_t n = source.next(input_, at);
            crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(at), n));
            size += n;
            if (member.method == 0) {
                emit(member, at, n);
                if (n == 0) break;
                continue;
            }
            // Input handed in pieces without flushing gives the bytes it
            // gives whole: deflate's output does not depend on the split.
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(at));
            stream_.avail_in = static_cast<uInt>(n);
            const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            int rc = Z_OK;
            do {
                stream_.next_out = reinterpret_cast<Bytef*>(output_.data());
                stream_.avail_out = static_cast<uInt>(output_.size());
                rc = deflate(&stream_, flush);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    throw ZipError("cannot compress member " + member.name);
                emit(member, output_.data(), output_.size() - stream_.avail_out);
            } while (stream_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            if (n == 0) break;
        }
        member.crc = crc;
        member.size = size;
        member.compressedReady = true;
    }

    // A member whose source failed: what it spooled goes back.
    void giveUp(ZipMember& m, const std::string& why) {
        if (m.spool && m.kept && m.compressedSize > 0) m.spool->release(worker_, m.spoolOffset, m.compressedSize);
        std::string().swap(m.compressed);
        m.compressedSize = 0;
        m.compressedReady = false;
        m.readError = why;
    }

private:
    void begin(ZipMember& m) {
        m.compressed.clear();
        m.compressedSize = 0;
        m.kept = true;
        if (m.spool) {
            // Room for what deflate can make of the data, up to what is kept.
            const std::uint64_t size = expectedSize(m);
            m.spoolFile = m.spool->start(worker_, std::min(m.keepLimit, size + size / 1024 + 4096));
            m.spoolOffset = m.spool->end(m.spoolFile);
        }
    }

    void emit(ZipMember& m, const char* bytes, std::size_t n) {
        if (n == 0) return;
        m.compressedSize += n;
        if (!m.kept) return;
        if (m.compressedSize > m.keepLimit) {
            // Never written whole: what was kept of it is given up.
            m.kept = false;
            std::string().swap(m.compressed);
            if (m.spool) m.spool->release(m.spoolFile, m.spoolOffset, m.compressedSize - n);
            return;
        }
        if (m.spool)
            m.spool->append(m.spoolFile, bytes, n);
        else
            m.compressed.append(bytes, n);
    }

    unsigned worker_;
    z_stream stream_{};
    std::string input_, output_;
};

std::uint64_t expectedSize(const ZipMember& m) {
    if (!m.source.empty()) return m.sourceLength ? *m.sourceLength : m.size;
    return m.data.size();
}

}  // namespace

std::uint32_t crc32(const char* data, std::size_t size) { return crc32Update(0, data, size); }

std::uint32_t crc32Update(std::uint32_t crc, const char* data, std::size_t size) {
    return static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize) {
    return static_cast<std::uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(secondSize)));
}

void compressMembers(const std::vector<ZipMember*>& members, unsigned threads, bool leaveOutUnreadable) {
    // Largest first, so one big member does not start last and run alone.
    std::vector<ZipMember*> queue(members);
    std::stable_sort(queue.begin(), queue.end(),
                     [](const ZipMember* a, const ZipMember* b) { return expectedSize(*a) > expectedSize(*b); });
    std::vector<std::unique_ptr<Compressor>> compressors(std::max(1u, threads));
    Parallel::forEach(queue.size(), threads, [&](std::size_t i, unsigned worker) {
        if (!compressors[worker]) compressors[worker] = std::make_unique<Compressor>(worker);
        if (!leaveOutUnreadable) return compressors[worker]->compress(*queue[i]);
        try {
            compressors[worker]->compress(*queue[i]);
        } catch (const SourceError& e) {
            compressors[worker]->giveUp(*queue[i], e.what());
        }
    });
}

struct Inflater::Stream {
    z_stream z{};
    bool ready = false;
};

Inflater::Inflater() : stream_(std::make_unique<Stream>()) {}

Inflater::~Inflater() {
    if (stream_->ready) inflateEnd(&stream_->z);
}

bool Inflater::run(std::uint64_t packed, std::uint64_t expectedSize, const Input& input, const Output& output) {
    if (expectedSize > maxRatio * packed + 64) return false;
    z_stream& z = stream_->z;
    if (!stream_->ready) {
        if (inflateInit2(&z, -15) != Z_OK) return false;
        stream_->ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return false;
    }
    // Buffers grow to what members need, up to one step each.
    const std::size_t inSize = static_cast<std::size_t>(std::min<std::uint64_t>(packed, inputStep));
    const std::size_t outSize = static_cast<std::size_t>(std::min<std::uint64_t>(expectedSize + 1, outputStep));
    if (in_.size() < inSize) in_.resize(inSize);
    if (out_.size() < outSize) out_.resize(outSize);

    z.avail_in = 0;  // nothing left over from the last member
    std::uint64_t fed = 0, produced = 0;
    for (;;) {
        if (z.avail_in == 0 && fed < packed) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(packed - fed, inSize));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input(fed, n, in_.data())));
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        // Room for one byte past the stated size shows a stream that lies.
        const std::uint64_t left = expectedSize - produced + 1;
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(left, outSize));
        z.next_out = reinterpret_cast<Bytef*>(out_.data());
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = room - z.avail_out;
        produced += got;
        if (produced > expectedSize) return false;
        if (got) output(out_.data(), got);
        if (rc == Z_STREAM_END) return produced == expectedSize;
        if (rc == Z_BUF_ERROR && got == 0 && (z.avail_in == 0 && fed == packed)) return false;  // ends early
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    }
}

bool inflateRaw(const char* data, std::size_t size, std::uint32_t expectedSize, std::string& out) {
    out.clear();
    if (size > maxField) return false;
    Inflater inflater;
    const bool ok = inflater.run(
        size, expectedSize, [&](std::uint64_t offset, std::size_t, char*) { return data + offset; },
        [&](const char* p, std::size_t n) { out.append(p, n); });
    if (!ok) out.clear();
    return ok;
}

}  // namespace platform::ziparchive::Deflate
