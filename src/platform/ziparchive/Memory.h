#pragma once
#include <cstddef>
#include <string>

// Large buffers (file contents, images, compressed data) are asked to sit on
// huge pages where the system offers them: one page fault per 2 MiB instead
// of one per 4 KiB is a large share of packing and extracting time.
namespace platform::ziparchive::Memory {

// Gives s room for n bytes; a fresh large allocation gets the huge-page hint.
void reserveLarge(std::string& s, std::size_t n);

}  // namespace platform::ziparchive::Memory
