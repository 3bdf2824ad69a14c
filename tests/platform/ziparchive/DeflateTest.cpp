#include "platform/ziparchive/Deflate.h"

#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

namespace zip = platform::ziparchive;
using zip::ZipMember;

namespace {

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

std::string text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 977) + " of some text\n";
    s.resize(n);
    return s;
}

std::string compress2Body(const std::string& in) {
    uLongf len = compressBound(in.size());
    std::string out(len, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
                        in.size(), Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(len);
    return out.substr(2, out.size() - 6);  // without zlib header and checksum
}

}  // namespace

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

TEST(Deflate, StoredMembersKeepTheirBytes) {
    ZipMember m;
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
        std::string o = "x";
        EXPECT_FALSE(zip::Deflate::inflateRaw(k.data.data(), k.data.size(), k.expected, o)) << k.what;
        EXPECT_TRUE(o.empty()) << k.what;
    }
}

TEST(Deflate, Crc32OfTheCheckString) {
    EXPECT_EQ(zip::Deflate::crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(zip::Deflate::crc32("", 0), 0u);
}
