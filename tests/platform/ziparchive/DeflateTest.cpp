/*
 * Checks Deflate::compressMembers, which fills each ZipMember's compressed bytes, sizes, CRC-32
 * and ready flag from data held in memory or read from a range of a file, using a given number of
 * threads. The expected bytes are zlib's compress2 output with its header and trailer cut off, so
 * a member's stream must be raw deflate at the default level, byte for byte. Further tests cover a
 * spool that can hold the compressed bytes in place of the member, stored members, the exact-size
 * check of inflateRaw, and crc32.
 */
#include "platform/ziparchive/Deflate.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <zlib.h>

#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace zip = platform::ziparchive;
using zip::ZipMember;

using testsupport::randomBytes;

namespace {

std::string text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 977) + " of some text\n";
    s.resize(n);
    return s;
}

// compress2 writes the zlib format: a 2-byte header, the raw deflate stream and a 4-byte Adler-32
// trailer. compressBound gives room for the worst case, and compress2 sets len to the bytes it
// really wrote, hence the resize.
std::string compress2Body(const std::string& in) {
    uLongf len = compressBound(in.size());
    std::string out(len, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
                        in.size(), Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(len);
    // Keeping size - 6 bytes from offset 2 leaves only the raw deflate stream, the form a zip
    // member holds.
    return out.substr(2, out.size() - 6);  // without zlib header and checksum
}

}  // namespace

// Covers empty, one-byte, repetitive, large text and random input; besides the bytes, the member's
// sizes, CRC-32 and compressedReady must be set.
TEST(Deflate, RawStreamEqualsCompress2WithoutHeaderAndTrailer) {
    const std::string inputs[] = {"", "a", "hello hello hello hello", text(300000), randomBytes(150000, 1)};
    for (const std::string& in : inputs) {
        ZipMember m;
        m.data = in;
        zip::Deflate::compressMembers({&m}, 1);
        EXPECT_EQ(m.compressed, compress2Body(in)) << "input of " << in.size() << " bytes";
        EXPECT_EQ(m.compressedSize, m.compressed.size());
        EXPECT_EQ(m.size, in.size());
        EXPECT_EQ(m.crc, crc32(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
        EXPECT_TRUE(m.compressedReady);
    }
}

// Members get text when i % 3 is nonzero and random bytes otherwise, with sizes growing with i;
// each member's output must not depend on which worker compressed it.
TEST(Deflate, SameBytesWhateverTheThreadCount) {
    std::vector<ZipMember> one(40), many(40);
    std::vector<ZipMember*> p1, pn;
    for (std::size_t i = 0; i < one.size(); ++i) {
        one[i].data = i % 3 ? text(1000 + i * 7919) : randomBytes(500 + i * 3001, static_cast<unsigned>(i));
        many[i].data = one[i].data;
        p1.push_back(&one[i]);
        pn.push_back(&many[i]);
    }
    zip::Deflate::compressMembers(p1, 1);
    zip::Deflate::compressMembers(pn, 8);
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].compressed, many[i].compressed) << i;
        EXPECT_EQ(one[i].crc, many[i].crc) << i;
    }
}

// zlib gives the same bytes whether its input comes whole or in pieces, and
// whatever room it is given for output, at the same level, window and memory
// level: streaming packing relies on it.
TEST(Deflate, ZlibOutputDoesNotDependOnHowInputAndOutputAreSplit) {
    const std::string inputs[] = {text(3 * 1000 * 1000 + 17), randomBytes(700000, 4),
                                  text(200000) + randomBytes(300000, 5) + std::string(400000, 'z'), "x", ""};
    std::mt19937 gen(99);
    for (const std::string& in : inputs) {
        for (int round = 0; round < 4; ++round) {
            z_stream s{};
            // windowBits -15 asks for raw deflate with a 32 KiB window; with memory level 8 and
            // the default level and strategy this matches compress2's settings, so the joined
            // output can be compared with compress2Body.
            ASSERT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
            std::string out;
            std::size_t fed = 0;
            int rc = Z_OK;
            while (rc != Z_STREAM_END) {
                // Round 0 feeds 1 to 7 bytes at a time, later rounds up to 200000; the cap by what
                // is left makes the last piece shorter, and for empty input the only piece is 0
                // bytes.
                const std::size_t piece = std::min<std::size_t>(in.size() - fed, 1 + gen() % (round ? 200000 : 7));
                s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
                s.avail_in = static_cast<uInt>(piece);
                fed += piece;
                // Z_FINISH is passed only once the last piece has been handed over; for empty
                // input that is the first call.
                const int flush = fed == in.size() ? Z_FINISH : Z_NO_FLUSH;
                // Calls go on while input remains or, when finishing, until Z_STREAM_END, since a
                // small output buffer can leave output pending.
                do {
                    char buf[70000];
                    // Output room is random, 1 to 70000 bytes, so output is split at arbitrary
                    // points; room - avail_out is what deflate wrote this call.
                    const uInt room = static_cast<uInt>(1 + gen() % sizeof buf);
                    s.next_out = reinterpret_cast<Bytef*>(buf);
                    s.avail_out = room;
                    rc = deflate(&s, flush);
                    out.append(buf, room - s.avail_out);
                } while (s.avail_in > 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            }
            deflateEnd(&s);
            EXPECT_TRUE(out == compress2Body(in)) << in.size() << " bytes, round " << round;
        }
    }
}

// Members read from files (in chunks) or from a range of one give the bytes of
// the same data held whole.
TEST(Deflate, MembersReadFromFilesEqualTheirDataCompressedWhole) {
    testsupport::TempDir dir;
    // 2500000 text bytes then 1500000 random ones make a 4000000-byte file, so "the tail" at
    // 3999990 is its last 10 bytes.
    const std::string data = text(2500000) + randomBytes(1500000, 6);
    const std::string path = dir / "member.bin";
    testsupport::writeFile(path, data);
    const struct {
        const char* what;
        std::uint64_t offset;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"whole file", 0, std::nullopt},
        {"first bytes", 0, 1048576},
        {"a range across the chunk size", 1000000, 2100000},
        {"the tail", 3999990, 10},
        {"nothing", 17, 0},
    };
    std::vector<ZipMember> members(std::size(cases));
    std::vector<ZipMember*> list;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        members[i].source = path;
        members[i].sourceOffset = cases[i].offset;
        members[i].sourceLength = cases[i].length;
        list.push_back(&members[i]);
    }
    zip::Deflate::compressMembers(list, 3);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // An unset length means to the end of the file, as npos does for substr; "nothing" reads 0
        // bytes at offset 17 and must equal compressing the empty string.
        const std::string expected = data.substr(cases[i].offset, cases[i].length.value_or(std::string::npos));
        EXPECT_TRUE(members[i].compressed == compress2Body(expected)) << cases[i].what;
        EXPECT_EQ(members[i].size, expected.size()) << cases[i].what;
        EXPECT_EQ(members[i].crc, zip::Deflate::crc32(expected.data(), expected.size())) << cases[i].what;
    }
}

TEST(Deflate, RangePastTheEndOfItsFileIsAnErrorNamingIt) {
    testsupport::TempDir dir;
    const std::string path = dir / "shrunk.bin";
    testsupport::writeFile(path, text(5000));
    ZipMember m;
    m.source = path;
    // The range 4000 + 2000 ends at 6000, past the 5000-byte file, so compressing must throw a
    // ZipError whose text holds the path.
    m.sourceOffset = 4000;
    m.sourceLength = 2000;
    try {
        zip::Deflate::compressMembers({&m}, 1);
        ADD_FAILURE() << "no error";
    } catch (const zip::ZipError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    ZipMember gone;
    // A source that does not exist is a ZipError as well.
    gone.source = dir / "gone.bin";
    EXPECT_THROW(zip::Deflate::compressMembers({&gone}, 1), zip::ZipError);
}

// A spooled member keeps its compressed bytes in the spool, up to its limit;
// past it only the sizes and the checksum are kept.
TEST(Deflate, SpooledMembersKeepTheirBytesUpToTheLimit) {
    testsupport::TempDir dir;
    auto spool = std::make_shared<zip::Spool>(dir.str());
    const std::string small = text(300000), large = randomBytes(600000, 7);
    ZipMember a, b;
    a.data = small;
    b.data = large;
    for (ZipMember* m : {&a, &b}) {
        m->spool = spool;
        // Both share one spool and a 500000 limit: 300000 text bytes compress far below it, while
        // 600000 random bytes stay above it raw or deflated, so only a is kept.
        m->keepLimit = 500000;
    }
    zip::Deflate::compressMembers({&a, &b}, 2);
    EXPECT_TRUE(a.kept);
    EXPECT_TRUE(a.compressed.empty());
    std::string back;
    // A kept member's bytes sit in the spool at spoolFile and spoolOffset, compressedSize long,
    // and its compressed string stays empty.
    spool->read(a.spoolFile, a.spoolOffset, a.compressedSize, back);
    EXPECT_TRUE(back == compress2Body(small));
    EXPECT_FALSE(b.kept);
    EXPECT_EQ(b.compressedSize, compress2Body(large).size());
    EXPECT_EQ(b.crc, zip::Deflate::crc32(large.data(), large.size()));
    // The spool is an unnamed file: nothing shows in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Deflate, StoredMembersKeepTheirBytes) {
    ZipMember m;
    // Method 0 stores: compressed is the data itself and compressedSize its 11 bytes.
    m.method = 0;
    m.data = "plain bytes";
    zip::Deflate::compressMembers({&m}, 4);
    EXPECT_EQ(m.compressed, "plain bytes");
    EXPECT_EQ(m.compressedSize, 11u);
}

TEST(Deflate, InflateChecksTheStatedSize) {
    ZipMember m;
    m.data = text(5000);
    zip::Deflate::compressMembers({&m}, 1);
    const std::string& c = m.compressed;
    std::string out;
    // inflateRaw must be told the exact expanded size.
    ASSERT_TRUE(zip::Deflate::inflateRaw(c.data(), c.size(), 5000, out));
    EXPECT_EQ(out, m.data);

    struct Case { const char* what; std::string data; std::uint32_t expected; };
    const Case bad[] = {
        {"stated size too small", c, 4999},
        {"stated size too large", c, 5001},
        {"truncated stream", c.substr(0, c.size() / 2), 5000},
        {"not deflate at all", std::string("\xff\xff\xff\xff", 4), 10},
        {"empty data", "", 0},
        {"size beyond any deflate ratio", c, 0xFFFFFFF0u},
    };
    for (const Case& k : bad) {
        // o starts non-empty so each failure is seen to clear it; sizes one off either way fail,
        // as do truncated, foreign and empty input and a size this short stream cannot reach.
        std::string o = "x";
        EXPECT_FALSE(zip::Deflate::inflateRaw(k.data.data(), k.data.size(), k.expected, o)) << k.what;
        EXPECT_TRUE(o.empty()) << k.what;
    }
}

TEST(Deflate, Crc32OfTheCheckString) {
    // 0xCBF43926 is the standard CRC-32 check value for "123456789"; no bytes give 0.
    EXPECT_EQ(zip::Deflate::crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(zip::Deflate::crc32("", 0), 0u);
}
