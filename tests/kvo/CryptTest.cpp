#include "kvo/Crypt.h"

#include <gtest/gtest.h>

using kvo::Crypt::decrypt;

TEST(Crypt, TwiceGivesTheTextBack) {
    const std::string texts[] = {"", "a", "Pelmora", "http://example.com/pelmora", std::string("\0\xff\x80 z", 5),
                                 std::string(300, 'x')};
    for (const auto& t : texts) {
        std::string once = decrypt(t);
        EXPECT_EQ(once.size(), t.size());
        EXPECT_EQ(decrypt(once), t);
        if (t.size() > 1) {
            EXPECT_NE(once, t);
        }
    }
    EXPECT_EQ(decrypt(""), "");
}

TEST(Crypt, KeyDependsOnLength) {
    // The same leading bytes scramble differently in texts of other lengths.
    EXPECT_NE(decrypt("abc").substr(0, 2), decrypt("abcd").substr(0, 2));
}

// Stored forms worked out apart from this code, from the key's rule: it starts
// at 0x5A ^ (31 * length) and steps as key * 5 + 0x3B, both modulo 256. The
// stored texts of the program were made with this rule, so it must not drift.
TEST(Crypt, KnownStoredForms) {
    struct Case { std::string plain, stored; } cases[] = {
        {"a", "\x24"},
        {"Pelmora", "\xd3\xaf\x41\x71\xa8\x6c\xb0"},
        {"https://www.quenlow.com/",
         "\xda\xc1\xb0\x7f\xf5\xe3\x57\xbc\x6d\xca\x9b\xf9\x1f\x14\x45\xb5\xee\xaa\x63\xb1\x35\x86\xa5\x0c"},
        {std::string("\x00\xff\x80\x20", 4), "\x26\x06\x98\x93"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decrypt(c.stored), c.plain) << c.plain;
        EXPECT_EQ(decrypt(c.plain), c.stored) << c.plain;
    }
    // Longer than 255 bytes: the length's effect wraps around.
    std::string keys = decrypt(std::string(300, '\0'));
    ASSERT_EQ(keys.size(), 300u);
    EXPECT_EQ(keys.substr(0, 8), "\x0e\x81\xc0\xfb\x22\xe5\xb4\xbf");
    EXPECT_EQ(keys.substr(296), "\x96\x29\x08\x63");
}
