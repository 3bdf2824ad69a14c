/*
 * Tests the Utf conversions: UTF-16 to UTF-8 stops at the first NUL and joins surrogate pairs into
 * one code point, while UTF-8 to UTF-32 keeps embedded NULs and rejects incomplete input with
 * std::range_error.
 */
#include "tarlo/text/convert/Utf.h"

#include <gtest/gtest.h>

using namespace tarlo::text::convert;

TEST(Utf, ToStringStopsAtNulAndCombinesPairs) {
    EXPECT_EQ(Utf::toString(nullptr), "");
    EXPECT_EQ(Utf::toString(u""), "");
    EXPECT_EQ(Utf::toString(u"ab\0cd"), "ab");
    EXPECT_EQ(Utf::toString(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Utf, ToString32GivesCodePoints) {
    EXPECT_EQ(Utf::toString32(""), U"");
    EXPECT_EQ(Utf::toString32("1\xD9\xA3"), U"1\u0663");  // an Arabic-Indic digit
    EXPECT_EQ(Utf::toString32(std::string("a\0b", 3)), std::u32string(U"a\0b", 3));
    EXPECT_THROW(Utf::toString32("12\xD9"), std::range_error);
}
