/*
 * Tests Wrapper's expansion of %NAME% references from the environment, and that an unknown special
 * folder id gives an empty path.
 */
#include "tarlo/sys/win32/Wrapper.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace tarlo::sys::win32;

TEST(Wrapper, ExpandEnvironmentStrings) {
    setenv("PELMORA_W_ONE", "1", 1);
    setenv("PELMORA_W_WIDE", "\xC3\xA9\xF0\x9F\x98\x80", 1);
    // Unset names and a lone % stay as written, repeated references are each replaced, and
    // multibyte values pass through unchanged.
    struct Case { std::string in, out; } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"%PELMORA_W_ONE%", "1"},
        {"a%PELMORA_W_ONE%b%PELMORA_W_ONE%c", "a1b1c"},
        {"%PELMORA_W_WIDE%!", "\xC3\xA9\xF0\x9F\x98\x80!"},
        {"%PELMORA_W_UNSET%", "%PELMORA_W_UNSET%"},
        {"50%", "50%"},
        {std::string("x\0%PELMORA_W_ONE%", 17), "x"},  // the text ends at its NUL
        {"%PELMORA_W_ONE%\xC3", ""},                     // not UTF-8: empty, never raised
    };
    for (const auto& c : cases) EXPECT_EQ(Wrapper::expandEnvironmentStrings(c.in), c.out) << c.in;
    unsetenv("PELMORA_W_ONE");
    unsetenv("PELMORA_W_WIDE");
}

TEST(Wrapper, UnknownSpecialFolderIsEmpty) { EXPECT_EQ(Wrapper::getSpecialFolderPath(12345), ""); }
