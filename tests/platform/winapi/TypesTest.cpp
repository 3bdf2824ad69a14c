/*
 * Tests GUID parsing, printing and ordering, and the HRESULT helpers. makeGuid accepts the
 * registry text with or without braces and in either case. It can run at compile time and throws
 * std::invalid_argument on malformed text. guidText prints the braced upper-case form.
 */
#include "platform/winapi/Types.h"

#include <gtest/gtest.h>
#include <string>

namespace pw = platform::winapi;

TEST(Guid, ParsesRegistryFormWithAndWithoutBraces) {
    constexpr pw::GUID g = pw::makeGuid("{CD000001-8B95-11D1-82DB-00C04FB1625D}");
    // The static_assert proves makeGuid can be used in a constant expression.
    static_assert(g.Data1 == 0xCD000001u);
    EXPECT_EQ(g.Data2, 0x8B95);
    EXPECT_EQ(g.Data3, 0x11D1);
    EXPECT_EQ(g.Data4[0], 0x82);
    EXPECT_EQ(g.Data4[7], 0x5D);
    // Hex digits are parsed without regard to case.
    EXPECT_EQ(g, pw::makeGuid("cd000001-8b95-11d1-82db-00c04fb1625d"));
    EXPECT_EQ(pw::guidText(g), "{CD000001-8B95-11D1-82DB-00C04FB1625D}");
}

TEST(Guid, ComparesByEveryByte) {
    const std::string text = "00021401-0000-0000-C000-000000000046";
    auto a = pw::makeGuid(text);
    auto b = pw::makeGuid("00021401-0000-0000-C000-000000000047");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_EQ(a, pw::makeGuid("{00021401-0000-0000-c000-000000000046}"));  // same value, other spelling
    EXPECT_FALSE(a < pw::makeGuid("{00021401-0000-0000-c000-000000000046}"));
    // A change in any one digit makes another GUID.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') continue;
        std::string other = text;
        // Each digit is replaced by 9, or by A when it is already 9, so every position really
        // changes. Exactly one direction of the ordering must then hold.
        other[i] = text[i] == '9' ? 'A' : '9';
        auto c = pw::makeGuid(other);
        EXPECT_NE(a, c) << other;
        EXPECT_NE(a < c, c < a) << other;
    }
}

TEST(Guid, RejectsMalformedText) {
    // The cases are empty text, an unclosed brace, one digit short, a wrong separator, and a
    // non-hex digit.
    for (const char* bad : {"", "{CD000001-8B95-11D1-82DB-00C04FB1625D", "CD000001-8B95-11D1-82DB-00C04FB1625",
                            "CD000001+8B95-11D1-82DB-00C04FB1625D", "CD00000G-8B95-11D1-82DB-00C04FB1625D"}) {
        EXPECT_THROW(pw::makeGuid(bad), std::invalid_argument) << bad;
    }
}

TEST(HResult, SeverityBitDecides) {
    // Success depends only on the sign bit, so S_FALSE also counts as success.
    struct Case { pw::HRESULT hr; bool ok; } cases[] = {
        {pw::S_OK, true}, {pw::S_FALSE, true}, {pw::E_FAIL, false},
        {pw::E_NOINTERFACE, false}, {pw::REGDB_E_CLASSNOTREG, false}};
    for (auto c : cases) {
        EXPECT_EQ(pw::SUCCEEDED(c.hr), c.ok);
        EXPECT_EQ(pw::FAILED(c.hr), !c.ok);
    }
    EXPECT_EQ(static_cast<std::uint32_t>(pw::E_FAIL), 0x80004005u);
    // Win32 code 5 maps to E_ACCESSDENIED, while 0 maps straight to S_OK.
    EXPECT_EQ(pw::HRESULT_FROM_WIN32(5), pw::E_ACCESSDENIED);
    EXPECT_EQ(pw::HRESULT_FROM_WIN32(0), pw::S_OK);
}
