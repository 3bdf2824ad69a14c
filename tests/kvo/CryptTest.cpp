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
