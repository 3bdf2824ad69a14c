#pragma once
#include <cstdint>
#include <string>

// Signatures and little-endian fields of the ZIP records we write and read.
namespace platform::ziparchive::Records {

constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t descriptorSignature = 0x08074b50;   // optional start of a data descriptor
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;  // right before a ZIP64 archive's end record
constexpr std::uint16_t zip64ExtraId = 0x0001;               // extra field holding 64-bit sizes
constexpr std::uint16_t unicodePathId = 0x7075;              // Info-ZIP's extra field with a UTF-8 name
constexpr std::uint64_t localSize = 30;    // fixed part of a local header
constexpr std::uint64_t centralSize = 46;  // fixed part of a directory entry
constexpr std::uint64_t endSize = 22;      // fixed part of the end record
constexpr std::uint16_t version = 20;

// General purpose flag bits.
constexpr std::uint16_t flagEncrypted = 0x0001;
constexpr std::uint16_t flagDescriptor = 0x0008;         // CRC-32 and sizes follow the data
constexpr std::uint16_t flagStrongEncryption = 0x0040;
constexpr std::uint16_t flagUtf8Name = 0x0800;           // the name is UTF-8
constexpr std::uint16_t flagMaskedHeaders = 0x2000;      // local header values hidden (encrypted directory)

inline void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
// Callers check that pos + 2 (or 4) lies inside the image first.
inline std::uint16_t get16(const std::string& in, std::uint64_t pos) {
    auto b = [&](std::uint64_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(in[i])); };
    return static_cast<std::uint16_t>(b(pos) | (b(pos + 1) << 8));
}
inline std::uint32_t get32(const std::string& in, std::uint64_t pos) {
    return static_cast<std::uint32_t>(get16(in, pos)) | (static_cast<std::uint32_t>(get16(in, pos + 2)) << 16);
}

}  // namespace platform::ziparchive::Records
