/*
 * Checks Parallel::forEach(count, threads, fn), which calls fn(index, worker) once for each index
 * below count, with worker numbers below max(1, threads), so 0 threads acts as 1. One thread runs
 * every call on the caller, and when calls throw, the error of the lowest failing index is the one
 * rethrown.
 */
#include "platform/ziparchive/Parallel.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Parallel = platform::ziparchive::Parallel;

TEST(Parallel, RunsEveryItemOnceWithWorkersInRange) {
    for (unsigned threads : {0u, 1u, 3u, 8u}) {
        std::vector<std::atomic<int>> runs(500);
        std::atomic<bool> badWorker{false};
        Parallel::forEach(runs.size(), threads, [&](std::size_t i, unsigned worker) {
            ++runs[i];
            if (worker >= std::max(1u, threads)) badWorker = true;
        });
        for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << "item " << i << ", " << threads;
        EXPECT_FALSE(badWorker) << threads;
    }
    // With no items fn is never called.
    Parallel::forEach(0, 4, [](std::size_t, unsigned) { FAIL() << "no items, no calls"; });
}

TEST(Parallel, OneThreadRunsOnTheCaller) {
    const auto caller = std::this_thread::get_id();
    Parallel::forEach(10, 1, [&](std::size_t, unsigned) { EXPECT_EQ(std::this_thread::get_id(), caller); });
}

TEST(Parallel, TheLowestFailingItemIsTheError) {
    for (unsigned threads : {1u, 8u}) {
        std::atomic<int> started{0};
        try {
            Parallel::forEach(200, threads, [&](std::size_t i, unsigned) {
                ++started;
                if (i == 40 || i == 41 || i == 150) throw std::runtime_error("item " + std::to_string(i));
            });
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 40") << threads;
        }
        // On one thread nothing starts after the failure; on more, only the
        // items already handed out finish, which timing decides.
        if (threads == 1) {
            // On one thread items run in order, so items 0 to 40 start and the failure at 40 stops
            // the rest.
            EXPECT_EQ(started, 41);
        }
    }
}
