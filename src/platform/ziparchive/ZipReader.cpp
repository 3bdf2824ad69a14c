#include "platform/ziparchive/ZipReader.h"

#include "platform/ziparchive/Deflate.h"
#include "platform/ziparchive/Records.h"

namespace platform::ziparchive::ZipReader {

using namespace Records;

namespace {

// How far back the end record is sought (a comment is at most 65535 bytes).
constexpr std::uint64_t endSearchSpan = 66000;

[[noreturn]] void refuse(const std::string& label, const std::string& why) {
    throw ZipError("invalid ZIP archive " + label + ": " + why);
}

bool findEnd(const std::string& image, std::uint64_t& endPos) {
    const std::uint64_t length = image.size();
    if (length < endSize) return false;
    const std::uint64_t lowest = length > endSearchSpan ? length - endSearchSpan : 0;
    for (std::uint64_t pos = length - endSize;; --pos) {
        if (get32(image, pos) == endSignature && pos + endSize + get16(image, pos + 20) <= length) {
            endPos = pos;
            return true;
        }
        if (pos == lowest) return false;
    }
}

}  // namespace

Directory read(const std::string& image, const std::string& label) {
    Directory dir;
    std::uint64_t end = 0;
    if (!findEnd(image, end)) refuse(label, "no end of central directory record");
    dir.endRecord = end;

    const std::uint16_t onDisk = get16(image, end + 8);
    const std::uint16_t total = get16(image, end + 10);
    if (onDisk != total) refuse(label, "multi-disk archives are not supported");
    const std::uint64_t dirSize = get32(image, end + 12);
    const std::uint64_t dirStart = get32(image, end + 16);
    if (dirStart + dirSize > end) refuse(label, "central directory lies past its end record");
    const std::uint64_t dirEnd = dirStart + dirSize;

    std::uint64_t pos = dirStart;
    for (std::uint32_t i = 0; i < total; ++i) {
        if (pos + centralSize > dirEnd || get32(image, pos) != centralSignature)
            refuse(label, "bad central directory entry " + std::to_string(i));
        const std::uint64_t nameLen = get16(image, pos + 28);
        const std::uint64_t extraLen = get16(image, pos + 30);
        const std::uint64_t commentLen = get16(image, pos + 32);
        const std::uint64_t next = pos + centralSize + nameLen + extraLen + commentLen;
        if (next > dirEnd) refuse(label, "central directory entry " + std::to_string(i) + " runs past the directory");

        ZipMember entry;
        entry.name = image.substr(pos + centralSize, nameLen);
        entry.method = get16(image, pos + 10);
        entry.crc = get32(image, pos + 16);
        entry.compressedSize = get32(image, pos + 20);
        entry.size = get32(image, pos + 24);
        entry.localOffset = get32(image, pos + 42);
        entry.inImage = true;
        std::string key = entry.name;
        dir.members.insert_or_assign(std::move(key), std::move(entry));
        pos = next;
    }
    if (pos != dirEnd) refuse(label, "central directory size does not match its entries");
    dir.comment = image.substr(end + endSize, get16(image, end + 20));
    return dir;
}

void expand(const std::string& image, std::uint64_t endRecord, const ZipMember& entry, const std::string& label,
            std::string& out) {
    const std::string what = "member " + entry.name + ": ";
    const std::uint64_t pos = entry.localOffset;
    if (pos + localSize > endRecord || get32(image, pos) != localSignature)
        refuse(label, what + "no local header at its offset");
    // Method, flags and sizes count as the local header states them.
    const std::uint16_t flags = get16(image, pos + 6);
    const std::uint16_t method = get16(image, pos + 8);
    const std::uint32_t crc = get32(image, pos + 14);
    const std::uint64_t packed = get32(image, pos + 18);
    const std::uint32_t size = get32(image, pos + 22);
    const std::uint64_t start = pos + localSize + get16(image, pos + 26) + get16(image, pos + 28);
    if (flags & 1) refuse(label, what + "encrypted members are not supported");
    if (start + packed > endRecord) refuse(label, what + "data runs past the end of the archive");

    if (method == 0) {
        out.assign(image, start, packed);
    } else if (method == 8) {
        if (!Deflate::inflateRaw(image.data() + start, packed, size, out))
            refuse(label, what + "damaged compressed data");
    } else {
        refuse(label, what + "compression method " + std::to_string(method) + " is not supported");
    }
    if (Deflate::crc32(out.data(), out.size()) != crc) refuse(label, what + "CRC-32 mismatch");
}

}  // namespace platform::ziparchive::ZipReader
