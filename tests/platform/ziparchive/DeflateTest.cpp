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

TEST(Deflate, HeadCompressedOnTheWayEqualsTheHeadAlone) {
    const std::string random = randomBytes(300000, 9), prose = text(400000);
    std::string mixed = text(150000) + randomBytes(100000, 3) + std::string(90000, 'z');
    const struct {
        const char* what;
        const std::string& data;
        std::size_t head;
    } cases[] = {
        {"random, a third", random, 100000},         {"random, one byte", random, 1},
        {"random, all but one byte", random, 299999}, {"random, all of it", random, 300000},
        {"text, a third", prose, 133333},           {"text, at 64 KiB", prose, 65536},
        {"text, nothing", prose, 0},                 {"mixed, in the random part", mixed, 200001},
        {"mixed, into the run", mixed, 260000},
    };
    for (const auto& c : cases) {
        ZipMember whole, head;
        whole.data = c.data;
        head.data = c.data.substr(0, c.head);
        whole.head = &head;
        zip::Deflate::compressMembers({&whole, &head}, 2);
        EXPECT_EQ(head.compressed, compress2Body(head.data)) << c.what;
        EXPECT_EQ(head.compressedSize, head.compressed.size()) << c.what;
        EXPECT_EQ(head.crc, crc32(0, reinterpret_cast<const Bytef*>(head.data.data()), head.data.size())) << c.what;
        EXPECT_EQ(whole.compressed, compress2Body(c.data)) << c.what;
    }
}

TEST(Deflate, HeadThatDoesNotStartItsMemberIsRefused) {
    ZipMember whole, head;
    whole.data = text(5000);
    head.data = "not the start";
    whole.head = &head;
    EXPECT_THROW(zip::Deflate::compressMembers({&whole, &head}, 1), zip::ZipError);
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
