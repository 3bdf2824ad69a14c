#pragma once
// Hand-made ZIP images for reader tests: local records laid out by the test,
// then a central directory whose entries may point anywhere, and an end record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8 & 0xff));
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}
inline std::uint32_t get32(const std::string& s, std::size_t p) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[p + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
inline std::uint16_t get16(const std::string& s, std::size_t p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[p]) | static_cast<unsigned char>(s[p + 1]) << 8);
}

// One local record: header, name, extra field and the given (already
// compressed) data.
inline std::string localRecord(const std::string& name, const std::string& data, std::uint16_t method,
                               std::uint32_t crc, std::uint32_t size, std::uint16_t flags = 0,
                               const std::string& extra = "") {
    std::string s;
    put32(s, 0x04034b50);
    put16(s, 20);
    put16(s, flags);
    put16(s, method);
    put32(s, 0);  // time and date
    put32(s, crc);
    put32(s, static_cast<std::uint32_t>(data.size()));
    put32(s, size);
    put16(s, static_cast<std::uint32_t>(name.size()));
    put16(s, static_cast<std::uint32_t>(extra.size()));
    return s + name + extra + data;
}

// A local record as streaming writers make it (flag bit 3): CRC-32 and sizes
// zero in the header, then the data, then a data descriptor repeating them,
// with or without its optional signature (or none at all).
enum class Descriptor { Signed, Bare, None };
inline std::string streamedRecord(const std::string& name, const std::string& data, std::uint16_t method,
                                  std::uint32_t crc, std::uint32_t size, Descriptor descriptor) {
    std::string s = localRecord(name, "", method, 0, 0, 0x0008) + data;
    if (descriptor == Descriptor::None) return s;
    if (descriptor == Descriptor::Signed) put32(s, 0x08074b50);
    put32(s, crc);
    put32(s, static_cast<std::uint32_t>(data.size()));
    put32(s, size);
    return s;
}

// A directory entry for the local record at localOffset; what it states
// other than the local header's values is given here.
struct DirectoryEntry {
    std::string name = "";
    std::uint32_t localOffset = 0;
    std::optional<std::uint32_t> crc = std::nullopt, compressedSize = std::nullopt, size = std::nullopt;
    std::uint16_t flags = 0;
    std::optional<std::uint16_t> method = std::nullopt;
    std::string extra = "";
    std::uint16_t diskStart = 0;
};

// `records` followed by a directory of `entries`, each copying method, CRC
// and sizes from the local header it points at unless it states its own,
// then an end record.
inline std::string withDirectory(const std::string& records, const std::vector<DirectoryEntry>& entries,
                                 const std::string& comment = "") {
    std::string dir;
    for (const DirectoryEntry& e : entries) {
        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, e.flags);
        put16(dir, e.method.value_or(get16(records, e.localOffset + 8)));
        put32(dir, 0);
        put32(dir, e.crc.value_or(get32(records, e.localOffset + 14)));
        put32(dir, e.compressedSize.value_or(get32(records, e.localOffset + 18)));
        put32(dir, e.size.value_or(get32(records, e.localOffset + 22)));
        put16(dir, static_cast<std::uint32_t>(e.name.size()));
        put16(dir, static_cast<std::uint32_t>(e.extra.size()));
        put16(dir, 0);  // comment length
        put16(dir, e.diskStart);
        put16(dir, 0);  // internal attributes
        put32(dir, 0);  // external attributes
        put32(dir, e.localOffset);
        dir += e.name + e.extra;
    }
    std::string image = records + dir;
    put32(image, 0x06054b50);
    put32(image, 0);
    put16(image, static_cast<std::uint32_t>(entries.size()));
    put16(image, static_cast<std::uint32_t>(entries.size()));
    put32(image, static_cast<std::uint32_t>(dir.size()));
    put32(image, static_cast<std::uint32_t>(records.size()));
    put16(image, static_cast<std::uint32_t>(comment.size()));
    return image + comment;
}

}  // namespace testsupport
