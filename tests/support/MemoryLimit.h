#pragma once
// Work done in a child process whose address space may grow only a little:
// what must stay within bounded memory is shown to, whatever its data's size.
#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

// Runs `work` in a forked child whose address space may grow by at most
// `extra` bytes; gives back the text it returns, "error: ..." for what it
// throws, or how it died. The child is killed after five minutes.
std::string underMemoryLimit(std::uint64_t extra, const std::function<std::string()>& work);

// The same in a child that may write no file longer than `bytes`, as on a
// file system with a file size limit (FAT).
std::string underFileSizeLimit(std::uint64_t bytes, const std::function<std::string()>& work);

// What this process's address space takes now, in bytes.
std::uint64_t addressSpace();

}  // namespace testsupport
