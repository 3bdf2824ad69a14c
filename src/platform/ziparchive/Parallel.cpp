/*
 * Runs body over the indices 0 .. count-1 on a pool of threads that each pull the next index from
 * a shared atomic counter, so items start in index order but may finish in any order. A throwing
 * item sets the stop flag, after which no thread takes a new index, though items already running
 * finish. Under the mutex the exception with the lowest index is kept, so a lower index that fails
 * after a higher one still wins, and it is rethrown only after every thread has joined.
 */
#include "platform/ziparchive/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ziparchive/ZipArchive.h"

namespace platform::ziparchive::Parallel {

void forEach(std::size_t count, unsigned threads, const std::function<void(std::size_t, unsigned)>& body) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::size_t failedAt = count;
    std::exception_ptr failure;
    auto work = [&](unsigned worker) {
        while (!stop) {
            const std::size_t i = next++;
            if (i >= count) return;
            try {
                body(i, worker);
            } catch (...) {
                std::lock_guard<std::mutex> guard(lock);
                if (i < failedAt) {
                    failedAt = i;
                    failure = std::current_exception();
                }
                stop = true;
            }
        }
    };
    // Threads 0 counts as 1, and there are never more workers than items: count 3 with threads 8
    // starts 3 threads, and count 0 gives 0, so work(0) returns at once on the caller's thread.
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), count));
    if (workers <= 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        pool.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work, w);
        for (auto& t : pool) t.join();
    }
    if (failure) std::rethrow_exception(failure);
}

unsigned defaultThreads() { return ZipArchive::threadCount(); }

}  // namespace platform::ziparchive::Parallel
