/*
 * Checks the helpers that turn a shortcut into a desktop entry: Windows-style command-line
 * splitting, quoting of each argument for the Exec key, escaping of values, and rendering of the
 * whole group. The render case shows these pieces combined. The target is quoted because it
 * contains a space, while Path and Icon are written as plain values.
 */
#include "platform/winapi/DesktopEntry.h"

#include <gtest/gtest.h>

namespace DE = platform::winapi::DesktopEntry;
using Args = std::vector<std::string>;

TEST(DesktopEntry, SplitsCommandLinesTheWindowsWay) {
    // Whitespace outside quotes separates arguments. Quotes may open and close in the middle of an
    // argument, as the last case shows by joining x, "y z" and w into xy zw.
    struct Case { std::string line; Args args; } cases[] = {
        {"", {}},
        {"--minimized", {"--minimized"}},
        {"  a   b\tc ", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"\"\"", {""}},
        {"a\\\\b", {"a\\\\b"}},            // backslashes before no quote stay
        {"\"a\\\"b\"", {"a\"b"}},           // \" is a quote
        {"\"a\\\\\" b", {"a\\", "b"}},      // \\" is a backslash, then the closing quote
        {"x\"y z\"w", {"xy zw"}},
    };
    for (const auto& c : cases) EXPECT_EQ(DE::splitCommandLine(c.line), c.args) << c.line;
}

TEST(DesktopEntry, QuotesOnlyWhatNeedsIt) {
    // Text with no special characters passes through unchanged, and empty text becomes an empty
    // quoted pair. Spaces, quotes, dollar, backtick, backslash and semicolon force double quotes,
    // with escapes inside them. A percent sign is doubled but does not force quoting.
    struct Case { std::string in, out; } cases[] = {
        {"/usr/bin/pelmora", "/usr/bin/pelmora"},
        {"--minimized", "--minimized"},
        {"", "\"\""},
        {"/opt/My App/run", "\"/opt/My App/run\""},
        {"a\"b", "\"a\\\"b\""},
        {"$HOME", "\"\\$HOME\""},
        {"a`b", "\"a\\`b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"50%", "50%%"},
        {"semi;colon", "\"semi;colon\""},
    };
    for (const auto& c : cases) EXPECT_EQ(DE::quoteArgument(c.in), c.out) << c.in;
}

TEST(DesktopEntry, EscapesValues) {
    EXPECT_EQ(DE::escapeValue("plain"), "plain");
    // A leading space is written as \s. Backslash, newline, tab and carriage return each get a
    // backslash escape.
    EXPECT_EQ(DE::escapeValue(" lead"), "\\slead");
    EXPECT_EQ(DE::escapeValue("a\\b\nc\td\re"), "a\\\\b\\nc\\td\\re");
}

TEST(DesktopEntry, RendersTheGroup) {
    DE::Shortcut s;
    s.name = "Pelmora";
    s.target = "/opt/pel mora/pelmora";
    s.arguments = "--minimized";
    s.workingDirectory = "/opt/pel mora/";
    s.icon = "/opt/pel mora/pelmora";
    EXPECT_EQ(DE::render(s),
              "[Desktop Entry]\nType=Application\nName=Pelmora\n"
              "Exec=\"/opt/pel mora/pelmora\" --minimized\n"
              "Path=/opt/pel mora/\nIcon=/opt/pel mora/pelmora\n");
}
