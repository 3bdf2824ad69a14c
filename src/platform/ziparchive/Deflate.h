#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ziparchive/ZipArchive.h"

// Raw deflate streams (no zlib header or trailer) and CRC-32 for members.
namespace platform::ziparchive::Deflate {

// Deflates each member's data (held, or read from its source file in bounded
// chunks) at the default level and sets compressed (or its spooled place),
// compressedSize, size and crc. Runs on up to `threads` threads, one zlib
// stream each; the bytes do not depend on the thread count or the chunks.
// With leaveOutUnreadable, a member whose source file cannot be read gets
// readError set (and gives its spool space back) instead of raising.
void compressMembers(const std::vector<ZipMember*>& members, unsigned threads, bool leaveOutUnreadable = false);

// Inflates a raw deflate stream in bounded steps, so that memory follows the
// data really produced, never the size a header states. Keep one per thread:
// its stream and buffers are reused from member to member.
class Inflater {
public:
    // Gives n bytes of compressed data from `offset` within it, either in place
    // or copied into `buffer` (which has room for n bytes).
    using Input = std::function<const char*(std::uint64_t offset, std::size_t n, char* buffer)>;
    // Takes the next expanded bytes, in order.
    using Output = std::function<void(const char* data, std::size_t n)>;

    static constexpr std::size_t inputStep = std::size_t{256} << 10;
    static constexpr std::size_t outputStep = std::size_t{1} << 20;

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates `packed` bytes that must expand to exactly expectedSize bytes;
    // false when the stream is damaged, ends early, or would pass that size
    // (it stops there). What was handed to output before then stays handed.
    bool run(std::uint64_t packed, std::uint64_t expectedSize, const Input& input, const Output& output);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::string in_, out_;
};

// Inflates a raw deflate stream that must expand to exactly expectedSize
// bytes; false (and out empty) when the stream is damaged or its size differs.
bool inflateRaw(const char* data, std::size_t size, std::uint32_t expectedSize, std::string& out);

std::uint32_t crc32(const char* data, std::size_t size);
// The CRC-32 of earlier bytes carried on over the next ones.
std::uint32_t crc32Update(std::uint32_t crc, const char* data, std::size_t size);
// The CRC-32 of two runs of bytes one after the other, from theirs.
std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize);

}  // namespace platform::ziparchive::Deflate
