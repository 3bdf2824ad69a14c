#pragma once
#include <cstddef>
#include <functional>

// A loop whose items run on a few threads. Items are handed out in index
// order; when items fail, the exception of the lowest failing index is
// rethrown once all threads have stopped, and no new item starts after a
// failure. With one thread (or one item) everything runs on the caller's.
namespace platform::ziparchive::Parallel {

// body(index, worker): worker is 0 .. threads-1, for per-thread state.
void forEach(std::size_t count, unsigned threads, const std::function<void(std::size_t, unsigned)>& body);

// Threads the loops use by default: ZipArchive::threadCount().
unsigned defaultThreads();

}  // namespace platform::ziparchive::Parallel
