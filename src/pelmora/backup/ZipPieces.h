#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ziparchive/ZipArchive.h"

// What ties the pieces of one cut file together: each piece's member carries
// an extra field naming its packing (a set identifier drawn at random) and the
// whole file's size and CRC-32, so that a join refuses pieces of two packings
// of one file and checks what it joined. ZIP readers skip extra fields they do
// not know, so the pieces still join with `unzip -p`.
namespace pelmora::backup::ZipPieces {

// A private header ID, clear of the IDs APPNOTE and Info-ZIP register.
constexpr std::uint16_t fieldId = 0x6c50;
// The field's data, little-endian: version (1 byte, 1), set identifier (16
// bytes), whole file's size (8 bytes), whole file's CRC-32 (4 bytes).
constexpr std::size_t fieldLength = 29;

struct Identity {
    std::string set;  // 16 bytes
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool operator==(const Identity&) const = default;
};

// A new packing's identity for a file of that size and CRC-32.
Identity fresh(std::uint64_t size, std::uint32_t crc);
// The whole extra-field record (ID, length, data) of an identity.
std::string field(const Identity& identity);
// The identity a member carries in its extra field; none for pieces written
// before pieces carried one, or a field of another version.
std::optional<Identity> of(const platform::ziparchive::ZipMember& member);

}  // namespace pelmora::backup::ZipPieces
