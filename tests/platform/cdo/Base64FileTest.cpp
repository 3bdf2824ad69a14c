/*
 * Tests Base64File, a source of curl read and seek callbacks that streams a file as base64 with
 * CRLF line breaks. read and seek are static callbacks that get the object as their userdata
 * pointer. read returns 0 at the end and CURL_READFUNC_ABORT on error. The output is checked
 * against the base64 tool with 76-column lines, across file sizes near line boundaries and several
 * read chunk sizes. Other tests cover rewinding, which paths open, and files that shrink or grow
 * after open.
 */
#include "platform/cdo/Base64File.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstdio>

#include <unistd.h>

#include "support/Subprocess.h"
#include "support/TempDir.h"

using platform::cdo::Base64File;

namespace {

std::string readAll(Base64File& f, std::size_t chunk) {
    std::string out, buffer(chunk, '\0');
    for (;;) {
        // The size is 1, so `chunk` and the return value both count bytes.
        std::size_t n = Base64File::read(buffer.data(), 1, chunk, &f);
        EXPECT_NE(n, static_cast<std::size_t>(CURL_READFUNC_ABORT));
        // Stops on either end or abort; an abort has already been flagged by the check above.
        if (n == 0 || n == CURL_READFUNC_ABORT) return out;
        out.append(buffer, 0, n);
    }
}

// What coreutils makes of the file, with mail line breaks.
std::string reference(const std::string& path) {
    testsupport::RunResult r = testsupport::run({"base64", "-w", "76", path});
    EXPECT_EQ(r.exitCode, 0);
    std::string out;
    // The tool ends lines with LF; mail needs CRLF, so each LF is widened.
    for (char c : r.output) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

}  // namespace

TEST(Base64File, MatchesCoreutilsForEveryBoundary) {
    testsupport::TempDir dir;
    // 57 input bytes encode to exactly 76 characters, so `block` is a whole number of lines; sizes
    // just around 57 and around `block` test both sides of those edges.
    const std::size_t block = 57 * 8192;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{56}, std::size_t{57}, std::size_t{58},
                             block, block + 1, 2 * block + 100}) {
        std::string bytes(size, '\0');
        // Byte values vary with both position and size, so each file has different content.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + size);
        std::string path = dir / ("f" + std::to_string(size));
        testsupport::writeFile(path, bytes);
        std::string expected = reference(path);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
            // Reading large files one byte at a time would be slow, so those runs are skipped.
            if (chunk == 1 && size > 100000) continue;
            Base64File f;
            ASSERT_TRUE(f.open(path));
            // The encoded length is known at open and must equal the full output length.
            EXPECT_EQ(f.encodedSize(), expected.size()) << size;
            EXPECT_TRUE(readAll(f, chunk) == expected) << "size " << size << " chunk " << chunk;
        }
    }
}

TEST(Base64File, RewindsToTheStartOnly) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "a", std::string(1000, 'x'));
    Base64File f;
    ASSERT_TRUE(f.open(dir / "a"));
    std::string first = readAll(f, 100);
    // A rewind to offset 0 succeeds and gives the same output again.
    EXPECT_EQ(Base64File::seek(&f, 0, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(readAll(f, 333), first);
    // Any other target is refused, so curl cannot resume from the middle of the stream.
    EXPECT_EQ(Base64File::seek(&f, 10, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
    EXPECT_EQ(Base64File::seek(&f, 0, SEEK_END), CURL_SEEKFUNC_CANTSEEK);
}

TEST(Base64File, OnlyReadableRegularFilesOpen) {
    testsupport::TempDir dir;
    Base64File missing, folder;
    EXPECT_FALSE(missing.open(dir / "missing"));
    // A directory does not open.
    EXPECT_FALSE(folder.open(dir.str()));
}

TEST(Base64File, SendsExactlyTheSizeFoundAtOpenOrFails) {
    // A file cut short while it is sent fails the read (no shorter
    // attachment goes out); one that grows gives the size announced.
    testsupport::TempDir dir;
    const std::size_t size = 3 * 57 * 8192 + 5;
    const std::string bytes(size, 'q');
    for (std::size_t cut : {std::size_t{0}, std::size_t{1000}, size - 1}) {
        testsupport::writeFile(dir / "cut", bytes);
        Base64File f;
        ASSERT_TRUE(f.open(dir / "cut"));
        // The file is cut after open, to 0 bytes, to 1000 bytes, or to one byte short.
        ASSERT_EQ(truncate((dir / "cut").c_str(), static_cast<off_t>(cut)), 0);
        std::string buffer(65536, '\0');
        std::size_t n = 0;
        do n = Base64File::read(buffer.data(), 1, buffer.size(), &f);
        while (n != 0 && n != CURL_READFUNC_ABORT);
        // Every cut must end in abort, not in a normal end with fewer bytes.
        EXPECT_EQ(n, static_cast<std::size_t>(CURL_READFUNC_ABORT)) << "cut to " << cut;
    }
    testsupport::writeFile(dir / "grows", bytes);
    Base64File f;
    ASSERT_TRUE(f.open(dir / "grows"));
    // After the file grows, the output length still equals the size fixed at open.
    testsupport::writeFile(dir / "grows", bytes + std::string(100000, 'r'));
    EXPECT_EQ(readAll(f, 65536).size(), f.encodedSize());
}
