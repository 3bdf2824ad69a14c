/*
 * Checks that Init counts as one COM apartment level: repeated comInitialize adds a single level,
 * and comUninitialize removes it once and otherwise does nothing.
 */
#include "tarlo/sys/win32/com/Init.h"

#include <gtest/gtest.h>

#include "platform/winapi/Com.h"

using namespace tarlo::sys::win32::com;

TEST(ComInit, OnceInOnceOut) {
    // Drops any level left by earlier tests, so the baseline depth is taken with COM down.
    Init::comUninitialize();
    ASSERT_FALSE(Init::initialized());
    const int before = platform::winapi::apartmentDepth();

    Init::comUninitialize();  // before any initialisation: nothing
    EXPECT_EQ(platform::winapi::apartmentDepth(), before);

    Init::comInitialize();
    Init::comInitialize();  // CoInitialize only once
    EXPECT_TRUE(Init::initialized());
    EXPECT_EQ(platform::winapi::apartmentDepth(), before + 1);

    Init::comUninitialize();
    EXPECT_FALSE(Init::initialized());
    EXPECT_EQ(platform::winapi::apartmentDepth(), before);
    Init::comUninitialize();
    EXPECT_EQ(platform::winapi::apartmentDepth(), before);
}
