/*
 * Keeps an archive's members in a map keyed by name. Each member is either an entry of an opened
 * image, whose data stays in the source until expand or load inflates it through ZipReader, or
 * data and files added by the caller. Writing goes through prepare, which checks the limits and
 * compresses pending members with Deflate (possibly into a Spool). layOut then emits a local
 * header and the data for each member in the map's order, followed by the central directory and
 * the end record. build collects these into one string, and write streams them to a descriptor.
 * Only 32-bit fields are written.
 */
#include "platform/ziparchive/ZipArchive.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/ziparchive/Deflate.h"
#include "platform/ziparchive/Memory.h"
#include "platform/ziparchive/Records.h"
#include "platform/ziparchive/ZipReader.h"

namespace platform::ziparchive {

using namespace Records;

namespace {

// Zero means no override; it is atomic so that any thread may set it.
std::atomic<unsigned> threadOverride{0};
constexpr std::uint64_t maxField = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t maxShort = std::numeric_limits<std::uint16_t>::max();

// A UTF-8 name is also written in Info-ZIP's Unicode Path extra field
// (version 1, the CRC-32 of the name field, the name): Info-ZIP's unzip takes
// it from there, and does not heed the flag alone in an archive made on an
// MS-DOS host.
std::uint64_t unicodePathLength(const ZipMember& m) { return m.utf8Name ? 9 + m.name.size() : 0; }
// The Unicode Path field adds 2 bytes of id, 2 of length, 1 of version, 4 of CRC and the name, so
// a 5-byte name gives 14 bytes.
std::uint64_t extraLength(const ZipMember& m) { return unicodePathLength(m) + m.extra.size(); }

void putExtra(std::string& out, const ZipMember& m) {
    if (m.utf8Name) {
        put16(out, unicodePathId);
        // The length field leaves out the 4 bytes of id and length, so it is 5 plus the name's
        // length.
        put16(out, static_cast<std::uint32_t>(unicodePathLength(m) - 4));
        out.push_back(1);
        put32(out, Deflate::crc32(m.name.data(), m.name.size()));
        out += m.name;
    }
    out += m.extra;
}

// The fields a local header and a directory entry share, from "version
// needed to extract" to "extra field length".
void putShared(std::string& out, const ZipMember& m) {
    put16(out, version);
    // No data-descriptor bit is set: the CRC and the sizes are known before the header is written.
    put16(out, m.utf8Name ? flagUtf8Name : 0);
    put16(out, m.method);
    put16(out, 0);  // time
    put16(out, 0);  // date
    put32(out, m.crc);
    // These casts truncate, so prepare must reject sizes of maxField or more before any header is
    // built.
    put32(out, static_cast<std::uint32_t>(m.compressedSize));
    put32(out, static_cast<std::uint32_t>(m.size));
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, static_cast<std::uint32_t>(extraLength(m)));
}

void putLocalHeader(std::string& out, const ZipMember& m) {
    put32(out, localSignature);
    putShared(out, m);
    out += m.name;
    putExtra(out, m);
}

void putCentral(std::string& out, const ZipMember& m, std::uint32_t offset) {
    put32(out, centralSignature);
    // A high byte of 0 in "version made by" stands for an MS-DOS host.
    put16(out, version);  // made by: MS-DOS host
    putShared(out, m);
    put16(out, 0);  // comment
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    // The offset of this member's local header from the start of the archive.
    put32(out, offset);
    out += m.name;
    putExtra(out, m);
}

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ZipError(std::string("cannot write the archive: ") + std::strerror(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

ZipArchive ZipArchive::fromSource(std::shared_ptr<const ZipReader::Source> source, const std::string& label) {
    ZipArchive archive;
    archive.source_ = std::move(source);
    // Only the directory is read here; member data is read later from source_, which the archive
    // keeps.
    ZipReader::Directory dir = ZipReader::read(*archive.source_, label);
    archive.members_ = std::move(dir.members);
    archive.comment_ = std::move(dir.comment);
    archive.endRecord_ = dir.endRecord;
    archive.label_ = label;
    return archive;
}

ZipArchive ZipArchive::open(std::string image, const std::string& label) {
    return fromSource(ZipReader::imageSource(std::move(image)), label);
}

ZipArchive ZipArchive::openFile(const std::string& path) { return fromSource(ZipReader::fileSource(path), path); }

ZipMember& ZipArchive::add(const std::string& name, std::string data, std::uint16_t method) {
    ZipMember m;
    m.name = name;
    m.method = method;
    m.data = std::move(data);
    return add(std::move(m));
}

ZipMember& ZipArchive::add(ZipMember member) {
    // A directory entry copied out of an opened archive carries no data.
    if (member.inImage) throw ZipError("member without data: " + member.name);
    std::string key = member.name;
    // A member with the same name is replaced.
    return members_.insert_or_assign(std::move(key), std::move(member)).first->second;
}

bool ZipArchive::remove(const std::string& name) { return members_.erase(name) > 0; }

ZipMember ZipArchive::take(const std::string& name) {
    auto it = members_.find(name);
    if (it == members_.end()) throw ZipError("no member " + name);
    ZipMember m = std::move(it->second);
    members_.erase(it);
    // The member is loaded while this archive still holds its source, so it carries its own data
    // and can be added elsewhere.
    load(m);
    return m;
}

ZipMember& ZipArchive::addFile(const std::string& name, const std::string& path, std::uint64_t sizeHint,
                               std::uint64_t offset, std::optional<std::uint64_t> length) {
    ZipMember m;
    m.name = name;
    m.source = path;
    // Only a hint until compression sets the real size.
    m.size = sizeHint;
    m.sourceOffset = offset;
    m.sourceLength = length;
    return add(std::move(m));
}

void ZipArchive::setSpool(std::shared_ptr<Spool> spool, std::uint64_t keepLimit) {
    spool_ = std::move(spool);
    keepLimit_ = keepLimit;
}

std::string ZipArchive::expand(const std::string& name) const {
    std::string out;
    expand(name, out);
    return out;
}

void ZipArchive::expand(const std::string& name, std::string& out) const {
    auto it = members_.find(name);
    if (it == members_.end()) throw ZipError("no member " + name);
    if (!it->second.inImage) {
        out = it->second.data;
        return;
    }
    // Grows with the data inflated, whatever size the header states.
    out.clear();
    ZipReader::expand(*source_, endRecord_, it->second, label_,
                      [&](const char* data, std::size_t n) { out.append(data, n); });
}

void ZipArchive::expand(const std::string& name, const std::function<void(const char*, std::size_t)>& sink) const {
    auto it = members_.find(name);
    if (it == members_.end()) throw ZipError("no member " + name);
    if (it->second.inImage)
        ZipReader::expand(*source_, endRecord_, it->second, label_, sink);
    else if (!it->second.data.empty())
        sink(it->second.data.data(), it->second.data.size());
}

void ZipArchive::load(ZipMember& m) const {
    if (!m.inImage) return;
    m.data.clear();
    ZipReader::expand(*source_, endRecord_, m, label_, [&](const char* data, std::size_t n) { m.data.append(data, n); });
    // The member now owns uncompressed data, so it must be compressed again before it can be laid
    // out.
    m.inImage = false;
    m.compressedReady = false;
}

std::vector<ZipMember*> ZipArchive::toCompress(ZipArchive* const* archives, std::size_t count) {
    std::vector<ZipMember*> pending;
    for (std::size_t a = 0; a < count; ++a) {
        ZipArchive& archive = *archives[a];
        for (auto& [name, m] : archive.members_) {
            // Only stored (0) and deflated (8) are accepted; each member of an image is inflated
            // before being queued, and members whose compressed data is ready are skipped.
            if (m.method != 0 && m.method != 8)
                throw ZipError("unsupported compression method " + std::to_string(m.method) + " for " + name);
            archive.load(m);
            if (m.compressedReady) continue;
            m.readError.clear();
            // Members pick up the archive's spool and keep limit here, so compressMembers can
            // spool their data.
            if (archive.spool_) {
                m.spool = archive.spool_;
                m.keepLimit = archive.keepLimit_;
            }
            pending.push_back(&m);
        }
    }
    return pending;
}

void ZipArchive::compressAll(ZipArchive* const* archives, std::size_t count) {
    Deflate::compressMembers(toCompress(archives, count), threadCount());
}

void ZipArchive::compressAllReadable(ZipArchive* const* archives, std::size_t count) {
    Deflate::compressMembers(toCompress(archives, count), threadCount(), true);
}

// Returns the exact archive size. Example: one member "a" with no extra data and 10 compressed
// bytes gives 30+1+10 locally, 46+1 in the directory and 22 for the end record, 110 bytes in all.
std::uint64_t ZipArchive::prepare() {
    if (comment_.size() > maxShort) throw ZipError("archive comment longer than 65535 bytes");
    if (members_.size() > maxShort) throw ZipError("more than 65535 members in one archive");
    ZipArchive* self = this;
    compressAll(&self, 1);

    std::uint64_t localTotal = 0, centralTotal = 0;
    for (const auto& [name, m] : members_) {
        if (name.size() > maxShort || extraLength(m) > maxShort)
            throw ZipError("member name longer than 65535 bytes: " + name);
        // All ones in a size or offset field means "see the ZIP64 record",
        // which these archives never carry.
        if (m.size >= maxField || m.compressedSize >= maxField)
            throw ZipError("member too large for a ZIP archive: " + name);
        // kept is false once releaseSpooled has given the spooled data back.
        if (!m.kept) throw ZipError("the compressed data of " + name + " was not kept");
        localTotal += localSize + name.size() + extraLength(m) + m.compressedSize;
        centralTotal += centralSize + name.size() + extraLength(m);
    }
    // Offsets and the directory size are 32-bit fields, so both totals must stay below all ones.
    if (localTotal >= maxField || centralTotal >= maxField)
        throw ZipError("archive larger than 4 GiB");
    return localTotal + centralTotal + endSize + comment_.size();
}

template <class Bytes, class Data>
void ZipArchive::layOut(Bytes&& bytes, Data&& data) {
    prepare();
    std::vector<std::uint32_t> offsets;
    offsets.reserve(members_.size());
    std::uint64_t at = 0;
    std::string head;
    for (const auto& [name, m] : members_) {
        // Cannot truncate: prepare kept localTotal below maxField.
        offsets.push_back(static_cast<std::uint32_t>(at));
        head.clear();
        putLocalHeader(head, m);
        bytes(head);
        data(m);
        at += head.size() + m.compressedSize;
    }
    std::string tail;
    std::size_t i = 0;
    // The second pass runs in the same map order, so offsets[i] belongs to this member.
    for (const auto& [name, m] : members_) putCentral(tail, m, offsets[i++]);
    const auto directorySize = static_cast<std::uint32_t>(tail.size());
    put32(tail, endSignature);
    put16(tail, 0);  // this disk
    put16(tail, 0);  // directory's disk
    put16(tail, static_cast<std::uint32_t>(members_.size()));
    put16(tail, static_cast<std::uint32_t>(members_.size()));
    put32(tail, directorySize);
    // at is now where the directory starts.
    put32(tail, static_cast<std::uint32_t>(at));
    put16(tail, static_cast<std::uint32_t>(comment_.size()));
    tail += comment_;
    bytes(tail);
}

std::string ZipArchive::build() {
    std::string image, spooled;
    // prepare gives the exact final size, so image is allocated once.
    Memory::reserveLarge(image, prepare());
    layOut([&](const std::string& b) { image += b; },
           [&](const ZipMember& m) {
               // A member that is not spooled holds its compressed bytes in memory; the spooled
               // buffer is reused across members.
               if (!m.spool) return void(image += m.compressed);
               m.spool->read(m.spoolFile, m.spoolOffset, m.compressedSize, spooled);
               image += spooled;
           });
    return image;
}

void ZipArchive::write(int fd) {
    // Headers are gathered and written between the members' data.
    std::string pending;
    // Headers and in-memory data are gathered up to 1 MiB before each write, which saves system
    // calls.
    auto drain = [&] {
        writeAll(fd, pending.data(), pending.size());
        pending.clear();
    };
    layOut(
        [&](const std::string& b) {
            pending += b;
            if (pending.size() >= (std::size_t{1} << 20)) drain();
        },
        [&](const ZipMember& m) {
            if (!m.spool) {
                pending += m.compressed;
                if (pending.size() >= (std::size_t{1} << 20)) drain();
                return;
            }
            // copyTo writes at fd's current position, so the gathered headers must reach fd first.
            drain();
            m.spool->copyTo(m.spoolFile, m.spoolOffset, m.compressedSize, fd);
        });
    drain();
}

void ZipArchive::releaseSpooled() {
    for (auto& [name, m] : members_) {
        // Members that are not spooled, or already released, are left alone; a released member
        // makes a later prepare throw.
        if (!m.spool || !m.kept) continue;
        m.spool->release(m.spoolFile, m.spoolOffset, m.compressedSize);
        m.kept = false;
    }
}

std::uint64_t ZipArchive::recordsLength(const ZipMember& member) {
    // The name and extra data appear in both the local header and the directory entry: a 5-byte
    // name with no extra data gives 30+46+10 = 86 bytes.
    return localSize + centralSize + 2 * (member.name.size() + extraLength(member));
}

void ZipArchive::setThreadCount(unsigned count) { threadOverride = count; }

unsigned ZipArchive::threadCount() {
    if (unsigned n = threadOverride) return n;
    // hardware_concurrency may return 0 when it cannot tell, so at least one thread is used.
    unsigned hw = std::thread::hardware_concurrency();
    return hw ? hw : 1;
}

}  // namespace platform::ziparchive
