/*
 * Tests the preference store: how it parses numbers and booleans, how typed reads fall back from
 * stored values to defaults to empty, false or zero, and how writes, defaults and listeners
 * interact with change events and the dirty flag. It also covers the line-based writer and reader,
 * including escapes, comments, continuations and skipped lines. File tests check that save
 * replaces the file through a temporary copy, flushes it, keeps the old file on any failure,
 * refuses to overwrite a file that could not be read, and clears stale copies. The helpers turn a
 * store into a map or into its file text, so each case compares plain values.
 */
#include "platform/preference/PreferenceStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "support/OrdinaryUser.h"
#include "support/FileCalls.h"
#include "support/TempDir.h"

using platform::preference::PreferenceStore;
using platform::preference::PropertyChangeEvent;
using platform::preference::ValueCodec;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

using Entries = std::map<std::string, std::string>;

// Maps each stored name to its string read. Only stored entries appear, because preferenceNames
// leaves out defaults, so a map built here shows exactly what a save would write.
Entries entries(const PreferenceStore& store) {
    Entries out;
    for (const auto& key : store.preferenceNames()) out[key] = store.getString(key);
    return out;
}

// Loads the bytes into a fresh store with no file path, so the reader rules are tested without
// touching the disk. Any skipped-line warning goes to standard output, so callers capture it.
Entries parse(const std::string& bytes) {
    PreferenceStore store;
    std::istringstream in(bytes);
    store.load(in);
    return entries(store);
}

// Returns the writer's output for the store, which lets tests compare exact escaped text instead
// of reading a file back.
std::string fileText(PreferenceStore& store) {
    std::ostringstream out;
    store.save(out);
    return out.str();
}

// Records every change event of a store.
struct EventLog {
    // The listener keeps `this`, so the log must stay at one address and outlive every write made
    // to the store after it is built.
    explicit EventLog(PreferenceStore& store) {
        store.addPropertyChangeListener([this](const PropertyChangeEvent& e) { events.push_back(e); });
    }
    std::vector<PropertyChangeEvent> events;
};

// Makes the listener error handler collect messages instead of printing them.
struct HandlerCapture {
    // The error handler is a static that every store shares. It is saved here and restored in the
    // destructor, so later tests, such as the one that expects standard-error output, get the
    // handler back unchanged.
    HandlerCapture() : saved(PreferenceStore::listenerErrorHandler) {
        PreferenceStore::listenerErrorHandler = [this](const std::string& m) { messages.push_back(m); };
    }
    ~HandlerCapture() { PreferenceStore::listenerErrorHandler = saved; }
    std::function<void(const std::string&)> saved;
    std::vector<std::string> messages;
};

// Sorted names of everything in the folder. A test compares the whole list to prove that a save
// left no temporary copy beside the file.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// ---- number rule and typed reads ----

TEST(PreferenceStoreNumbers, FollowTheFileNumberRule) {
    // The cases show the rule. Spaces and tabs are skipped but a newline is not, and blanks and
    // signs may mix with the last sign deciding, so "-+-3" gives -3 and " + - 9" gives -9. A 0x,
    // 0b or 0o prefix picks the base, a leading zero alone does not ("019" is 19), and digits are
    // read until the first non-digit. Sums wrap modulo 2^64: 2^64+1 gives 1 and 2^63 gives
    // INT64_MIN.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"7", 7}, {"007", 7}, {"7x", 7}, {"x", 0}, {"", 0}, {"0x10", 16}, {"0X1f", 31},
        {"0xFF", 255}, {"0b101", 5}, {"0B11", 3}, {"0o17", 15}, {"0O7", 7},
        {"0x", 0},      // no character after the prefix: base 10, "0" then "x" stops
        {"0xg", 0},     // base 16 chosen, but no digit
        {"0b2", 0}, {"0o8", 0}, {"019", 19},
        {"-1", -1}, {"+5", 5}, {" \t-5", -5}, {"+-+3", 3}, {"-+-3", -3}, {"- 4", -4},
        {" + - 9", -9}, {"12 34", 12}, {"3.9", 3}, {"-0x10", -16}, {"\n5", 0},
        {"123456789012345678", 123456789012345678LL}, {"-123456789012345678", -123456789012345678LL},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MIN},       // wraps, no overflow check
        {"18446744073709551617", 1},
    };
    for (const auto& [text, expected] : cases) {
        // Printing the text makes a failure name the case that broke.
        EXPECT_EQ(PreferenceStore::parseNumber(text), expected) << "text: \"" << text << "\"";
    }
}

TEST(PreferenceStoreNumbers, IntKeepsTheLow32BitsAndLongAll) {
    // getInt truncates the 64-bit parse. 4294967297 is 2^32+1 and keeps 1, 2^31 becomes INT32_MIN,
    // and 0x1FFFFFFFF has all low 32 bits set, so it reads as -1 while getLong keeps the whole
    // value.
    const std::vector<std::tuple<std::string, std::int32_t, std::int64_t>> cases = {
        {"4294967297", 1, 4294967297LL},
        {"2147483648", INT32_MIN, 2147483648LL},
        {"-1", -1, -1},
        {"0x1FFFFFFFF", -1, 0x1FFFFFFFFLL},
    };
    for (const auto& [text, asInt, asLong] : cases) {
        PreferenceStore store;
        store.setValue("k", text);
        EXPECT_EQ(store.getInt("k"), asInt) << text;
        EXPECT_EQ(store.getLong("k"), asLong) << text;
    }
}

TEST(PreferenceStoreReads, StoredThenDefaultThenFallback) {
    PreferenceStore store;
    // With nothing stored and no default, every typed read falls back to the empty string, false
    // or zero, and contains is false.
    EXPECT_EQ(store.getString("a"), "");
    EXPECT_FALSE(store.getBoolean("a"));
    EXPECT_EQ(store.getInt("a"), 0);
    EXPECT_EQ(store.getLong("a"), 0);
    EXPECT_FALSE(store.contains("a"));

    // A default alone makes contains true and isDefault true. Its string read is the decimal text
    // of the typed value.
    store.setDefault("a", std::int32_t{-1});
    EXPECT_TRUE(store.contains("a"));
    EXPECT_TRUE(store.isDefault("a"));
    EXPECT_EQ(store.getInt("a"), -1);
    EXPECT_EQ(store.getDefaultInt("a"), -1);
    EXPECT_EQ(store.getString("a"), "-1");

    // A stored value now shadows the default, but getDefaultInt still returns the default
    // untouched.
    store.setValue("a", std::int32_t{7});
    EXPECT_FALSE(store.isDefault("a"));
    EXPECT_EQ(store.getInt("a"), 7);
    EXPECT_EQ(store.getDefaultInt("a"), -1);

    store.setDefault("b", true);
    store.setDefault("c", std::int64_t{123456789012345678LL});
    store.setDefault("d", "text");
    EXPECT_TRUE(store.getBoolean("b"));
    EXPECT_TRUE(store.getDefaultBoolean("b"));
    EXPECT_EQ(store.getDefaultLong("c"), 123456789012345678LL);
    EXPECT_EQ(store.getDefaultString("d"), "text");
    EXPECT_EQ(store.preferenceNames(), std::vector<std::string>{"a"});  // defaults are not stored
}

TEST(PreferenceStoreReads, BooleanIsTrueOnlyForExactTrue) {
    // Only the exact lowercase text "true" counts. Case, digits, words and leading blanks all read
    // as false.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"yes", false},
        {" true", false}, {"", false}, {"false", false},
    };
    for (const auto& [text, expected] : cases) {
        PreferenceStore store;
        store.setValue("k", text);
        EXPECT_EQ(store.getBoolean("k"), expected) << text;
    }
}

// ---- writes, events, dirty state ----

TEST(PreferenceStoreWrites, EqualToTypedReadDoesNothing) {
    // Every write here equals what a typed read already returns, whether from a default or from
    // the empty, false or zero fallback. So nothing is stored, no event fires and the store stays
    // clean. The int64 write of -1 matches because it is compared with the long read of the int
    // default.
    PreferenceStore store;
    EventLog log(store);
    store.setDefault("emailFilter", "[backup]");
    store.setDefault("hour", std::int32_t{-1});
    store.setDefault("flag", true);

    store.setValue("emailFilter", "[backup]");
    store.setValue("hour", std::int32_t{-1});
    store.setValue("hour", std::int64_t{-1});
    store.setValue("flag", true);
    store.setValue("absent", "");
    store.setValue("absentFlag", false);
    store.setValue("absentNumber", std::int32_t{0});

    EXPECT_TRUE(store.preferenceNames().empty());
    EXPECT_FALSE(store.needsSaving());
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(fileText(store), "");
}

TEST(PreferenceStoreWrites, TypedWritesStoreTextFormsAndAnnounceThem) {
    // Each write stores the value's text form. Its event carries the previous typed read as text:
    // "" for absent text, "false" for an absent flag, the default "-1" for hour, and "0" for an
    // absent number.
    PreferenceStore store;
    EventLog log(store);
    store.setDefault("hour", std::int32_t{-1});

    store.setValue("text", "abc");
    store.setValue("flag", true);
    store.setValue("hour", std::int32_t{7});
    store.setValue("record", std::int64_t{-123456789012345678LL});

    EXPECT_TRUE(store.needsSaving());
    EXPECT_EQ(entries(store), (Entries{{"text", "abc"}, {"flag", "true"}, {"hour", "7"},
                                       {"record", "-123456789012345678"}}));
    // Events arrive in the order of the writes, one per write that changed the value.
    ASSERT_EQ(log.events.size(), 4u);
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"text", "", "abc"}, {"flag", "false", "true"}, {"hour", "-1", "7"},
        {"record", "0", "-123456789012345678"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log.events[i].property, std::get<0>(expected[i]));
        EXPECT_EQ(log.events[i].oldValue, std::get<1>(expected[i]));
        EXPECT_EQ(log.events[i].newValue, std::get<2>(expected[i]));
    }
}

// The comparison uses the boolean read, not the raw text. A stored "True" therefore reads false,
// and the old value in the event is "false", not "True".
TEST(PreferenceStoreWrites, BooleanWriteComparesWithTheTypedRead) {
    // "True" reads false, so writing false changes nothing and keeps "True".
    PreferenceStore store;
    std::istringstream in("scanSubDirectories=True\n");
    store.load(in);
    EventLog log(store);
    store.setValue("scanSubDirectories", false);
    EXPECT_EQ(store.getString("scanSubDirectories"), "True");
    EXPECT_TRUE(log.events.empty());
    // Writing true replaces the odd spelling with the canonical "true".
    store.setValue("scanSubDirectories", true);
    EXPECT_EQ(store.getString("scanSubDirectories"), "true");
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].oldValue, "false");
}

TEST(PreferenceStoreWrites, SetToDefaultRemovesMarksAndAnnounces) {
    // The default is set before the load, so the loaded value shadows it.
    PreferenceStore store;
    store.setDefault("emailFilter", "[backup]");
    std::istringstream in("emailFilter=[mine]\n");
    store.load(in);
    EventLog log(store);

    // Removing the stored value counts as a change. It marks the store dirty and announces the
    // stored text as old and the default as new, and the save then writes nothing for this key.
    store.setToDefault("emailFilter");
    EXPECT_TRUE(store.isDefault("emailFilter"));
    EXPECT_EQ(store.getString("emailFilter"), "[backup]");
    EXPECT_TRUE(store.needsSaving());
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].oldValue, "[mine]");
    EXPECT_EQ(log.events[0].newValue, "[backup]");
    EXPECT_EQ(fileText(store), "");

    // Nothing stored: no change to announce.
    store.setToDefault("emailFilter");
    store.setToDefault("never");
    EXPECT_EQ(log.events.size(), 1u);
}

// Defaults only change what reads return. They are never written to the file, so setting one
// neither dirties the store nor fires events.
TEST(PreferenceStoreWrites, SetDefaultNeitherMarksNorAnnounces) {
    PreferenceStore store;
    EventLog log(store);
    store.setDefault("a", "x");
    store.setDefault("b", true);
    EXPECT_FALSE(store.needsSaving());
    EXPECT_TRUE(log.events.empty());
}

TEST(PreferenceStoreListeners, AThrowingListenerStopsNeitherOthersNorTheWrite) {
    // The capture is built before the store, so the store's listeners report to it.
    HandlerCapture capture;
    PreferenceStore store;
    int before = 0, after = 0;
    // The listeners are called in the order they were added. The two throwing ones sit between
    // counters to show that the later listener still runs.
    store.addPropertyChangeListener([&](const PropertyChangeEvent&) { ++before; });
    store.addPropertyChangeListener([](const PropertyChangeEvent&) { throw std::runtime_error("shortcut failed"); });
    store.addPropertyChangeListener([](const PropertyChangeEvent&) { throw 42; });
    store.addPropertyChangeListener([&](const PropertyChangeEvent&) { ++after; });

    store.setValue("autorun", true);

    EXPECT_TRUE(store.getBoolean("autorun"));
    EXPECT_TRUE(store.needsSaving());
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    // A std::exception reports its what() text. A thrown int still yields some non-empty message,
    // and the write itself stands.
    ASSERT_EQ(capture.messages.size(), 2u);
    EXPECT_EQ(capture.messages[0], "shortcut failed");
    EXPECT_FALSE(capture.messages[1].empty());
}

TEST(PreferenceStoreListeners, RemovedListenersHearNothingAndMayRemoveThemselves) {
    PreferenceStore store;
    int first = 0, second = 0;
    int id1 = store.addPropertyChangeListener([&](const PropertyChangeEvent&) { ++first; });
    // id2 is captured by reference before it is assigned. The lambda reads it only when it runs,
    // by which time it holds the returned id.
    int id2 = 0;
    // This listener removes itself during dispatch, so it hears only the first write, while the
    // other listener hears both.
    id2 = store.addPropertyChangeListener([&](const PropertyChangeEvent&) {
        ++second;
        store.removePropertyChangeListener(id2);
    });
    EXPECT_NE(id1, id2);
    store.setValue("a", "1");
    store.setValue("a", "2");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    // Removal by id stops the first listener too. The third write leaves its count at 2.
    store.removePropertyChangeListener(id1);
    store.setValue("a", "3");
    EXPECT_EQ(first, 2);
}

TEST(PreferenceStoreListeners, DefaultHandlerWritesToStandardError) {
    // No HandlerCapture here, so the built-in handler is in place and its output is read from
    // standard error.
    PreferenceStore store;
    store.addPropertyChangeListener([](const PropertyChangeEvent&) { throw std::runtime_error("boom-42"); });
    testing::internal::CaptureStderr();
    store.setValue("a", "1");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boom-42"), std::string::npos);
}

// ---- the writer ----

TEST(PreferenceStoreFormat, WritesOneEscapedEntryPerLine) {
    // Values escape backslash, colon, tab, LF and CR. In values "=", "#", "!" and blanks stay as
    // they are. Keys also escape "=" and ":", and a "#" only when it comes first. An empty key
    // writes as a bare "=v".
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"destinationDirectory", "C:\\Backup", "destinationDirectory=C\\:\\\\Backup\n"},
        {"k", "a\tb\nc\rd", "k=a\\tb\\nc\\rd\n"},
        {"k", "a=b#c! d", "k=a=b#c! d\n"},             // "=", "#" and blanks unchanged in values
        {"k", "#v", "k=#v\n"},
        {"k", "Zürich ✓", "k=Zürich ✓\n"},             // UTF-8 bytes, never escapes
        {"a=b", "v", "a\\=b=v\n"},                      // "=" in a key would end it
        {"#k", "v", "\\#k=v\n"},                        // a leading "#" would make a comment
        {"k#", "v", "k#=v\n"},
        {"c:d", "v", "c\\:d=v\n"},
        {"", "v", "=v\n"},
    };
    for (const auto& [key, value, line] : cases) {
        PreferenceStore store;
        store.setValue(key, value);
        EXPECT_EQ(fileText(store), line) << key;
    }
}

TEST(PreferenceStoreFormat, AnEmptyStoredValueIsWritten) {
    // An empty value that is actually stored, unlike an absent one, is not default and is written
    // back.
    PreferenceStore store;
    std::istringstream in("k=\n");
    store.load(in);
    EXPECT_FALSE(store.isDefault("k"));
    EXPECT_EQ(fileText(store), "k=\n");
}

TEST(PreferenceStoreFormat, WritesNumbersAndBooleansAsText) {
    // Each store is separate, so each file text holds exactly one line.
    PreferenceStore store;
    store.setValue("n", std::int32_t{-1});
    EXPECT_EQ(fileText(store), "n=-1\n");
    PreferenceStore store2;
    store2.setValue("r", std::int64_t{638400000000000000LL});
    EXPECT_EQ(fileText(store2), "r=638400000000000000\n");
    PreferenceStore store3;
    store3.setValue("b", true);
    EXPECT_EQ(fileText(store3), "b=true\n");
}

// ---- the reader ----

TEST(PreferenceStoreReader, ReadsTheFileRules) {
    const std::vector<std::pair<std::string, Entries>> cases = {
        {"a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
        {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}},
        {"a=1\nb=2", {{"a", "1"}, {"b", "2"}}},                       // last line needs no end
        {"destinationDirectory = C\\:\\\\x \n", {{"destinationDirectory", "C:\\x"}}},
        {"letters only\nk=v\n", {{"k", "v"}}},
        {"=v\n", {{"", "v"}}},
        {"#a=1\n  # b=2\n!c=3\n", {{"!c", "3"}}},                     // only "#" comments
        {"a=b=c\n", {{"a", "b=c"}}},
        {"a\\=b=c\n", {{"a=b", "c"}}},
        {"\\#a=1\n", {{"#a", "1"}}},
        {"k=a\\t\\n\\r\\\\\\:\\=\\u0041\\x\n", {{"k", "a\t\n\r\\:=u0041x"}}},
        {"k=x\\\\\n", {{"k", "x\\"}}},                                // escaped backslash: no continuation
        {"k=\\tv\\n\n", {{"k", "v"}}},                                 // trimmed after decoding
        {"a=b\\\n   c\n", {{"a", "bc"}}},                               // continuation, next line trimmed
        {"a=b\\\n\n# note\n  c\n", {{"a", "bc"}}},                      // skipped lines inside
        {"ke\\\ny=v\n", {{"key", "v"}}},
        {"a=b\\\r\nc\r\n", {{"a", "bc"}}},
        {"a=1\nb=2\\\n", {{"a", "1"}}},                                 // continuing at the end: dropped
        {"a=1\nb=2\\\n\n# x\n", {{"a", "1"}}},
        {"a=1\na=2\n", {{"a", "2"}}},
        {"", {}},
        {"\n\r\n\r  \t\n", {}},
        {std::string("k=\0v\xff\xc3", 6) + "\n", {{"k", std::string("\0v\xff\xc3", 4)}}},  // any byte in a value
        {std::string("k\0=v", 4) + "\n", {}},                          // a control character in a key: dropped
        {"k\\\x01=v\nk\x7f=v\nk\\\n\x02=v\nk\tx=v\n", {{"k\tx", "v"}}},  // escaped or continued too; TAB is fine
        {"\xef\xbb\xbfk=v\n", {{"\xef\xbb\xbfk", "v"}}},              // no byte-order mark recognised
    };
    for (const auto& [bytes, expected] : cases) {
        // Skipped lines produce a warning on standard output. It is captured and thrown away here
        // so the test output stays quiet.
        testing::internal::CaptureStdout();
        Entries got = parse(bytes);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, expected) << "input: " << testing::PrintToString(bytes);
    }
}

TEST(PreferenceStoreReader, LineEndingsReadAlike) {
    // One text with a comment, a continuation and an escaped colon. Turning every LF into CRLF or
    // CR must give the same entries.
    const std::string lf = "a=1\nb=x\\\n  y\n# c\nd=\\:\n";
    std::string crlf, cr;
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    EXPECT_EQ(parse(lf), parse(crlf));
    EXPECT_EQ(parse(lf), parse(cr));
    EXPECT_EQ(parse(lf), (Entries{{"a", "1"}, {"b", "xy"}, {"d", ":"}}));
}

TEST(PreferenceStoreReader, SkippedLineDiagnosticNamesTheLineNotItsText) {
    PreferenceStore store;
    std::istringstream in("a=1\r\nsecretpassword\r\nb=2\r\n");
    testing::internal::CaptureStdout();
    store.load(in);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("line 2"), std::string::npos) << out;
    EXPECT_EQ(out.find("secretpassword"), std::string::npos) << out;
    EXPECT_EQ(entries(store), (Entries{{"a", "1"}, {"b", "2"}}));
}

TEST(PreferenceStoreReader, GarbageNeverStopsTheReadableLines) {
    // Every byte value, then pseudo-random bytes, between good lines.
    std::string noise;
    // All 256 byte values first, so every control byte, CR, LF, backslash, "=" and "#" appears at
    // least once.
    for (int i = 0; i < 256; ++i) noise += static_cast<char>(i);
    // A fixed seed makes the pseudo-random bytes the same on every run, so a failure can be
    // repeated.
    unsigned seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += static_cast<char>(seed >> 16);
    }
    // "end" closes an entry the noise may have left continuing.
    std::string bytes = "first=1\n" + noise + "\nend\nsecond=2\n" + noise + "\nend\nthird=3\n";
    testing::internal::CaptureStdout();
    Entries got = parse(bytes);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got["first"], "1");
    EXPECT_EQ(got["second"], "2");
    EXPECT_EQ(got["third"], "3");
}

TEST(PreferenceStoreReader, SkippedLinesAreCountedInOneWarning) {
    const std::string bytes =
        "a=1\n"
        "\x01\x02junk=2\n"   // 2: control characters in the key
        "no equals\n"        // 3
        "k\x7f=3\n"          // 4
        "unknownKey=4\n"     // an unknown key that parses is kept
        "b\\\x05=5\n"        // 6: escaped, still a control character
        "c=\x01\x02\n"       // control characters in a value are kept
        "z=6\\";             // 8: continuing at the end of the file
    testing::internal::CaptureStdout();
    Entries got = parse(bytes);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, (Entries{{"a", "1"}, {"unknownKey", "4"}, {"c", "\x01\x02"}}));
    EXPECT_NE(out.find("5 lines were skipped"), std::string::npos) << out;
    EXPECT_NE(out.find("first at line 2"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;  // one warning, not one per line
}

TEST(PreferenceStoreFile, BinaryGarbageIsNotWrittenBack) {
    // Same noise idea at 200000 bytes, this time through a real file. It checks that saving after
    // a noisy load writes back only entries the reader would accept again.
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    std::string noise;
    unsigned seed = 4242;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += static_cast<char>(seed >> 16);
    }
    writeFile(path, "emailTo=me@example.org\n" + noise + "\nend\nbackupDaily=7\n" + noise +
                        "\nend\ngmailUsername=me\n");
    PreferenceStore store(path);
    testing::internal::CaptureStdout();
    store.load();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("lines were skipped"), std::string::npos) << out.substr(0, 500);
    // The warning stays short however much junk there is, so it cannot be carrying the skipped
    // bytes.
    EXPECT_LT(out.size(), 1000u);
    store.save();

    // The readable values are still there after the save; no junk key is.
    PreferenceStore again(path);
    testing::internal::CaptureStdout();
    again.load();
    std::string second = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second, "");  // nothing skipped in what the program wrote
    EXPECT_EQ(again.getString("emailTo"), "me@example.org");
    EXPECT_EQ(again.getString("backupDaily"), "7");
    EXPECT_EQ(again.getString("gmailUsername"), "me");
    for (const auto& key : again.preferenceNames())
        for (char c : key)
            ASSERT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
                << testing::PrintToString(key);
    EXPECT_LT(again.preferenceNames().size(), 100u);
}

TEST(PreferenceStoreReader, AHugeLineIsReadWhole) {
    // Eight MiB in a single value, with one backslash in the middle.
    std::string big(8 * 1024 * 1024, 'x');
    big[12345] = '\\';  // an escape in the middle: "\x" gives "x"
    Entries got = parse("big=" + big + "\nafter=1\n");
    ASSERT_EQ(got.size(), 2u);
    // The backslash and the "x" after it decode to one "x", so the value is one byte shorter than
    // the line. This shows the line was read whole.
    EXPECT_EQ(got["big"].size(), big.size() - 1);
    EXPECT_EQ(got["after"], "1");
}

TEST(PreferenceStoreReader, LoadAddsToStoredValuesAndMarksUnchanged) {
    // The store is dirty before the load.
    PreferenceStore store;
    store.setValue("kept", "1");
    store.setValue("replaced", "old");
    EXPECT_TRUE(store.needsSaving());
    std::istringstream in("replaced=new\nadded=2\n");
    // load merges. Loaded keys replace stored ones, other stored keys remain, and the store counts
    // as unchanged afterwards even though "kept" was never saved.
    store.load(in);
    EXPECT_FALSE(store.needsSaving());
    EXPECT_EQ(entries(store), (Entries{{"kept", "1"}, {"replaced", "new"}, {"added", "2"}}));
}

// ---- round trips through a real file ----

TEST(PreferenceStoreFile, RoundTripKeepsEveryValue) {
    // Values and keys full of the characters the writer escapes, plus UTF-8, a NUL byte and
    // 18-digit numbers, must all come back exactly after a save and load.
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    const Entries values = {
        {"tabs", "a\tb"}, {"lines", "a\nb\rc\r\nd"}, {"slash", "C:\\Backup\\"}, {"colon", "a:b::"},
        {"equals", "a=b"}, {"hash", "#x"}, {"unicode", "Zürich ✓ 日本"}, {"nul", std::string("a\0b", 3)},
        {"trailingBackslash", "x\\"}, {"key=with=equals", "1"}, {"#hashKey", "2"},
        {"key:colon\\slash", "3"}, {"", "empty key"}, {"  #spacedHash", "4"},
        {"big", "123456789012345678"}, {"negative", "-123456789012345678"},
    };
    PreferenceStore out(path);
    for (const auto& [k, v] : values) out.setValue(k, v);
    out.save();
    // A successful save clears the dirty flag.
    EXPECT_FALSE(out.needsSaving());

    PreferenceStore in(path);
    in.load();
    Entries expected = values;
    // The reader trims keys: leading blanks of a key cannot come back.
    expected.erase("  #spacedHash");
    expected["#spacedHash"] = "4";
    EXPECT_EQ(entries(in), expected);
    EXPECT_EQ(in.getLong("big"), 123456789012345678LL);
    EXPECT_EQ(in.getLong("negative"), -123456789012345678LL);
}

TEST(PreferenceStoreFile, BlanksAroundAValueLastUntilTheFileIsRead) {
    // The writer keeps the leading and trailing blanks of a value and the store returns them, but
    // the reader trims them when the file is read back.
    TempDir dir;
    PreferenceStore out(dir / "Pelmora.config");
    out.setValue("extractFrom", " C:\\b.zip ");
    EXPECT_EQ(out.getString("extractFrom"), " C:\\b.zip ");
    out.save();
    PreferenceStore in(dir / "Pelmora.config");
    in.load();
    EXPECT_EQ(in.getString("extractFrom"), "C:\\b.zip");
}

TEST(PreferenceStoreFile, SaveIsOwnerOnlyAndLeavesNoTemporaryFile) {
    // The old file is mode 0644 and holds an entry this store never loaded.
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    writeFile(path, "old=1\n");
    ::chmod(path.c_str(), 0644);
    PreferenceStore store(path);
    store.setValue("a", "1");
    store.save();
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The saved file is owner read and write only, whatever mode the old one had.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Save replaces the file with the store's entries. It does not merge, so "old=1" is gone.
    EXPECT_EQ(readFile(path), "a=1\n");
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"Pelmora.config"});
}

TEST(PreferenceStoreFile, MissingOrUnreadableFileThrowsAndLeavesTheStore) {
    TempDir dir;
    // The store already holds a value when the load fails.
    PreferenceStore missing(dir / "nothing.config");
    missing.setValue("a", "1");
    EXPECT_THROW(missing.load(), std::system_error);
    // The failed load leaves what the store held before.
    EXPECT_EQ(entries(missing), (Entries{{"a", "1"}}));

    fs::create_directory(dir / "folder.config");
    PreferenceStore folder(dir / "folder.config");
    EXPECT_THROW(folder.load(), std::system_error);
    EXPECT_TRUE(folder.preferenceNames().empty());
}

// A file that exists but cannot be read may hold values the store never saw, so a later save must
// refuse to replace it.
TEST(PreferenceStoreFile, UnreadableFileIsNeverSavedOver) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    const std::string old = "emailTo=me@example.org\ngmailPassword=enc\\:xyz\nrecord/Docs/=5\n";
    writeFile(path, old);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(dir.str()));
    // Root reads a file whatever its mode: the store runs as an ordinary user.
    auto run = testsupport::runAsOrdinaryUser([&] {
        PreferenceStore store(path);
        try {
            store.load();
            return 1;
        } catch (const std::system_error&) {
        }
        if (store.getReadFailure().empty()) return 2;
        store.setValue("autorun", true);
        try {
            store.save();
            return 3;
        } catch (const std::system_error& e) {
            // The message is printed so the parent can check its wording in the captured output.
            std::cout << e.what() << std::endl;
        }
        return store.needsSaving() ? 0 : 4;
    });
    // The test is skipped when no ordinary user can be switched to.
    if (!run.ran) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("not saved over"), std::string::npos) << run.output;
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The mode is restored first so the test can read the file. Its bytes must be unchanged.
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"Pelmora.config"});
}

TEST(PreferenceStoreFile, FileThatFailsAfterOpeningIsNeverSavedOver) {
    TempDir dir;
    // Opens, then every read fails (nothing is mapped at address 0).
    const std::string path = dir / "Pelmora.config";
    // The link opens fine but its reads fail, so the failure comes after opening, unlike a missing
    // file or missing permission.
    fs::create_symlink("/proc/self/mem", path);
    PreferenceStore store(path);
    EXPECT_THROW(store.load(), std::system_error);
    EXPECT_FALSE(store.getReadFailure().empty());
    store.setValue("autorun", true);
    // The refusal holds even though the link target could not be written anyway. The link itself
    // must be left in place, and the unsaved change stays pending.
    EXPECT_THROW(store.save(), std::system_error);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), "/proc/self/mem");
    EXPECT_TRUE(store.needsSaving());

    // A folder in its place cannot be read either.
    fs::create_directory(dir / "folder.config");
    PreferenceStore folder(dir / "folder.config");
    EXPECT_THROW(folder.load(), std::system_error);
    EXPECT_FALSE(folder.getReadFailure().empty());
}

TEST(PreferenceStoreFile, AFileReadWholeOrAbsentIsSavedAgain) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    // A missing file is not a read failure. getReadFailure stays empty and the save goes ahead.
    PreferenceStore absent(path);
    EXPECT_THROW(absent.load(), std::system_error);
    EXPECT_EQ(absent.getReadFailure(), "");
    absent.setValue("a", "1");
    absent.save();
    EXPECT_EQ(readFile(path), "a=1\n");

    // A path under a regular file fails the same way as a missing one. No failure is recorded, so
    // a save would not be refused.
    PreferenceStore underAFile(dir / "Pelmora.config/inner.config");
    EXPECT_THROW(underAFile.load(), std::system_error);
    EXPECT_EQ(underAFile.getReadFailure(), "");

    // Read whole at a later load: the refusal ends.
    fs::remove(path);
    fs::create_symlink("/proc/self/mem", path);
    // This store first records a read failure from the link.
    PreferenceStore store(path);
    EXPECT_THROW(store.load(), std::system_error);
    fs::remove(path);
    writeFile(path, "b=2\n");
    // A later load that reads the whole file clears the recorded failure, so the save is allowed
    // again.
    store.load();
    EXPECT_EQ(store.getReadFailure(), "");
    store.setValue("c", "3");
    store.save();
    // The save writes the loaded entry plus the new one.
    EXPECT_EQ(parse(readFile(path)), (Entries{{"b", "2"}, {"c", "3"}}));
}

TEST(PreferenceStoreFile, SaveIntoAMissingFolderFailsWithoutCreatingIt) {
    TempDir dir;
    // The parent folder does not exist.
    PreferenceStore store(dir / "absent/Pelmora.config");
    store.setValue("a", "1");
    EXPECT_THROW(store.save(), std::system_error);
    // Save does not create folders, and it leaves the change pending.
    EXPECT_FALSE(fs::exists(dir / "absent"));
    EXPECT_TRUE(store.needsSaving());
}

TEST(PreferenceStoreFile, FailedRenameLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    // A non-empty folder stands at the file's path, so the final rename onto it fails after the
    // temporary copy was written.
    fs::create_directory(path);
    writeFile(path + "/inside", "x");  // a non-empty folder cannot be replaced
    PreferenceStore store(path);
    store.setValue("a", "1");
    EXPECT_THROW(store.save(), std::system_error);
    // The temporary copy was removed after the failed rename.
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"Pelmora.config"});
    EXPECT_TRUE(store.needsSaving());
}

TEST(PreferenceStoreFile, FailedWriteKeepsTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    const std::string old = "emailTo=me@example.org\nbackupDaily=7\n";
    writeFile(path, old);
    PreferenceStore store(path);
    store.load();
    // The 100000-byte value makes the new text larger than the 4096-byte limit set below.
    store.setValue("description", std::string(100000, 'd'));

    // The file size limit makes the write fail part-way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, writing past the limit returns an error instead of ending the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        store.save();
    } catch (const std::system_error&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    // A write that fails part-way leaves the old file byte for byte, no copy, and the store still
    // dirty.
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"Pelmora.config"});
    EXPECT_TRUE(store.needsSaving());
}

// The new text reaches the disk before it takes the file's name; a flush
// that fails leaves the old file as it was.
TEST(PreferenceStoreFile, SaveFlushesTheNewTextBeforeItsRenameAndAFailedFlushReplacesNothing) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    const std::string old = "emailTo=me@example.org\n";
    writeFile(path, old);
    PreferenceStore store(path);
    store.load();
    store.setValue("backupDaily", 7);
    {
        // FileCallLog records file calls while it exists. flushedBeforeItsName checks in that
        // record that the new text was flushed before it was renamed onto the path.
        testsupport::FileCallLog files;
        store.save();
        EXPECT_TRUE(testsupport::flushedBeforeItsName(files.calls(), path))
            << "the new text was not flushed before it replaced the file";
    }
    const std::string saved = readFile(path);
    ASSERT_NE(saved.find("backupDaily=7"), std::string::npos);

    store.setValue("backupDaily", 9);
    testsupport::FileCallLog files;
    // From here every flush fails with EIO. Save must then throw, keep the previous file, remove
    // its copy and stay dirty.
    files.failFlushes([](const std::string&) { return true; }, EIO);
    EXPECT_THROW(store.save(), std::system_error);
    EXPECT_EQ(readFile(path), saved);
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"Pelmora.config"});
    EXPECT_TRUE(store.needsSaving());
}

namespace {
// Kills a save part-way, as a crash or a kill would: the file size limit
// stops the write with SIGXFSZ, whose default action ends the process.
void saveUnderASmallFileSizeLimit(const std::string& path) {
    PreferenceStore store(path);
    store.load();
    store.setValue("description", std::string(100000, 'd'));
    rlimit limit{};
    ::setrlimit(RLIMIT_CORE, &limit);  // no core file
    // Soft and hard limits are both 4096, so the child cannot raise them back.
    limit.rlim_cur = limit.rlim_max = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The default action is restored explicitly so the signal ends the process wherever the limit
    // is hit.
    std::signal(SIGXFSZ, SIG_DFL);
    store.save();
}

void killedDuringSave(const std::string& path) {
    // EXPECT_EXIT runs the body in a child process. _Exit(0) is reached only if the save returns,
    // and that would fail the KilledBySignal match.
    EXPECT_EXIT({ saveUnderASmallFileSizeLimit(path); std::_Exit(0); }, testing::KilledBySignal(SIGXFSZ), "");
}
}  // namespace

TEST(PreferenceStoreFile, CopiesLeftByAKilledSaveAreRemovedAtTheNextLoadOrSave) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    const std::string old = "emailTo=me@example.org\nbackupDaily=7\n";
    writeFile(path, old);

    killedDuringSave(path);
    // The killed save leaves its temporary copy beside the file. The old file stays whole.
    ASSERT_EQ(folderNames(dir.path()).size(), 2u) << "the kill left a copy";
    PreferenceStore loading(path);
    // The load clears the stale copy.
    loading.load();
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"Pelmora.config"});
    EXPECT_EQ(readFile(path), old);

    killedDuringSave(path);
    ASSERT_EQ(folderNames(dir.path()).size(), 2u);
    loading.setValue("emailTo", "new@example.org");
    // A save clears a stale copy too, and it writes the loaded entries with the change.
    loading.save();
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"Pelmora.config"});
    EXPECT_EQ(parse(readFile(path)), (Entries{{"emailTo", "new@example.org"}, {"backupDaily", "7"}}));
}

TEST(PreferenceStoreFile, OnlyStaleCopiesOfTheFileAreRemoved) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    writeFile(path, "a=1\n");
    // A copy another running program is writing: it holds the lock.
    std::string liveName;
    // createTemporary returns an open descriptor and fills in the copy's name. While the
    // descriptor stays open the copy counts as live, and it stays open until the save below.
    int live = PreferenceStore::createTemporary(path, liveName);
    ASSERT_GE(live, 0);
    std::string staleName;
    // A second copy gets a different name. Closing it at once makes it stale.
    int stale = PreferenceStore::createTemporary(path, staleName);
    ASSERT_GE(stale, 0);
    ::close(stale);  // its writer is gone
    ASSERT_NE(liveName, staleName);
    // Files of the user's that only look alike.
    const std::vector<std::string> kept = {"Pelmora.config.backup", "Pelmora.config.tmp-abc",
                                           "Pelmora.config.tmp-abcdefg", "Other.config.tmp-Ab12Cd",
                                           "Pelmora.config.tmp-Ab12C!"};
    for (const auto& name : kept) writeFile(dir / name, "mine");
    fs::create_directory(dir / "Pelmora.config.tmp-Folder");
    PreferenceStore store(path);
    // The load removes only the closed copy. The open one, the folder and the look-alike files
    // stay.
    store.load();
    EXPECT_FALSE(fs::exists(staleName));
    EXPECT_TRUE(fs::exists(liveName));
    EXPECT_TRUE(fs::is_directory(dir / "Pelmora.config.tmp-Folder"));
    for (const auto& name : kept) EXPECT_EQ(readFile(dir / name), "mine") << name;
    ::close(live);
    // Once its descriptor is closed the former live copy is stale, so the save removes it.
    store.save();
    EXPECT_FALSE(fs::exists(liveName));

    // A path without a file name has no copies: nothing in the folder goes.
    std::string orphan;
    ::close(PreferenceStore::createTemporary(path, orphan));
    fs::rename(orphan, dir / ".tmp-Ab12Cd");
    // A path ending in "/" has no file name, so nothing in the folder counts as its copy and the
    // file stays.
    PreferenceStore::removeStaleTemporaries(dir.str() + "/");
    EXPECT_TRUE(fs::exists(dir / ".tmp-Ab12Cd"));
}

// ---- value codecs ----

namespace {
// A reversible stand-in for the password protection: "enc:" and the text reversed.
ValueCodec reversingCodec() {
    // Encoding prefixes "enc:" and reverses the text. Decoding passes unprefixed text through
    // unchanged, throws for "enc:BAD", and otherwise strips the prefix and reverses. In the file
    // the colon is escaped as "\:".
    return ValueCodec{
        [](const std::string& plain) { return "enc:" + std::string(plain.rbegin(), plain.rend()); },
        [](const std::string& stored) {
            if (stored.rfind("enc:", 0) != 0) return stored;  // plain, from an older file
            if (stored == "enc:BAD") throw std::runtime_error("cannot decode");
            std::string body = stored.substr(4);
            return std::string(body.rbegin(), body.rend());
        }};
}
}  // namespace

TEST(PreferenceStoreCodec, EncodesOnSaveAndDecodesOnLoad) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    writeFile(path, "gmailPassword=plainOld\nother=x\n");
    PreferenceStore store(path);
    // The codec must be set before load so that the file's value is decoded.
    store.setValueCodec("gmailPassword", reversingCodec());
    store.load();
    // An old plain value passes through decoding as it is.
    EXPECT_EQ(store.getString("gmailPassword"), "plainOld");
    store.save();
    std::string text = readFile(path);
    // The reversed text follows the escaped prefix, and the plain password is nowhere in the file.
    EXPECT_NE(text.find("gmailPassword=enc\\:dlOnialp\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("plainOld"), std::string::npos);

    PreferenceStore again(path);
    again.setValueCodec("gmailPassword", reversingCodec());
    again.load();
    EXPECT_EQ(again.getString("gmailPassword"), "plainOld");
}

TEST(PreferenceStoreCodec, UndecodableValueIsKeptAsStoredUntilReplaced) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    writeFile(path, "gmailPassword=enc\\:BAD\n");
    PreferenceStore store(path);
    store.setValueCodec("gmailPassword", reversingCodec());
    testing::internal::CaptureStderr();
    // Decoding fails, but the store reports none of the stored text on standard error.
    store.load();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("BAD"), std::string::npos) << err;  // the value is never shown
    // An undecodable value reads as absent, while its stored form is kept for the file.
    EXPECT_EQ(store.getString("gmailPassword"), "");
    EXPECT_TRUE(store.isDefault("gmailPassword"));
    // The write equals the read, so nothing changes, and the save writes the undecodable form back
    // unchanged.
    store.setValue("gmailPassword", "");  // equal to the read: keeps the stored form
    store.save();
    EXPECT_EQ(readFile(path), "gmailPassword=enc\\:BAD\n");

    // A real new value replaces it and is encoded.
    store.setValue("gmailPassword", "new");
    store.save();
    EXPECT_EQ(readFile(path), "gmailPassword=enc\\:wen\n");
}

TEST(PreferenceStoreCodec, SetToDefaultDropsAnUndecodableValue) {
    PreferenceStore store;
    store.setValueCodec("gmailPassword", reversingCodec());
    // The colon need not be escaped for the reader to take it, so this value decodes to the
    // failing case.
    std::istringstream in("gmailPassword=enc:BAD\n");
    testing::internal::CaptureStderr();
    store.load(in);
    testing::internal::GetCapturedStderr();
    // setToDefault removes the kept stored form as well, so nothing is written for the key.
    store.setToDefault("gmailPassword");
    EXPECT_EQ(fileText(store), "");
}

TEST(PreferenceStoreCodec, EncodeFailureSavesTheOtherKeysAndKeepsTheFileForm) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    // Encoding always throws, while decoding works as in the reversing codec.
    auto failing = ValueCodec{[](const std::string&) -> std::string { throw std::runtime_error("no key"); },
                              reversingCodec().decode};
    struct Case {
        std::string file;       // before
        std::string password;   // set in the session
        std::string kept;       // the password's line after the save, empty: none
    };
    // The password line of the old file is kept whether it was encoded, undecodable or plain. With
    // no old line, none is written.
    const std::vector<Case> cases = {
        {"gmailPassword=enc\\:dlo\nemailTo=a@b.c\n", "secret", "gmailPassword=enc\\:dlo\n"},
        {"gmailPassword=enc\\:BAD\nemailTo=a@b.c\n", "secret", "gmailPassword=enc\\:BAD\n"},
        {"gmailPassword=oldplain\nemailTo=a@b.c\n", "secret", "gmailPassword=oldplain\n"},
        {"emailTo=a@b.c\n", "secret", ""},
    };
    for (const auto& c : cases) {
        writeFile(path, c.file);
        PreferenceStore store(path);
        store.setValueCodec("gmailPassword", failing);
        testing::internal::CaptureStderr();
        store.load();
        testing::internal::GetCapturedStderr();
        // A second key is changed as well, to show that the other entries are still saved despite
        // the encode failure.
        store.setValue("gmailPassword", c.password);
        store.setValue("autorun", true);
        try {
            store.save();
            ADD_FAILURE() << "saved without a report: " << c.file;
        } catch (const std::runtime_error& e) {
            // The error names the key but never the password.
            std::string message = e.what();
            EXPECT_NE(message.find("gmailPassword"), std::string::npos) << message;
            EXPECT_NE(message.find("could not be protected"), std::string::npos) << message;
            EXPECT_EQ(message.find(c.password), std::string::npos) << message;
        }
        std::string text = readFile(path);
        EXPECT_NE(text.find("emailTo=a@b.c\n"), std::string::npos) << text;
        EXPECT_NE(text.find("autorun=true\n"), std::string::npos) << text;
        EXPECT_EQ(text.find(c.password), std::string::npos) << text;
        if (c.kept.empty()) EXPECT_EQ(text.find("gmailPassword"), std::string::npos) << text;
        else EXPECT_NE(text.find(c.kept), std::string::npos) << text;
        // The store stays dirty and keeps the new password in memory so a later save can try
        // again.
        EXPECT_TRUE(store.needsSaving());
        EXPECT_EQ(store.getString("gmailPassword"), c.password);  // still there for the next try
        EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"Pelmora.config"});
    }
}

TEST(PreferenceStoreCodec, AfterAFailureTheLastSavedFormIsKept) {
    TempDir dir;
    const std::string path = dir / "Pelmora.config";
    bool broken = false;
    ValueCodec codec = reversingCodec();
    // The original encoder is copied first. The wrapper then calls that copy, so replacing
    // codec.encode does not make it call itself.
    auto encode = codec.encode;
    codec.encode = [&](const std::string& plain) {
        if (broken) throw std::runtime_error("no key");
        return encode(plain);
    };
    PreferenceStore store(path);
    store.setValueCodec("gmailPassword", codec);
    // This save works and leaves the encoded "first" in the file.
    store.setValue("gmailPassword", "first");
    store.save();
    broken = true;
    store.setValue("gmailPassword", "second");
    // The encode fails for "second", so the file keeps the last form that was saved.
    EXPECT_THROW(store.save(), std::runtime_error);
    EXPECT_EQ(readFile(path), "gmailPassword=enc\\:tsrif\n");
    broken = false;
    // With encoding working again, the pending value is saved and the dirty flag clears.
    store.save();
    EXPECT_EQ(readFile(path), "gmailPassword=enc\\:dnoces\n");
    EXPECT_FALSE(store.needsSaving());
}
