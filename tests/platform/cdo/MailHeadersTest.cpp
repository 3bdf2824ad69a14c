/*
 * Tests MailHeaders, which turns text, address lists, attachment names and media types into mail
 * header values. Non-ASCII text is sent as encoded words. Long values are folded with CRLF and a
 * blank, so every line stays within 76 columns counting the header name. The second argument of
 * encodeText, formatAddresses and attachmentDisposition is the column where the value starts: 9
 * after "Subject: ", 4 after "To: " and 21 after "Content-Disposition: ". The local helpers find
 * bare line breaks, split a field into lines and undo folding.
 */
#include "platform/cdo/MailHeaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace platform::cdo;

namespace {

bool hasBareLineBreak(const std::string& v) {
    // A line break is allowed only as folding: CRLF followed by a blank.
    for (std::size_t i = 0; i < v.size(); ++i) {
        // An LF with no CR before it.
        if (v[i] == '\n' && (i == 0 || v[i - 1] != '\r')) return true;
        // A CR must be followed by LF and a blank; the i + 2 >= size test also catches a CR or a
        // CRLF at the very end.
        if (v[i] == '\r' && (i + 2 >= v.size() || v[i + 1] != '\n' || v[i + 2] != ' ')) return true;
    }
    return false;
}

std::vector<std::string> linesOf(const std::string& field) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at each CRLF; the text after the last CRLF is always added, even when it is empty.
    for (auto end = field.find("\r\n"); end != std::string::npos; start = end + 2, end = field.find("\r\n", start))
        lines.push_back(field.substr(start, end - start));
    lines.push_back(field.substr(start));
    return lines;
}

std::string unfold(std::string field) {
    // Only the CRLF is removed and the blank after it stays, so folding done before existing
    // blanks gives the text back unchanged.
    for (auto at = field.find("\r\n"); at != std::string::npos; at = field.find("\r\n", at)) field.erase(at, 2);
    return field;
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
             {" padded ", "=?UTF-8?Q?_padded_?="},  // readers would drop the blanks
         }) {
        EXPECT_EQ(MailHeaders::encodeText(c.in, 9), c.out) << c.in;
    }
}

TEST(MailHeaders, LongEncodedTextIsFoldedIntoShortWordsWithoutSplittingCharacters) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "ü";
    std::string v = MailHeaders::encodeText(text, 9);
    EXPECT_FALSE(hasBareLineBreak(v));
    std::size_t start = 0;
    int words = 0;
    while (start < v.size()) {
        auto end = v.find("\r\n ", start);
        std::string word = v.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // No encoded word may be longer than 75 characters.
        EXPECT_LE(word.size(), 75u);
        EXPECT_EQ(word.rfind("=?UTF-8?Q?", 0), 0u);
        // Every word holds whole characters: an even count of "=C3=BC" pairs.
        EXPECT_EQ((word.size() - 12) % 6, 0u) << word;
        ++words;
        start = end == std::string::npos ? v.size() : end + 3;
    }
    // 200 ü give 1200 encoded characters, far more than one word can hold.
    EXPECT_GT(words, 1);
}

TEST(MailHeaders, EveryLineOfAFieldFitsCountingTheHeaderName) {
    std::string umlauts, emoji, words, oneLongWord(300, 'w');
    for (int i = 0; i < 60; ++i) umlauts += "ü";
    for (int i = 0; i < 30; ++i) emoji += "📦";
    // Every seventh word gets two blanks, to check that runs of blanks survive folding.
    for (int i = 0; i < 40; ++i) words += "backup-" + std::to_string(i) + (i % 7 ? " " : "  ");
    words += "end";
    for (const std::string name : {"Subject", "Keywords", "X-A-Rather-Long-Header-Name-Indeed-For-Testing"}) {
        for (const std::string& text : {umlauts, emoji, words, oneLongWord, std::string("Docs Über 2026")}) {
            // The value starts after the name plus ": ", hence name.size() + 2.
            const std::string field = name + ": " + MailHeaders::encodeText(text, name.size() + 2);
            EXPECT_FALSE(hasBareLineBreak(field));
            for (const auto& line : linesOf(field)) EXPECT_LE(line.size(), 76u) << field;
        }
    }
    // Plain words are folded before a blank: taking the line breaks out gives the text back.
    const std::string folded = MailHeaders::encodeText(words, 9);
    EXPECT_GT(linesOf(folded).size(), 1u);
    // If the unfolded text equals the input, folds were placed only before existing blanks, and no
    // blank was added or removed.
    EXPECT_EQ(unfold(folded), words);
}

TEST(MailHeaders, ParseAddressesAcceptsListsAndNames) {
    // Items may be split by commas or semicolons; a trailing empty item is ignored, and the comma
    // inside quotes stays part of the display name.
    auto a = MailHeaders::parseAddresses(" a@x.org, \"Doe, John\" <j@y.com>; Zoë <z@z.de> ,");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 3u);
    EXPECT_EQ((*a)[0].mailbox, "a@x.org");
    EXPECT_EQ((*a)[1].display, "Doe, John");
    EXPECT_EQ((*a)[1].mailbox, "j@y.com");
    EXPECT_EQ((*a)[2].mailbox, "z@z.de");
    // The output uses commas only, keeps the quotes around a name with a comma, and encodes the
    // non-ASCII name.
    EXPECT_EQ(MailHeaders::formatAddresses(*a, 4),
              "a@x.org, \"Doe, John\" <j@y.com>, =?UTF-8?Q?Zo=C3=AB?= <z@z.de>");
    // A blank list is empty but valid.
    auto blank = MailHeaders::parseAddresses("  ");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
}

TEST(MailHeaders, ParseAddressesRejectsControlCharactersAndMalformedItems) {
    // The NUL case is built with length 4 so the byte stays in the string.
    for (const std::string& bad : std::vector<std::string>{"b@y\r\nRCPT TO:<evil@x>", "b@y\nX: 1", std::string("a@x\0", 4),
                                  "no-at-sign", "a b@x", "<a@x", "Name <a@x> trailing", "@x",
                                  "a@", "\"open <a@x>", "a@x>\r\n"}) {
        EXPECT_FALSE(MailHeaders::parseAddresses(bad)) << bad;
    }
}

TEST(MailHeaders, AttachmentNamesAreQuotedOrEncoded) {
    struct Case { std::string name, value; };
    for (const Case& c : std::vector<Case>{
             {"Docs-001.rar", "attachment; filename=\"Docs-001.rar\""},
             {"a\"b\\c.rar", "attachment; filename=\"a\\\"b\\\\c.rar\""},
             {"Fotos Übersee.rar", "attachment; filename*=UTF-8''Fotos%20%C3%9Cbersee.rar"},
             {"x\r\nBcc: e@v.rar", "attachment; filename*=UTF-8''x%0D%0ABcc%3A%20e%40v.rar"},
         }) {
        EXPECT_EQ(MailHeaders::attachmentDisposition(c.name, 21), c.value) << c.name;
    }
}

TEST(MailHeaders, LongAttachmentNamesUseContinuationsOfWholeCharacters) {
    const std::string ascii = "Annual reports and \"scans\" of the accounting department 2026-001.rar";
    // A long ASCII name is split into quoted continuations *0 and *1; here the split falls inside
    // "2026".
    EXPECT_EQ(MailHeaders::attachmentDisposition(ascii, 21),
              "attachment;\r\n"
              " filename*0=\"Annual reports and \\\"scans\\\" of the accounting department 202\";\r\n"
              " filename*1=\"6-001.rar\"");
    std::string wide = "Übersee ";
    for (int i = 0; i < 12; ++i) wide += "Grüße ";
    wide += "📦.rar";
    const std::string v = MailHeaders::attachmentDisposition(wide, 21);
    const auto lines = linesOf("Content-Disposition: " + v);
    ASSERT_GE(lines.size(), 3u) << v;
    EXPECT_EQ(lines[0], "Content-Disposition: attachment;");
    for (std::size_t n = 1; n < lines.size(); ++n) {
        EXPECT_LE(lines[n].size(), 76u) << lines[n];
        // Only the first section carries the charset prefix; later sections use the bare *n*=
        // form.
        const std::string head = " filename*" + std::to_string(n - 1) + (n == 1 ? "*=UTF-8''" : "*=");
        EXPECT_EQ(lines[n].rfind(head, 0), 0u) << lines[n];
        // A section starts with a whole character: never inside a UTF-8 sequence.
        const std::string body = lines[n].substr(head.size());
        // A UTF-8 continuation byte has 10 as its top two bits, which the 0xC0 mask and the 0x80
        // value test.
        EXPECT_FALSE(body.size() >= 3 && body[0] == '%' && (std::stoi(body.substr(1, 2), nullptr, 16) & 0xC0) == 0x80)
            << lines[n];
    }
}

TEST(MailHeaders, AddressListsFoldBetweenAddressesAndWords) {
    auto a = MailHeaders::parseAddresses(
        "first.person@example.com, \"Second, Person\" <second@example.com>, Zoë Ünderwood-Ångström "
        "Écrivain Øster <z@example.de>, last@example.org");
    ASSERT_TRUE(a);
    const std::string field = "To: " + MailHeaders::formatAddresses(*a, 4);
    EXPECT_FALSE(hasBareLineBreak(field));
    for (const auto& line : linesOf(field)) EXPECT_LE(line.size(), 76u) << field;
    // The first two addresses must fit unbroken at the front of the field.
    EXPECT_EQ(unfold(field).find("To: first.person@example.com, \"Second, Person\" <second@example.com>,"), 0u)
        << field;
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
    // Fixed length of 31 characters: a three-letter day with a comma at index 3, and the UTC
    // offset at the end.
    EXPECT_EQ(d.size(), 31u) << d;
    EXPECT_EQ(d.substr(d.size() - 5), "+0000");
    EXPECT_EQ(d[3], ',');
}

TEST(MailHeaders, AddressTokensEndingAtTheLimitFoldExactlyThere) {
    // The lengths are swept so that a token, with the blank before it, ends
    // at each column from 74 to 77 of the first line: up to 76 it stays,
    // past it the fold comes before the blank; the blank is always counted.
    struct Shape {
        const char* what;
        // A function pointer, which works because the lambdas below capture nothing.
        std::string (*list)(std::size_t n);
    };
    const std::vector<Shape> shapes = {
        {"two addresses", [](std::size_t n) { return std::string(n, 'a') + "@x.org, second@example.org"; }},
        {"quoted name", [](std::size_t n) { return "\"" + std::string(n, 'N') + "\" <z@example.de>"; }},
        {"plain words in a name", [](std::size_t n) { return "Zoë " + std::string(n, 'w') + " <z@example.de>"; }},
        {"encoded name", [](std::size_t n) { return "Zoë" + std::string(n, 'w') + " Ünderwood <z@example.de>"; }},
    };
    for (const Shape& shape : shapes) {
        std::set<std::size_t> ends;
        // Lengths 20 to 60 move the end of the token across the 76-column limit.
        for (std::size_t n = 20; n <= 60; ++n) {
            auto parsed = MailHeaders::parseAddresses(shape.list(n));
            ASSERT_TRUE(parsed) << shape.what << " " << n;
            const std::string field = "To: " + MailHeaders::formatAddresses(*parsed, 4);
            EXPECT_FALSE(hasBareLineBreak(field)) << field;
            const auto lines = linesOf(field);
            for (const auto& line : lines) EXPECT_LE(line.size(), 76u) << shape.what << " " << n << "\n" << field;
            // Where the second line's first token, with its blank, would
            // have ended on the first; or where the one line ends.
            if (lines.size() > 1) ends.insert(lines[0].size() + std::min(lines[1].find(' ', 1), lines[1].size()));
            else ends.insert(lines[0].size());
        }
        // Every column from 74 to 77 must occur, so the sweep has tested both sides of the limit.
        for (std::size_t column : {74u, 75u, 76u, 77u})
            EXPECT_TRUE(ends.count(column)) << shape.what << ": no case ends a token at column " << column;
    }
}
