#include "tarlo/sys/win32/CodePage.h"

#include <gtest/gtest.h>

using tarlo::sys::win32::CodePage::toString16z;

TEST(CodePage, ToString16zTerminatesOnce) {
    EXPECT_EQ(toString16z(""), nullptr);

    auto abc = toString16z("abc");
    ASSERT_NE(abc, nullptr);
    EXPECT_EQ(std::u16string(abc.get()), u"abc");
    EXPECT_EQ(abc[3], u'\0');

    // Already ends with a NUL: exactly that one unit, no second.
    auto ended = toString16z(std::string("ab\0", 3));
    EXPECT_EQ(std::u16string(ended.get(), 3), std::u16string(u"ab\0", 3));

    // A lone NUL is a non-empty text.
    auto nul = toString16z(std::string(1, '\0'));
    ASSERT_NE(nul, nullptr);
    EXPECT_EQ(nul[0], u'\0');

    auto wide = toString16z("\xF0\x9F\x98\x80");
    EXPECT_EQ(std::u16string(wide.get()), u"\U0001F600");
    EXPECT_THROW(toString16z("x\xE2\x82"), std::range_error);
}
