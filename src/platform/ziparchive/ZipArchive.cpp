#include "platform/ziparchive/ZipArchive.h"

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "platform/ziparchive/Deflate.h"
#include "platform/ziparchive/Memory.h"
#include "platform/ziparchive/Records.h"
#include "platform/ziparchive/ZipReader.h"

namespace platform::ziparchive {

using namespace Records;

namespace {

std::atomic<unsigned> threadOverride{0};
constexpr std::uint64_t maxField = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t maxShort = std::numeric_limits<std::uint16_t>::max();

// The fields a local header and a directory entry share, from "version
// needed to extract" to "extra field length".
void putShared(std::string& out, const ZipMember& m) {
    put16(out, version);
    put16(out, 0);  // flags
    put16(out, m.method);
    put16(out, 0);  // time
    put16(out, 0);  // date
    put32(out, m.crc);
    put32(out, m.compressedSize);
    put32(out, m.size);
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, 0);  // extra field
}

void putLocal(std::string& out, const ZipMember& m) {
    put32(out, localSignature);
    putShared(out, m);
    out += m.name;
    out += m.compressed;
}

void putCentral(std::string& out, const ZipMember& m, std::uint32_t offset) {
    put32(out, centralSignature);
    put16(out, version);  // made by: MS-DOS host
    putShared(out, m);
    put16(out, 0);  // comment
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, offset);
    out += m.name;
}

}  // namespace

ZipArchive ZipArchive::open(std::string image, const std::string& label) {
    ZipArchive archive;
    archive.source_ = ZipReader::imageSource(std::move(image));
    ZipReader::Directory dir = ZipReader::read(*archive.source_, label);
    archive.members_ = std::move(dir.members);
    archive.comment_ = std::move(dir.comment);
    archive.endRecord_ = dir.endRecord;
    archive.label_ = label;
    return archive;
}

ZipArchive ZipArchive::openFile(const std::string& path) {
    ZipArchive archive;
    archive.source_ = ZipReader::fileSource(path);
    ZipReader::Directory dir = ZipReader::read(*archive.source_, path);
    archive.members_ = std::move(dir.members);
    archive.comment_ = std::move(dir.comment);
    archive.endRecord_ = dir.endRecord;
    archive.label_ = path;
    return archive;
}

void ZipArchive::add(const std::string& name, std::string data, std::uint16_t method) {
    ZipMember m;
    m.name = name;
    m.method = method;
    m.data = std::move(data);
    add(std::move(m));
}

void ZipArchive::add(ZipMember member) {
    // A directory entry copied out of an opened archive carries no data.
    if (member.inImage) throw ZipError("member without data: " + member.name);
    std::string key = member.name;
    members_.insert_or_assign(std::move(key), std::move(member));
}

bool ZipArchive::remove(const std::string& name) { return members_.erase(name) > 0; }

ZipMember ZipArchive::take(const std::string& name) {
    auto it = members_.find(name);
    if (it == members_.end()) throw ZipError("no member " + name);
    ZipMember m = std::move(it->second);
    members_.erase(it);
    load(m);
    return m;
}

void ZipArchive::shareHead(const std::string& name, ZipArchive& piece) {
    auto it = members_.find(name);
    if (it == members_.end()) throw ZipError("no member " + name);
    if (piece.members_.size() != 1) throw ZipError("a head archive holds one member");
    it->second.head = &piece.members_.begin()->second;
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
    m.inImage = false;
    m.compressedReady = false;
}

void ZipArchive::compressAll(ZipArchive* const* archives, std::size_t count) {
    std::vector<ZipMember*> pending;
    for (std::size_t a = 0; a < count; ++a) {
        ZipArchive& archive = *archives[a];
        for (auto& [name, m] : archive.members_) {
            if (m.method != 0 && m.method != 8)
                throw ZipError("unsupported compression method " + std::to_string(m.method) + " for " + name);
            archive.load(m);
            if (!m.compressedReady) pending.push_back(&m);
        }
    }
    Deflate::compressMembers(pending, threadCount());
}

std::uint64_t ZipArchive::prepare() {
    if (comment_.size() > maxShort) throw ZipError("archive comment longer than 65535 bytes");
    if (members_.size() > maxShort) throw ZipError("more than 65535 members in one archive");
    ZipArchive* self = this;
    compressAll(&self, 1);

    std::uint64_t localTotal = 0, centralTotal = 0;
    for (const auto& [name, m] : members_) {
        if (name.size() > maxShort) throw ZipError("member name longer than 65535 bytes: " + name);
        localTotal += localSize + name.size() + m.compressedSize;
        centralTotal += centralSize + name.size();
    }
    if (localTotal > maxField || centralTotal > maxField)
        throw ZipError("archive larger than 4 GiB");
    return localTotal + centralTotal + endSize + comment_.size();
}

std::string ZipArchive::build() {
    std::string image;
    const std::uint64_t length = prepare();
    Memory::reserveLarge(image, length);
    image.reserve(length);
    std::vector<std::uint32_t> offsets;
    offsets.reserve(members_.size());
    for (const auto& [name, m] : members_) {
        offsets.push_back(static_cast<std::uint32_t>(image.size()));
        putLocal(image, m);
    }
    const auto directoryStart = static_cast<std::uint32_t>(image.size());
    std::size_t i = 0;
    for (const auto& [name, m] : members_) putCentral(image, m, offsets[i++]);
    const auto directorySize = static_cast<std::uint32_t>(image.size() - directoryStart);

    put32(image, endSignature);
    put16(image, 0);  // this disk
    put16(image, 0);  // directory's disk
    put16(image, static_cast<std::uint32_t>(members_.size()));
    put16(image, static_cast<std::uint32_t>(members_.size()));
    put32(image, directorySize);
    put32(image, directoryStart);
    put16(image, static_cast<std::uint32_t>(comment_.size()));
    image += comment_;
    return image;
}

void ZipArchive::setThreadCount(unsigned count) { threadOverride = count; }

unsigned ZipArchive::threadCount() {
    if (unsigned n = threadOverride) return n;
    unsigned hw = std::thread::hardware_concurrency();
    return hw ? hw : 1;
}

}  // namespace platform::ziparchive
