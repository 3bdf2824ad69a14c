#include "platform/ziparchive/Deflate.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <zlib.h>

#include "platform/ziparchive/Memory.h"
#include "platform/ziparchive/Parallel.h"

namespace platform::ziparchive::Deflate {

namespace {

constexpr std::uint64_t maxField = std::numeric_limits<std::uint32_t>::max();
// Deflate cannot expand more than about 1032:1; a larger stated size is a lie
// that must not make us allocate gigabytes.
constexpr std::uint64_t maxRatio = 1032;

// One raw deflate stream, reused with deflateReset for every member.
class Compressor {
public:
    Compressor() {
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ZipError("cannot start the deflate compressor");
    }
    ~Compressor() { deflateEnd(&stream_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void compress(ZipMember& member) {
        const std::string& in = member.data;
        if (in.size() > maxField)
            throw ZipError("member too large for a ZIP archive: " + member.name);
        if (deflateReset(&stream_) != Z_OK) throw ZipError("cannot reset the deflate compressor");
        // A scratch buffer kept across members: its pages are faulted in once,
        // and the member keeps only a copy of the bytes really produced.
        const std::size_t bound = deflateBound(&stream_, static_cast<uLong>(in.size()));
        if (scratch_.size() < bound) {
            Memory::reserveLarge(scratch_, bound);
            scratch_.resize(bound);
        }
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream_.avail_in = static_cast<uInt>(in.size());
        stream_.next_out = reinterpret_cast<Bytef*>(scratch_.data());
        stream_.avail_out = static_cast<uInt>(std::min<std::uint64_t>(bound, maxField));
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END)
            throw ZipError("cannot compress member " + member.name);
        if (stream_.total_out > maxField)
            throw ZipError("member too large for a ZIP archive: " + member.name);
        std::string out;
        Memory::reserveLarge(out, stream_.total_out);
        out.assign(scratch_.data(), stream_.total_out);
        member.crc = crc32(in.data(), in.size());
        member.size = static_cast<std::uint32_t>(in.size());
        member.compressedSize = static_cast<std::uint32_t>(out.size());
        member.compressed = std::move(out);
        member.compressedReady = true;
    }

private:
    z_stream stream_{};
    std::string scratch_;
};

void store(ZipMember& member) {
    if (member.data.size() > maxField)
        throw ZipError("member too large for a ZIP archive: " + member.name);
    member.crc = crc32(member.data.data(), member.data.size());
    member.size = static_cast<std::uint32_t>(member.data.size());
    member.compressed = member.data;
    member.compressedSize = member.size;
    member.compressedReady = true;
}

}  // namespace

std::uint32_t crc32(const char* data, std::size_t size) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

void compressMembers(const std::vector<ZipMember*>& members, unsigned threads) {
    // Largest first, so one big member does not start last and run alone.
    std::vector<ZipMember*> queue(members);
    std::stable_sort(queue.begin(), queue.end(),
                     [](const ZipMember* a, const ZipMember* b) { return a->data.size() > b->data.size(); });
    std::vector<std::unique_ptr<Compressor>> compressors(std::max(1u, threads));
    Parallel::forEach(queue.size(), threads, [&](std::size_t i, unsigned worker) {
        if (queue[i]->method == 0) return store(*queue[i]);
        if (!compressors[worker]) compressors[worker] = std::make_unique<Compressor>();
        compressors[worker]->compress(*queue[i]);
    });
}

bool inflateRaw(const char* data, std::size_t size, std::uint32_t expectedSize, std::string& out) {
    out.clear();
    if (expectedSize > maxRatio * size + 64 || size > maxField) return false;
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return false;
    // One spare byte shows a stream that expands beyond its stated size.
    Memory::reserveLarge(out, static_cast<std::size_t>(expectedSize) + 1);
    out.assign(static_cast<std::size_t>(expectedSize) + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out.size(), maxField));
    int rc = inflate(&stream, Z_FINISH);
    bool ok = rc == Z_STREAM_END && stream.total_out == expectedSize;
    inflateEnd(&stream);
    out.resize(ok ? expectedSize : 0);
    return ok;
}

}  // namespace platform::ziparchive::Deflate
