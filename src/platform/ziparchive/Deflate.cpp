#include "platform/ziparchive/Deflate.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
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

    void compress(ZipMember& member, ZipMember* head) {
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
        stream_.next_out = reinterpret_cast<Bytef*>(scratch_.data());
        stream_.avail_out = static_cast<uInt>(std::min<std::uint64_t>(bound, maxField));
        std::size_t fed = 0;
        if (head) {
            if (head->data.size() > in.size() || in.compare(0, head->data.size(), head->data) != 0)
                throw ZipError("head member does not start member " + member.name);
            fed = head->data.size();
            stream_.avail_in = static_cast<uInt>(fed);
            if (deflate(&stream_, Z_NO_FLUSH) != Z_OK || stream_.avail_in != 0)
                throw ZipError("cannot compress member " + member.name);
            finishHead(*head);
        }
        stream_.avail_in = static_cast<uInt>(in.size() - fed);
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END)
            throw ZipError("cannot compress member " + member.name);
        if (stream_.total_out > maxField)
            throw ZipError("member too large for a ZIP archive: " + member.name);
        std::string out;
        Memory::reserveLarge(out, stream_.total_out);
        out.assign(scratch_.data(), stream_.total_out);
        setCompressed(member, std::move(out));
    }

private:
    static void setCompressed(ZipMember& member, std::string compressed) {
        member.crc = crc32(member.data.data(), member.data.size());
        member.size = static_cast<std::uint32_t>(member.data.size());
        member.compressedSize = static_cast<std::uint32_t>(compressed.size());
        member.compressed = std::move(compressed);
        member.compressedReady = true;
    }

    // The stream has taken exactly the head's bytes and no flush: finishing a
    // copy of it gives what compressing the head alone gives (deflate's
    // output does not depend on how its input is handed in).
    void finishHead(ZipMember& head) {
        z_stream copy{};
        if (deflateCopy(&copy, &stream_) != Z_OK) throw ZipError("cannot copy the deflate compressor");
        const std::uint64_t done = stream_.total_out;
        // What is still to come is at most the pending bits and the bound of
        // the bytes not yet matched, all within the head's own bound.
        const std::uint64_t room = deflateBound(&copy, static_cast<uLong>(head.data.size())) + 64;
        std::string out;
        Memory::reserveLarge(out, room);
        out.resize(room);
        std::copy(scratch_.data(), scratch_.data() + done, out.data());
        copy.next_out = reinterpret_cast<Bytef*>(out.data() + done);
        copy.avail_out = static_cast<uInt>(std::min<std::uint64_t>(room - done, maxField));
        const int rc = deflate(&copy, Z_FINISH);
        const std::uint64_t total = copy.total_out;
        deflateEnd(&copy);
        if (rc != Z_STREAM_END || total > maxField) throw ZipError("cannot compress member " + head.name);
        out.resize(total);
        setCompressed(head, std::move(out));
    }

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

std::uint32_t crc32(const char* data, std::size_t size) { return crc32Update(0, data, size); }

std::uint32_t crc32Update(std::uint32_t crc, const char* data, std::size_t size) {
    return static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

void compressMembers(const std::vector<ZipMember*>& members, unsigned threads) {
    // Largest first, so one big member does not start last and run alone.
    std::vector<ZipMember*> queue(members);
    std::stable_sort(queue.begin(), queue.end(),
                     [](const ZipMember* a, const ZipMember* b) { return a->data.size() > b->data.size(); });
    std::vector<std::unique_ptr<Compressor>> compressors(std::max(1u, threads));
    // A deflated head of a deflated member is compressed with that member.
    std::set<const ZipMember*> heads;
    for (const ZipMember* m : members)
        if (m->head && m->method != 0 && m->head->method != 0) heads.insert(m->head);
    std::erase_if(queue, [&](const ZipMember* m) { return heads.count(m) > 0; });
    Parallel::forEach(queue.size(), threads, [&](std::size_t i, unsigned worker) {
        ZipMember& m = *queue[i];
        if (m.method == 0) return store(m);
        if (!compressors[worker]) compressors[worker] = std::make_unique<Compressor>();
        compressors[worker]->compress(m, m.head && heads.count(m.head) ? m.head : nullptr);
    });
    for (ZipMember* m : members) m->head = nullptr;  // the link ends here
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
