#include "platform/ziparchive/ZipReader.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/ziparchive/Deflate.h"
#include "support/HandMadeZip.h"
#include "support/TempDir.h"

namespace zip = platform::ziparchive;
using zip::ZipArchive;
using zip::ZipError;

namespace {

void set16(std::string& s, std::size_t p, std::uint32_t v) {
    s[p] = static_cast<char>(v & 0xff);
    s[p + 1] = static_cast<char>(v >> 8 & 0xff);
}
void set32(std::string& s, std::size_t p, std::uint32_t v) {
    set16(s, p, v & 0xffff);
    set16(s, p + 2, v >> 16);
}

const std::string content = "hello world, hello world, hello world";

// One member "a": local header at 0, data at 31, directory at cd, end record at e.
struct Sample {
    std::string image;
    std::size_t c = 0, cd = 0, e = 0;
    Sample() {
        ZipArchive a;
        a.add("a", content);
        image = a.build();
        c = a.members().at("a").compressedSize;
        cd = 31 + c;
        e = cd + 47;
    }
};

// Opens the image and expands its member; the error text, or "" when both work.
std::string readBack(const std::string& image) {
    try {
        ZipArchive a = ZipArchive::open(image, "hostile.zip");
        for (const auto& m : a.members()) a.expand(m.first);
        return "";
    } catch (const ZipError& e) {
        return e.what();
    }
}

}  // namespace

TEST(ZipReader, RefusesHostileImagesWithAClearError) {
    struct Case {
        const char* what;
        std::function<void(std::string&, const Sample&)> damage;
        const char* expected;  // part of the error text
    };
    const Case cases[] = {
        {"shorter than an end record", [](std::string& s, const Sample&) { s = s.substr(s.size() - 21); }, "no end"},
        {"empty image", [](std::string& s, const Sample&) { s.clear(); }, "no end"},
        {"truncated in the middle", [](std::string& s, const Sample&) { s.resize(s.size() / 2); }, "no end"},
        {"truncated before the end record's comment",
         [](std::string& s, const Sample& k) {
             set16(s, k.e + 20, 3);
             s += "12";
         },
         "no end"},
        {"no end signature", [](std::string& s, const Sample& k) { s[k.e] = 'X'; }, "no end"},
        {"comment length past the image", [](std::string& s, const Sample& k) { set16(s, k.e + 20, 5); }, "no end"},
        {"end record beyond the search span",
         [](std::string& s, const Sample& k) {
             set16(s, k.e + 20, 0);
             s += std::string(70000, '\0');
         },
         "no end"},
        {"multi-disk", [](std::string& s, const Sample& k) { set16(s, k.e + 8, 2); }, "multi-disk"},
        {"directory past the end record", [](std::string& s, const Sample& k) { set32(s, k.e + 16, k.cd + 1); },
         "past its end record"},
        {"directory offset overflow", [](std::string& s, const Sample& k) { set32(s, k.e + 16, 0xFFFFFFF0u); },
         "past its end record"},
        {"directory shorter than its entry", [](std::string& s, const Sample& k) { set32(s, k.e + 12, 46); },
         "runs past the directory"},
        {"directory longer than its entries",
         [](std::string& s, const Sample& k) {
             set16(s, k.e + 8, 0);
             set16(s, k.e + 10, 0);
         },
         "does not match"},
        {"more entries than the directory holds",
         [](std::string& s, const Sample& k) {
             set16(s, k.e + 8, 2);
             set16(s, k.e + 10, 2);
         },
         "bad central directory entry 1"},
        {"entry signature", [](std::string& s, const Sample& k) { s[k.cd + 2] = 9; }, "bad central directory entry 0"},
        {"entry name past the directory", [](std::string& s, const Sample& k) { set16(s, k.cd + 28, 200); },
         "runs past the directory"},
        {"entry comment past the directory", [](std::string& s, const Sample& k) { set16(s, k.cd + 32, 0xFFFF); },
         "runs past the directory"},
        {"local header offset past the end", [](std::string& s, const Sample& k) { set32(s, k.cd + 42, k.e - 10); },
         "no local header"},
        {"local header offset overflow", [](std::string& s, const Sample& k) { set32(s, k.cd + 42, 0xFFFFFFFFu); },
         "no local header"},
        {"local signature", [](std::string& s, const Sample&) { s[3] = 9; }, "no local header"},
        {"encrypted", [](std::string& s, const Sample&) { set16(s, 6, 1); }, "encrypted"},
        {"data past the end record", [](std::string& s, const Sample&) { set32(s, 18, 0xFFFFFFFFu); }, "past the end"},
        {"local name length past the end", [](std::string& s, const Sample&) { set16(s, 26, 0xFFFF); }, "past the end"},
        {"unknown method", [](std::string& s, const Sample&) { set16(s, 8, 12); }, "method 12"},
        {"damaged deflate data", [](std::string& s, const Sample& k) { s.replace(31, k.c, k.c, '\xff'); },
         "damaged"},
        {"expanded size lie", [](std::string& s, const Sample&) { set32(s, 22, 0x7FFFFFFFu); }, "damaged"},
        {"CRC mismatch", [](std::string& s, const Sample&) { s[14] ^= 1; }, "CRC-32 mismatch"},
        {"stored data CRC mismatch",
         [](std::string& s, const Sample&) { set16(s, 8, 0); },  // deflate bytes read as stored
         "CRC-32 mismatch"},
    };
    for (const Case& c : cases) {
        Sample sample;
        std::string image = sample.image;
        ASSERT_EQ(readBack(image), "");
        c.damage(image, sample);
        std::string error = readBack(image);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("hostile.zip"), std::string::npos) << c.what << ": " << error;
    }
}

TEST(ZipReader, FindsTheEndRecordBackwardsPastTrailingBytes) {
    Sample k;
    std::string image = k.image + std::string(1000, 'x');  // within the search span
    ZipArchive a = ZipArchive::open(image, "t");
    EXPECT_EQ(a.expand("a"), content);
    EXPECT_EQ(a.comment(), "");

    // A comment that runs to the end of the image is still found.
    std::string commented = k.image;
    set16(commented, k.e + 20, 4);
    commented += "1234";
    EXPECT_EQ(ZipArchive::open(commented, "t").comment(), "1234");
}

TEST(ZipReader, LaterDirectoryEntryOfTheSameNameWins) {
    ZipArchive a;
    a.add("a", "first");
    a.add("b", "second");
    std::string image = a.build();
    // Rename the second directory entry to "a".
    std::size_t second = image.rfind(std::string("PK\x01\x02", 4));
    image[second + 46] = 'a';
    ZipArchive opened = ZipArchive::open(image, "t");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.expand("a"), "second");
}

TEST(ZipReader, SizesAndMethodComeFromTheLocalHeader) {
    ZipArchive a;
    a.add("s", "stored data", 0);
    std::string image = a.build();
    std::size_t cd = image.find(std::string("PK\x01\x02", 4));
    set16(image, cd + 10, 8);         // directory claims deflate
    set32(image, cd + 24, 99999);     // and another size
    EXPECT_EQ(ZipArchive::open(image, "t").expand("s"), "stored data");
}

namespace {

// A member's deflated data and CRC-32, made by the writer.
zip::ZipMember deflated(const std::string& data) {
    zip::ZipMember m;
    m.data = data;
    zip::Deflate::compressMembers({&m}, 1);
    return m;
}

}  // namespace

// Directory entries sharing a local record would expand the same bytes again
// and again: such an archive is refused on opening, naming it.
TEST(ZipReader, RefusesMembersWhoseLocalRecordsOverlap) {
    using testsupport::DirectoryEntry;
    using testsupport::localRecord;
    using testsupport::withDirectory;
    const zip::ZipMember inner = deflated(std::string(50000, 'z'));
    const std::string innerRecord = localRecord("inner", inner.compressed, 8, inner.crc, inner.size);
    const std::string two = innerRecord + localRecord("other", "plain", 0, zip::Deflate::crc32("plain", 5), 5);
    // A stored member whose data holds a whole local record of its own.
    const std::string outerData = "head" + innerRecord;
    const std::string nested =
        localRecord("outer", outerData, 0, zip::Deflate::crc32(outerData.data(), outerData.size()),
                    static_cast<std::uint32_t>(outerData.size()));
    const std::uint32_t innerAt = static_cast<std::uint32_t>(30 + 5 + 4);

    struct Case {
        const char* what;
        std::string image;
        bool refused;
    };
    const Case cases[] = {
        {"two entries, one local header", withDirectory(innerRecord, {{"a", 0}, {"b", 0}}), true},
        {"many entries, one local header",
         withDirectory(innerRecord, {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}}), true},
        {"an entry pointing into another member's data", withDirectory(nested, {{"outer", 0}, {"inner", innerAt}}),
         true},
        {"an entry starting inside another's header", withDirectory(two, {{"a", 0}, {"b", 4}}), false},
        {"records side by side", withDirectory(two, {{"inner", 0}, {"other", static_cast<std::uint32_t>(innerRecord.size())}}),
         false},
        {"the same record named twice, once replaced", withDirectory(innerRecord, {{"a", 0}, {"a", 0}}), false},
    };
    for (const Case& c : cases) {
        const std::string error = readBack(c.image);
        if (c.refused) {
            EXPECT_NE(error.find("overlap"), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find("hostile.zip"), std::string::npos) << c.what << ": " << error;
            EXPECT_THROW(ZipArchive::open(c.image, "hostile.zip"), ZipError) << c.what;
        } else {
            EXPECT_EQ(error.find("overlap"), std::string::npos) << c.what << ": " << error;
        }
    }
    // The nested member alone is fine, and so is the outer one alone.
    EXPECT_EQ(ZipArchive::open(withDirectory(nested, {{"outer", 0}}), "t").expand("outer"), outerData);
    EXPECT_EQ(ZipArchive::open(withDirectory(nested, {{"inner", innerAt}}), "t").expand("inner"), inner.data);
}

// A header's size is a claim, not a promise: memory follows what really
// comes out, in bounded steps, and the member fails once the data ends short
// or passes the stated size.
TEST(ZipReader, ExpandsInBoundedStepsWhateverTheStatedSize) {
    using testsupport::localRecord;
    using testsupport::withDirectory;
    const std::string junk = [] {
        std::string s(1 << 20, '\0');
        std::uint32_t x = 1;
        for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        return s;
    }();
    const zip::ZipMember m = deflated(junk);
    struct Case {
        const char* what;
        std::uint32_t stated;
    };
    const Case cases[] = {{"claims 1 GiB", 1u << 30}, {"claims one byte less", static_cast<std::uint32_t>(m.size - 1)}, {"claims one byte more", static_cast<std::uint32_t>(m.size + 1)}};
    for (const Case& c : cases) {
        const std::string image = withDirectory(localRecord("big", m.compressed, 8, m.crc, c.stated), {{"big", 0}});
        ZipArchive a = ZipArchive::open(image, "liar.zip");
        std::size_t largest = 0, total = 0;
        try {
            a.expand("big", [&](const char*, std::size_t n) {
                largest = std::max(largest, n);
                total += n;
            });
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ZipError& e) {
            EXPECT_NE(std::string(e.what()).find("liar.zip"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
        }
        EXPECT_LE(largest, zip::Deflate::Inflater::outputStep) << c.what;
        EXPECT_LE(total, std::min<std::size_t>(c.stated, junk.size())) << c.what;
        std::string out;
        EXPECT_THROW(a.expand("big", out), ZipError) << c.what;
        EXPECT_LE(out.capacity(), 2 * junk.size() + 64) << c.what;  // grew with the data, not the claim
    }
    const std::string honest = withDirectory(localRecord("big", m.compressed, 8, m.crc, m.size), {{"big", 0}});
    EXPECT_EQ(ZipArchive::open(honest, "t").expand("big"), junk);
}

// A file is read piece by piece, with the same rules as a whole image.
TEST(ZipReader, FileAndImageReadAlike) {
    testsupport::TempDir dir;
    ZipArchive a;
    a.add("one", std::string(3 << 20, 'o'));
    a.add("two", "second", 0);
    a.setComment("7");
    const std::string image = a.build();
    const std::string path = dir / "a.zip";
    testsupport::writeFile(path, image);
    ZipArchive fromFile = ZipArchive::openFile(path);
    EXPECT_EQ(fromFile.comment(), "7");
    EXPECT_EQ(fromFile.expand("one"), std::string(3 << 20, 'o'));
    EXPECT_EQ(fromFile.expand("two"), "second");

    // The file cut short after its directory was read.
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    try {
        fromFile.expand("one");
        ADD_FAILURE() << "no error";
    } catch (const ZipError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // Missing files and folders are named too.
    for (const std::string& bad : {dir / "absent.zip", dir.str()}) {
        try {
            ZipArchive::openFile(bad);
            ADD_FAILURE() << bad;
        } catch (const ZipError& e) {
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
    }
}
