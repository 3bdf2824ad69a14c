#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ziparchive/ZipArchive.h"

// Raw deflate streams (no zlib header or trailer) and CRC-32 for members.
namespace platform::ziparchive::Deflate {

// Deflates each member's data at the default level and sets compressed,
// compressedSize, size and crc. Runs on up to `threads` threads, one zlib
// stream each; the bytes do not depend on the thread count. A member's head
// (if it is in the list too) is compressed from the member's own stream.
void compressMembers(const std::vector<ZipMember*>& members, unsigned threads);

// Inflates a raw deflate stream that must expand to exactly expectedSize
// bytes; false when the stream is damaged or its size differs.
bool inflateRaw(const char* data, std::size_t size, std::uint32_t expectedSize, std::string& out);

std::uint32_t crc32(const char* data, std::size_t size);

}  // namespace platform::ziparchive::Deflate
