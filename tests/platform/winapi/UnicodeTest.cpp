#include "platform/winapi/Unicode.h"

#include <gtest/gtest.h>

namespace U = platform::winapi::Unicode;

TEST(Unicode, RoundTripsAllPlanes) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    std::u16string wide = U::utf8ToUtf16(text);
    EXPECT_EQ(wide, std::u16string(u"a\u00E9\u20AC\U0001F600z"));
    EXPECT_EQ(wide.size(), 6u);  // the emoji is a surrogate pair
    EXPECT_EQ(U::utf16ToUtf8(wide), text);
    EXPECT_EQ(U::utf8ToUtf32(text), std::u32string(U"a\u00E9\u20AC\U0001F600z"));
}

TEST(Unicode, KeepsNulUnits) {
    std::string text("a\0b", 3);
    EXPECT_EQ(U::utf8ToUtf16(text), std::u16string(u"a\0b", 3));
    EXPECT_EQ(U::utf16ToUtf8(std::u16string(u"a\0b", 3)), text);
}

TEST(Unicode, RejectsBadUtf8) {
    const char* bad[] = {
        "\xC3",              // ends inside a two-byte sequence
        "ab\xE2\x82",        // ends inside a three-byte sequence
        "\xF0\x9F\x98",      // ends inside a four-byte sequence
        "\x80",              // stray continuation byte
        "\xC0\xAF",          // overlong
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xC3(",             // bad continuation
    };
    for (const char* b : bad) {
        EXPECT_THROW(U::utf8ToUtf16(b), std::range_error) << b;
        EXPECT_THROW(U::utf8ToUtf32(b), std::range_error) << b;
    }
}

// Names from old disks (Latin-1 and the like) spelled for display: what is
// well-formed stays, every other byte becomes one U+FFFD.
TEST(Unicode, SpellsBytesThatAreNotUtf8WithReplacements) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"R\xE9sum\xE9", "R" + r + "sum" + r},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
        {"ab\xE2\x82", "ab" + r + r},
        {"\xF0\x9F\x98", r + r + r},
        {"\xC0\xAF", r + r},
        {"\xED\xA0\x80x", r + r + r + "x"},
        {"\xC3(", r + "("},
        {std::string("a\0\xFF", 3), std::string("a\0", 2) + r},
        {"", ""},
    };
    for (const auto& [bytes, spelled] : cases) {
        EXPECT_EQ(U::spelledUtf8(bytes), spelled) << bytes;
        EXPECT_NO_THROW(U::utf8ToUtf16(U::spelledUtf8(bytes))) << bytes;
    }
}

TEST(Unicode, RejectsUnpairedSurrogates) {
    EXPECT_THROW(U::utf16ToUtf8(std::u16string(1, char16_t(0xD800))), std::range_error);
    EXPECT_THROW(U::utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), std::range_error);
    EXPECT_THROW(U::utf16ToUtf8(std::u16string{char16_t(0xD800), u'a'}), std::range_error);
}
