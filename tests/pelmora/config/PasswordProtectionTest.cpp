/*
 * Exercises password sealing. protect encrypts a value with a 32-byte key file, making that file
 * and its missing folders owner-only on first use, and tags the result with the enc1: prefix.
 * unprotect reverses it, passes untagged text through unchanged and throws runtime_error for any
 * tagged value that does not open. Each test works in its own temporary folder and passes the key
 * path explicitly. FileCallLog records or fails the file calls made while the key is created, so
 * the tests can check that the key is flushed before it is named and that nothing is left behind
 * after a failure.
 */
#include "pelmora/config/PasswordProtection.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>

#include "support/FileCalls.h"
#include "support/TempDir.h"

namespace pp = pelmora::config::PasswordProtection;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Returns the permission bits of a path, or 0xFFFF when stat fails, a value above 07777 that no
// real mode can equal.
unsigned modeOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

}  // namespace

TEST(PasswordProtection, SealsAndOpensAndNeverShowsThePassword) {
    TempDir dir;
    const std::string key = dir / "data/Quenlow/Pelmora/key";
    // Covers a plain phrase, empty text, non-ASCII text, an embedded NUL kept by the explicit
    // length, a long value, and one that already carries the prefix, which must still be sealed
    // and opened back.
    const std::vector<std::string> passwords = {"abcd efgh ijkl mnop", "", "Zürich ✓", std::string("a\0b", 3),
                                                std::string(5000, 'p'), "enc1:looks protected"};
    for (const auto& password : passwords) {
        std::string stored = pp::protect(password, key);
        EXPECT_TRUE(pp::isProtected(stored));
        EXPECT_EQ(stored.rfind("enc1:", 0), 0u);
        // Very short passwords are skipped, since they could appear inside the encoded text by
        // chance.
        if (password.size() > 3) {
            EXPECT_EQ(stored.find(password), std::string::npos);
        }
        EXPECT_EQ(pp::unprotect(stored, key), password);
    }
    // A fresh nonce each time.
    EXPECT_NE(pp::protect("same", key), pp::protect("same", key));
}

TEST(PasswordProtection, KeyFileIsMadeOnceForTheOwnerOnly) {
    TempDir dir;
    const std::string folder = dir / "data/Quenlow/Pelmora";
    const std::string key = folder + "/key";
    EXPECT_FALSE(fs::exists(key));
    std::string first = pp::protect("secret", key);
    ASSERT_TRUE(fs::exists(key));
    // The key is exactly 32 bytes; DamagedKeyFileIsRefused shows that 31 and 33 bytes are
    // rejected.
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // Every folder protect had to create is owner-only, not just the last one.
    EXPECT_EQ(modeOf(dir / "data/Quenlow"), 0700u);
    std::string keyBytes = readFile(key);
    pp::protect("other", key);
    EXPECT_EQ(readFile(key), keyBytes);  // reused, not replaced
    EXPECT_EQ(pp::unprotect(first, key), "secret");
    // Nothing left over from the creation.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The key reaches the disk before it takes its name: a settings file saved
// with a sealed password never outlives its key. A flush that fails makes
// no key.
TEST(PasswordProtection, KeyIsFlushedBeforeItTakesItsNameAndAFailedFlushMakesNone) {
    TempDir dir;
    const std::string folder = dir / "data/Quenlow/Pelmora";
    const std::string key = folder + "/key";
    {
        testsupport::FileCallLog files;
        // Every flush fails with EIO only within this scope. The log is destroyed at the closing
        // brace, so the later calls run for real.
        files.failFlushes([](const std::string&) { return true; }, EIO);
        EXPECT_THROW(pp::protect("secret", key), std::exception);
    }
    EXPECT_FALSE(fs::exists(key));
    // The folder already exists but must be empty: no partial key may remain under any name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
    testsupport::FileCallLog files;
    const std::string sealed = pp::protect("secret", key);
    // With real calls recorded, the key's flush must come before the call that gives it its final
    // name.
    EXPECT_TRUE(testsupport::flushedBeforeItsName(files.calls(), key));
    EXPECT_EQ(pp::unprotect(sealed, key), "secret");
}

TEST(PasswordProtection, PlainValuesPassThrough) {
    TempDir dir;
    // The prefix match is case-sensitive and must start at the first character, so other tags such
    // as enc2: count as plain text.
    const std::vector<std::string> plain = {"hunter2", "", "ENC1:abc", " enc1:abc", "encrypted", "enc2:abc", "Enc"};
    for (const auto& value : plain) {
        EXPECT_FALSE(pp::isProtected(value)) << value;
        EXPECT_EQ(pp::unprotect(value, dir / "key"), value);
    }
    EXPECT_FALSE(fs::exists(dir / "key"));  // reading never makes a key
}

TEST(PasswordProtection, ValuesThatDoNotOpenThrowWithoutShowingThem) {
    TempDir dir;
    const std::string key = dir / "key";
    const std::string other = dir / "other";
    std::string stored = pp::protect("topsecret", key);
    pp::protect("x", other);

    std::string flipped = stored;
    // Index 10 lies past the five-character prefix, so this changes one character of the encoded
    // body and opening must fail rather than yield altered text.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    // Drops the tail of the encoded body.
    std::string cut = stored.substr(0, stored.size() - 4);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {flipped, key},                   // tampered
        {cut, key},                       // cut short
        {stored, other},                  // another user's key
        {stored, dir / "missing"},        // no key at all
        {"enc1:", key},
        {"enc1:not base64 !!", key},
        {"enc1:c2hvcnQ=", key},           // too short to hold a nonce
        {stored + "AAAA", key},
    };
    for (const auto& [value, keyFile] : cases) {
        try {
            pp::unprotect(value, keyFile);
            ADD_FAILURE() << "opened: " << value;
        } catch (const std::runtime_error& e) {
            // The message may contain neither the plaintext nor the encoded text after the prefix.
            EXPECT_EQ(std::string(e.what()).find("topsecret"), std::string::npos);
            if (value.size() > 5) {
                EXPECT_EQ(std::string(e.what()).find(value.substr(5)), std::string::npos);
            }
        }
    }
    // Failing to open with a missing key must not create one.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PasswordProtection, CutOrEmptySealedValuesNeverOpenAndAreNotPlain) {
    TempDir dir;
    const std::string key = dir / "key";
    const std::string stored = pp::protect("abcd efgh ijkl mnop", key);
    const std::string empty = pp::protect("", key);
    // Every beginning of a sealed value, from one byte on, and the empty
    // text after the prefix: none is a password, none reaches libsodium empty.
    std::vector<std::string> cut = {"enc1:", "enc1:=", "enc1:A", "enc1:AAAA", "enc1:====",
                                    empty.substr(0, empty.size() - 1)};
    // Adds every prefix of the sealed value from one character on. The first four are shorter than
    // enc1: itself, so isProtected must also count any leading part of the tag as sealed.
    for (std::size_t n = 1; n < stored.size(); ++n) cut.push_back(stored.substr(0, n));
    for (const auto& value : cut) {
        EXPECT_TRUE(pp::isProtected(value)) << value;
        // Each cut throws with the right key and with a missing one, so no path treats it as plain
        // text or as an empty password.
        EXPECT_THROW(pp::unprotect(value, key), std::runtime_error) << value;
        EXPECT_THROW(pp::unprotect(value, dir / "missing"), std::runtime_error) << value;
    }
    // Only the whole sealed empty password opens, and it opens to the empty string.
    EXPECT_EQ(pp::unprotect(empty, key), "");
    EXPECT_EQ(pp::unprotect(stored, key), "abcd efgh ijkl mnop");
}

// In the child, zeroing RLIMIT_CORE keeps the kill from writing a core file into the folder, and
// resetting SIGXFSZ to its default lets the signal end the process.
TEST(PasswordProtection, KeyCopyLeftByAKilledCreationIsRemoved) {
    TempDir dir;
    const std::string folder = dir / "data";
    const std::string key = folder + "/key";
    // The file size limit kills the creation at its first write.
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::setrlimit(RLIMIT_CORE, &limit);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_DFL);
            pp::protect("x", key);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGXFSZ), "");
    // The killed creation leaves exactly one entry behind, and that entry is not the key itself.
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(key));
    // The next protect must remove that leftover and make a working key, leaving only key in the
    // folder.
    std::string stored = pp::protect("secret", key);
    EXPECT_EQ(pp::unprotect(stored, key), "secret");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"key"});
}

TEST(PasswordProtection, DamagedKeyFileIsRefused) {
    TempDir dir;
    writeFile(dir / "short", std::string(31, 'k'));
    writeFile(dir / "long", std::string(33, 'k'));
    // A key file of the wrong length is refused rather than rewritten or padded.
    EXPECT_THROW(pp::protect("x", dir / "short"), std::runtime_error);
    EXPECT_THROW(pp::protect("x", dir / "long"), std::runtime_error);
    EXPECT_EQ(fs::file_size(dir / "short"), 31u);  // left for the user to look at
}

TEST(PasswordProtection, CodecIsProtectAndUnprotect) {
    TempDir dir;
    // The codec binds protect and unprotect to one key path as an encode and decode pair, with the
    // same pass-through and throwing rules.
    auto codec = pp::codec(dir / "key");
    std::string stored = codec.encode("pw");
    EXPECT_TRUE(pp::isProtected(stored));
    EXPECT_EQ(codec.decode(stored), "pw");
    EXPECT_EQ(codec.decode("plain"), "plain");
    EXPECT_THROW(codec.decode("enc1:AAAA"), std::runtime_error);
}

TEST(PasswordProtection, DefaultKeyFileFollowsTheDataHome) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    std::string saved = savedData ? savedData : "";
    ::setenv("XDG_DATA_HOME", "/somewhere/data/", 1);
    // A trailing slash on the data home does not double the separator in the result.
    EXPECT_EQ(pp::defaultKeyFile(), "/somewhere/data/Quenlow/Pelmora/key");
    ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // A relative data home falls back to HOME plus .local/share, as the XDG base directory rules
    // prescribe.
    EXPECT_EQ(pp::defaultKeyFile(), home + "/.local/share/Quenlow/Pelmora/key");
    // Restores the process environment so later tests see the original value.
    if (savedData) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST(PrivateFolders, MakesMissingFoldersOwnerOnlyAndLeavesOthers) {
    TempDir dir;
    fs::create_directory(dir / "existing");
    ::chmod((dir / "existing").c_str(), 0755);
    // A trailing slash is accepted. Only the folders this call creates get 0700; the existing one
    // keeps 0755.
    pp::makePrivateFolders(dir / "existing/a/b/");
    EXPECT_EQ(modeOf(dir / "existing"), 0755u);
    EXPECT_EQ(modeOf(dir / "existing/a"), 0700u);
    EXPECT_EQ(modeOf(dir / "existing/a/b"), 0700u);
    pp::makePrivateFolders(dir / "existing/a/b");  // again: nothing to do

    writeFile(dir / "file", "x");
    // A regular file in the path, whether as the target or as a parent, raises system_error
    // instead of being replaced.
    EXPECT_THROW(pp::makePrivateFolders(dir / "file"), std::system_error);
    EXPECT_THROW(pp::makePrivateFolders(dir / "file/sub"), std::system_error);
}
