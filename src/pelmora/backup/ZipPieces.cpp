/*
 * Builds and reads the extra-field record that marks each piece of a cut file. fresh draws a
 * random 16-byte set identifier from the kernel. field lays out the header ID, length, version 1,
 * set, size and CRC, all little-endian. of parses that same layout back from a member's extra data
 * and gives nothing when the length or version byte differ.
 */
#include "pelmora/backup/ZipPieces.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/random.h>

#include "platform/ziparchive/ZipReader.h"

namespace pelmora::backup::ZipPieces {

namespace {

constexpr std::size_t setLength = 16;

// Appends the low `bytes` bytes of v, least significant first; put(out, 0x0102, 2) appends 0x02,
// then 0x01.
void put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t get(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

}  // namespace

Identity fresh(std::uint64_t size, std::uint32_t crc) {
    Identity identity{std::string(setLength, '\0'), size, crc};
    for (std::size_t done = 0; done < setLength;) {
        // getrandom may fill fewer bytes than asked or be interrupted, so the loop retries until
        // all 16 are in.
        const ssize_t n = ::getrandom(identity.set.data() + done, setLength - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("no random set identifier for a cut file: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    return identity;
}

std::string field(const Identity& identity) {
    std::string out;
    put(out, fieldId, 2);
    put(out, fieldLength, 2);
    out.push_back(1);
    out += identity.set;
    put(out, identity.size, 8);
    put(out, identity.crc, 4);
    return out;
}

std::optional<Identity> of(const platform::ziparchive::ZipMember& member) {
    const std::optional<std::string_view> data = platform::ziparchive::ZipReader::extraRecord(member.extra, fieldId);
    // Data offsets: 0 version, 1 to 16 set, 17 to 24 size, 25 to 28 CRC, 29 bytes in all.
    if (!data || data->size() != fieldLength || (*data)[0] != 1) return std::nullopt;
    return Identity{std::string(data->substr(1, setLength)), get(*data, 1 + setLength, 8),
                    static_cast<std::uint32_t>(get(*data, 1 + setLength + 8, 4))};
}

}  // namespace pelmora::backup::ZipPieces
