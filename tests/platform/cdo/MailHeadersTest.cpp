#include "platform/cdo/MailHeaders.h"

#include <gtest/gtest.h>

using namespace platform::cdo;

namespace {

bool hasBareLineBreak(const std::string& v) {
    // A line break is allowed only as folding: CRLF followed by a blank.
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\n' && (i == 0 || v[i - 1] != '\r')) return true;
        if (v[i] == '\r' && (i + 2 >= v.size() || v[i + 1] != '\n' || v[i + 2] != ' ')) return true;
    }
    return false;
}

}  // namespace

TEST(MailHeaders, EncodeTextKeepsPlainAsciiAndEncodesTheRest) {
    struct Case { std::string in; std::string out; };
    for (const Case& c : std::vector<Case>{
             {"[backup] Docs-001", "[backup] Docs-001"},
             {"", ""},
             {"Grüße", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="},
             {"a b\r\nBcc: x@y", "=?UTF-8?Q?a_b=0D=0ABcc=3A_x=40y?="},
             {"=?UTF-8?Q?x?=", "=?UTF-8?Q?=3D=3FUTF-8=3FQ=3Fx=3F=3D?="},
         }) {
        EXPECT_EQ(MailHeaders::encodeText(c.in), c.out) << c.in;
    }
}

TEST(MailHeaders, LongEncodedTextIsFoldedIntoShortWordsWithoutSplittingCharacters) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "ü";
    std::string v = MailHeaders::encodeText(text);
    EXPECT_FALSE(hasBareLineBreak(v));
    std::size_t start = 0;
    int words = 0;
    while (start < v.size()) {
        auto end = v.find("\r\n ", start);
        std::string word = v.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(word.size(), 75u);
        EXPECT_EQ(word.rfind("=?UTF-8?Q?", 0), 0u);
        // Every word holds whole characters: an even count of "=C3=BC" pairs.
        EXPECT_EQ((word.size() - 12) % 6, 0u) << word;
        ++words;
        start = end == std::string::npos ? v.size() : end + 3;
    }
    EXPECT_GT(words, 1);
}

TEST(MailHeaders, ParseAddressesAcceptsListsAndNames) {
    auto a = MailHeaders::parseAddresses(" a@x.org, \"Doe, John\" <j@y.com>; Zoë <z@z.de> ,");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 3u);
    EXPECT_EQ((*a)[0].mailbox, "a@x.org");
    EXPECT_EQ((*a)[1].display, "Doe, John");
    EXPECT_EQ((*a)[1].mailbox, "j@y.com");
    EXPECT_EQ((*a)[2].mailbox, "z@z.de");
    EXPECT_EQ(MailHeaders::formatAddresses(*a),
              "a@x.org, \"Doe, John\" <j@y.com>, =?UTF-8?Q?Zo=C3=AB?= <z@z.de>");
    auto blank = MailHeaders::parseAddresses("  ");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
}

TEST(MailHeaders, ParseAddressesRejectsControlCharactersAndMalformedItems) {
    for (const std::string& bad : std::vector<std::string>{"b@y\r\nRCPT TO:<evil@x>", "b@y\nX: 1", std::string("a@x\0", 4),
                                  "no-at-sign", "a b@x", "<a@x", "Name <a@x> trailing", "@x",
                                  "a@", "\"open <a@x>", "a@x>\r\n"}) {
        EXPECT_FALSE(MailHeaders::parseAddresses(bad)) << bad;
    }
}

TEST(MailHeaders, AttachmentNamesAreQuotedOrEncoded) {
    EXPECT_EQ(MailHeaders::attachmentDisposition("Docs-001.rar"), "attachment; filename=\"Docs-001.rar\"");
    EXPECT_EQ(MailHeaders::attachmentDisposition("a\"b\\c.rar"), "attachment; filename=\"a\\\"b\\\\c.rar\"");
    EXPECT_EQ(MailHeaders::attachmentDisposition("Fotos Übersee.rar"),
              "attachment; filename*=UTF-8''Fotos%20%C3%9Cbersee.rar");
    EXPECT_EQ(MailHeaders::attachmentDisposition("x\r\nBcc: e@v.rar"),
              "attachment; filename*=UTF-8''x%0D%0ABcc%3A%20e%40v.rar");
}

TEST(MailHeaders, MediaTypeMustBeABareToken) {
    for (const std::string ok : {"text/plain", "application/msword", "application/vnd.ms-excel"})
        EXPECT_TRUE(MailHeaders::isMediaType(ok)) << ok;
    for (const std::string bad : {"", "text", "/plain", "text/", "text/plain\r\nBcc: x", "text/plain; x=1",
                                  "text/pl/ain"})
        EXPECT_FALSE(MailHeaders::isMediaType(bad)) << bad;
}

TEST(MailHeaders, DateHasTheMailFormat) {
    std::string d = MailHeaders::dateNow();
    EXPECT_EQ(d.size(), 31u) << d;
    EXPECT_EQ(d.substr(d.size() - 5), "+0000");
    EXPECT_EQ(d[3], ',');
}
