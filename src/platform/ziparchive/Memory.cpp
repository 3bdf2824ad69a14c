#include "platform/ziparchive/Memory.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::ziparchive::Memory {

namespace {

constexpr std::size_t hugeFrom = std::size_t{4} << 20;

void adviseHuge(const char* data, std::size_t n) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t start = (first + page - 1) & ~(page - 1);
    const std::uintptr_t end = (first + n) & ~(page - 1);
    // Only a hint: without huge pages the memory is simply used as it is.
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

void reserveLarge(std::string& s, std::size_t n) {
    if (n < hugeFrom || s.capacity() >= n) return;
    s.reserve(n);
    adviseHuge(s.data(), s.capacity());
}

}  // namespace platform::ziparchive::Memory
