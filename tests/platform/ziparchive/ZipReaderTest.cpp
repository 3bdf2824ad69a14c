/*
 * Checks the reading side of ZipArchive against damaged, unusual and unsupported images. Sample
 * builds a one-member archive whose record offsets are known; each case damages a copy, and
 * readBack opens it and expands every member, returning the error text, which must name the
 * archive. Other tests cover finding the end record, whether the local header or the directory
 * decides sizes and method, overlapping members, data descriptors, refusals made when opening,
 * expansion in bounded steps whatever a header claims, and reading from a file rather than an
 * image.
 */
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

// Writes v as a little-endian 16-bit field at p; set32 writes the low half then the high half, so
// set32(s, p, 0x00020002) puts 2 at p and 2 at p + 2.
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
        // The local header is 30 bytes and the name "a" one more, so data starts at 31; the
        // 46-byte central entry plus the name puts the end record 47 bytes after cd.
        cd = 31 + c;
        e = cd + 47;
    }
};

// Opens the image and expands its member; the error text, or "" when both work.
std::string readBack(const std::string& image) {
    // Opening as "hostile.zip" lets each case check that the error names the archive; a ZipError
    // from opening or from expanding ends in the same text.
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
    // End-record fields used below: entries on this disk at e + 8, total entries at e + 10,
    // directory size at e + 12, directory offset at e + 16, comment length at e + 20. Central
    // entry: method at cd + 10, name length at cd + 28, comment length at cd + 32, local header
    // offset at cd + 42. Local header: flags at 6, method at 8, CRC-32 at 14, compressed size at
    // 18, expanded size at 22, name length at 26.
    const Case cases[] = {
        {"shorter than an end record", [](std::string& s, const Sample&) { s = s.substr(s.size() - 21); }, "no end"},
        {"empty image", [](std::string& s, const Sample&) { s.clear(); }, "no end"},
        {"truncated in the middle", [](std::string& s, const Sample&) { s.resize(s.size() / 2); }, "no end"},
        {"truncated before the end record's comment",
         [](std::string& s, const Sample& k) {
             // A comment length of 3 with only 2 bytes after the record means no end record fits
             // the image.
             set16(s, k.e + 20, 3);
             s += "12";
         },
         "no end"},
        {"no end signature", [](std::string& s, const Sample& k) { s[k.e] = 'X'; }, "no end"},
        {"comment length past the image", [](std::string& s, const Sample& k) { set16(s, k.e + 20, 5); }, "no end"},
        {"end record beyond the search span",
         [](std::string& s, const Sample& k) {
             // 70000 trailing bytes put the record further from the end than the 22-byte record
             // plus the largest, 65535-byte, comment could reach.
             set16(s, k.e + 20, 0);
             s += std::string(70000, '\0');
         },
         "no end"},
        {"multi-disk", [](std::string& s, const Sample& k) { set16(s, k.e + 8, 2); }, "split archives"},
        {"directory past the end record", [](std::string& s, const Sample& k) { set32(s, k.e + 16, k.cd + 1); },
         "past its end record"},
        {"directory offset overflow", [](std::string& s, const Sample& k) { set32(s, k.e + 16, 0xFFFFFFF0u); },
         "past its end record"},
        {"directory shorter than its entry", [](std::string& s, const Sample& k) { set32(s, k.e + 12, 46); },
         "runs past the directory"},
        {"directory longer than its entries",
         [](std::string& s, const Sample& k) {
             // Zero entries but a 47-byte directory: the stated size and the entries do not match.
             set16(s, k.e + 8, 0);
             set16(s, k.e + 10, 0);
         },
         "does not match"},
        {"more entries than the directory holds",
         [](std::string& s, const Sample& k) {
             // Two entries are claimed where the directory holds one, so entry 1 is reported bad.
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
        {"local header offset overflow", [](std::string& s, const Sample& k) { set32(s, k.cd + 42, 0xFFFFFFF0u); },
         "no local header"},
        {"local signature", [](std::string& s, const Sample&) { s[3] = 9; }, "no local header"},
        {"encrypted", [](std::string& s, const Sample&) { set16(s, 6, 1); }, "encrypted"},
        {"data past the end record", [](std::string& s, const Sample&) { set32(s, 18, 0xFFFFFF00u); }, "past the end"},
        {"local name length past the end", [](std::string& s, const Sample&) { set16(s, 26, 0xFFFF); }, "past the end"},
        {"unknown method", [](std::string& s, const Sample&) { set16(s, 8, 13); }, "compression method 13"},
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
        // Each case starts from a sample that reads back without error, so any failure comes from
        // its damage.
        ASSERT_EQ(readBack(image), "");
        c.damage(image, sample);
        std::string error = readBack(image);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        // Whatever the damage, the error names the archive.
        EXPECT_NE(error.find("hostile.zip"), std::string::npos) << c.what << ": " << error;
    }
}

TEST(ZipReader, FindsTheEndRecordBackwardsPastTrailingBytes) {
    Sample k;
    // 1000 trailing bytes after the end record are passed over by searching backwards from the
    // end.
    std::string image = k.image + std::string(1000, 'x');  // within the search span
    ZipArchive a = ZipArchive::open(image, "t");
    EXPECT_EQ(a.expand("a"), content);
    EXPECT_EQ(a.comment(), "");

    // A comment that runs to the end of the image is still found.
    std::string commented = k.image;
    // A 4-byte comment length with 4 bytes appended runs exactly to the image's end.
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
    // second is the last directory entry, for "b", whose name starts 46 bytes in; both entries now
    // name "a", and the later one, pointing at "second", is kept.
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
    // cd + 10 is the entry's method and cd + 24 its expanded size; the local header's stored
    // method and size still decide.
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
    // innerRecord is a complete local record of a deflated member; two puts a stored member
    // "other" right after it; nested stores a member "outer" whose data is "head" followed by
    // innerRecord.
    const zip::ZipMember inner = deflated(std::string(50000, 'z'));
    const std::string innerRecord = localRecord("inner", inner.compressed, 8, inner.crc, inner.size);
    const std::string two = innerRecord + localRecord("other", "plain", 0, zip::Deflate::crc32("plain", 5), 5);
    // A stored member whose data holds a whole local record of its own.
    const std::string outerData = "head" + innerRecord;
    const std::string nested =
        localRecord("outer", outerData, 0, zip::Deflate::crc32(outerData.data(), outerData.size()),
                    static_cast<std::uint32_t>(outerData.size()));
    // Inside nested, innerRecord starts after the 30-byte header, the 5-byte name "outer" and the
    // 4 bytes of "head", at 39.
    const std::uint32_t innerAt = static_cast<std::uint32_t>(30 + 5 + 4);
    const std::uint32_t outerCrc = zip::Deflate::crc32(outerData.data(), outerData.size());
    // The outer member again as streamedRecord writes it with a signed data descriptor; its
    // directory entry below sets flag bit 3.
    const std::string streamed =
        testsupport::streamedRecord("outer", outerData, 0, outerCrc, static_cast<std::uint32_t>(outerData.size()),
                                    testsupport::Descriptor::Signed);

    struct Case {
        const char* what;
        std::string image;
        bool refused;
    };
    // Each directory entry gives a name and local header offset, then optionally a CRC-32,
    // compressed size, expanded size and flags. Entries sharing an offset or lying inside
    // another's data are refused; an entry at offset 4 of another's header, records side by side
    // and a name replaced by its twin must not be called overlapping, whatever else their errors
    // say.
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
        // A record reaches as far as its local header says, whatever the
        // directory states, unless its sizes follow the data (flag bit 3).
        {"a nested record, the directory stating the outer one shorter",
         withDirectory(nested, {{"outer", 0, std::nullopt, 4u}, {"inner", innerAt}}), true},
        {"records side by side, the directory stating the first one longer",
         withDirectory(two, {{"inner", 0, std::nullopt, static_cast<std::uint32_t>(innerRecord.size())},
                             {"other", static_cast<std::uint32_t>(innerRecord.size())}}),
         false},
        {"a nested record, the outer one's sizes following its data",
         withDirectory(streamed, {{"outer", 0, outerCrc, static_cast<std::uint32_t>(outerData.size()),
                                   static_cast<std::uint32_t>(outerData.size()), 0x0008},
                                  {"inner", innerAt}}),
         true},
    };
    for (const Case& c : cases) {
        const std::string error = readBack(c.image);
        if (c.refused) {
            EXPECT_NE(error.find("overlap"), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find("hostile.zip"), std::string::npos) << c.what << ": " << error;
            // The refusal comes from open itself, before anything expands.
            EXPECT_THROW(ZipArchive::open(c.image, "hostile.zip"), ZipError) << c.what;
        } else {
            EXPECT_EQ(error.find("overlap"), std::string::npos) << c.what << ": " << error;
        }
    }
    // The nested member alone is fine, and so is the outer one alone.
    EXPECT_EQ(ZipArchive::open(withDirectory(nested, {{"outer", 0}}), "t").expand("outer"), outerData);
    EXPECT_EQ(ZipArchive::open(withDirectory(nested, {{"inner", innerAt}}), "t").expand("inner"), inner.data);
}

// Streaming writers put CRC-32 and sizes after the data (flag bit 3), zero in
// the local header: the directory's values count, and a data descriptor, with
// or without its signature, must repeat them.
TEST(ZipReader, MembersWithADataDescriptorTakeTheDirectorysCrcAndSizes) {
    using testsupport::Descriptor;
    using testsupport::localRecord;
    using testsupport::streamedRecord;
    using testsupport::withDirectory;
    // The text is 314 bytes: 10, then 300 's', then 4.
    const std::string text = "streamed, " + std::string(300, 's') + " end";
    const zip::ZipMember packed = deflated(text);
    const std::uint32_t crc = packed.crc, size = static_cast<std::uint32_t>(text.size());
    const std::string tail = localRecord("t", "tail", 0, zip::Deflate::crc32("tail", 4), 4);
    // The image of member "s" written with `data` and `descriptor`, the
    // directory stating `dirCrc` and `dirPacked`, then a plain member "t".
    auto image = [&](std::uint16_t method, const std::string& data, const std::string& descriptor,
                     std::uint32_t dirCrc, std::uint32_t dirPacked) {
        // Member "s" has zero CRC-32 and sizes in its local header and the chosen descriptor bytes
        // after its data; its directory entry sets flag bit 3 and carries the CRC-32 and sizes,
        // and "t" starts right after the record.
        const std::string record = streamedRecord("s", data, method, 0, 0, Descriptor::None) + descriptor;
        return withDirectory(record + tail, {{"s", 0, dirCrc, dirPacked, size, 0x0008},
                                             {"t", static_cast<std::uint32_t>(record.size())}});
    };
    auto descriptor = [&](bool signature, std::uint32_t c, std::uint32_t packedSize, std::uint32_t expanded) {
        std::string d;
        // 0x08074b50 is the optional data descriptor signature; then come CRC-32, compressed size
        // and expanded size, 4 bytes each.
        if (signature) testsupport::put32(d, 0x08074b50);
        testsupport::put32(d, c);
        testsupport::put32(d, packedSize);
        testsupport::put32(d, expanded);
        return d;
    };
    for (const std::uint16_t method : {0, 8}) {
        // Stored members hold the text itself, deflated ones the writer's compressed bytes; n is
        // their length.
        const std::string data = method == 0 ? text : packed.compressed;
        const auto n = static_cast<std::uint32_t>(data.size());
        struct Case {
            const char* what;
            std::string descriptor;
        };
        const Case restored[] = {
            {"signed descriptor", descriptor(true, crc, n, size)},
            {"bare descriptor", descriptor(false, crc, n, size)},
            {"no descriptor", ""},
        };
        // Signed, bare and absent descriptors all give back the text, and "t" after them still
        // expands.
        for (const Case& c : restored) {
            SCOPED_TRACE(std::string(c.what) + ", method " + std::to_string(method));
            ZipArchive a = ZipArchive::open(image(method, data, c.descriptor, crc, n), "t");
            EXPECT_EQ(a.expand("s"), text);
            EXPECT_EQ(a.expand("t"), "tail");
        }
        // The streaming writers' own layout, as the helper writes it.
        const std::string own = streamedRecord("s", data, method, crc, size, Descriptor::Signed);
        // Here streamedRecord is given the real CRC-32 and size and adds a signed descriptor
        // itself.
        EXPECT_EQ(ZipArchive::open(withDirectory(own, {{"s", 0, crc, n, size, 0x0008}}), "t").expand("s"), text);

        // A descriptor or directory that disagrees is refused before anything expands.
        const Case refused[] = {
            {"signed descriptor stating another size", descriptor(true, crc, n, size + 1)},
            {"bare descriptor stating another compressed size", descriptor(false, crc, n - 1, size)},
            {"signed descriptor stating another CRC-32", descriptor(true, crc ^ 1, n, size)},
        };
        // Each descriptor differs from the directory in one value and must be refused when
        // opening, naming the archive.
        for (const Case& c : refused) {
            SCOPED_TRACE(std::string(c.what) + ", method " + std::to_string(method));
            try {
                ZipArchive::open(image(method, data, c.descriptor, crc, n), "streamed.zip");
                ADD_FAILURE() << "opened";
            } catch (const ZipError& e) {
                EXPECT_NE(std::string(e.what()).find("streamed.zip"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("data descriptor does not match"), std::string::npos) << e.what();
            }
        }
        // The directory's CRC-32 is the one the data is checked against.
        EXPECT_NE(readBack(image(method, data, "", crc ^ 1, n)).find("CRC-32 mismatch"), std::string::npos);
    }

    // Read from a file alike.
    testsupport::TempDir dir;
    const auto n = static_cast<std::uint32_t>(packed.compressed.size());
    // The same image as a file on disk, read through openFile.
    testsupport::writeFile(dir / "s.zip", image(8, packed.compressed, descriptor(true, crc, n, size), crc, n));
    EXPECT_EQ(ZipArchive::openFile(dir / "s.zip").expand("s"), text);
}

// What the reader cannot restore, though the archive may be sound, is
// refused on opening, before any member is expanded: the text names the
// archive and what is not supported, and never calls it damaged.
TEST(ZipReader, RefusesWhatItCannotRestoreOnOpeningSayingWhat) {
    using testsupport::DirectoryEntry;
    using testsupport::localRecord;
    using testsupport::withDirectory;
    const std::string first = localRecord("a", "alpha", 0, zip::Deflate::crc32("alpha", 5), 5);
    const auto at = static_cast<std::uint32_t>(first.size());
    const std::uint32_t crc = zip::Deflate::crc32("beta", 4);
    // A ZIP64 extra field: header id 0x0001, 16 data bytes, then two 64-bit values of 4, each
    // written as a low and a high 32-bit half.
    std::string zip64Extra;
    testsupport::put16(zip64Extra, 0x0001);
    testsupport::put16(zip64Extra, 16);
    for (int i = 0; i < 4; ++i) testsupport::put32(zip64Extra, i % 2 ? 0 : 4);
    // Header id 0x5455 with one data byte.
    std::string otherExtra;  // an extended timestamp, which is fine
    testsupport::put16(otherExtra, 0x5455);
    testsupport::put16(otherExtra, 1);
    otherExtra += '\0';
    // Member "b" after a plain member "a": its local record and directory entry.
    auto image = [&](const std::string& second, DirectoryEntry entry) {
        entry.name = "b";
        entry.localOffset = at;
        return withDirectory(first + second, {{"a", 0}, entry});
    };
    const std::string plain = localRecord("b", "beta", 0, crc, 4);
    // The method goes into the local header only, the flags into both records.
    auto withMethod = [&](std::uint16_t method, std::uint16_t flags = 0) {
        return image(localRecord("b", "beta", method, crc, 4, flags), {.flags = flags});
    };
    // The end record of an image without comment, changed.
    auto endChanged = [&](std::size_t field, std::uint32_t value, bool wide) {
        // Without a comment the end record is the image's last 22 bytes, so field is an offset
        // within it; wide writes 32 bits across two 16-bit fields.
        std::string s = image(plain, {});
        (wide ? set32 : set16)(s, s.size() - 22 + field, value);
        return s;
    };
    const std::string zip64 = "ZIP64 archives are not supported";
    const std::string split = "split archives";
    struct Case {
        const char* what;
        std::string image;
        std::string expected;
    };
    const Case cases[] = {
        {"a ZIP64 end locator before the end record",
         [&] {
             std::string s = image(plain, {});
             std::string locator;
             testsupport::put32(locator, 0x07064b50);
             locator += std::string(16, '\0');
             // 0x07064b50 starts a ZIP64 end locator; its 20 bytes are inserted right before the
             // end record.
             return s.insert(s.size() - 22, locator);
         }(),
         zip64},
        {"a directory entry's compressed size all ones", image(plain, {.compressedSize = 0xFFFFFFFFu}), zip64},
        {"a directory entry's expanded size all ones", image(plain, {.size = 0xFFFFFFFFu}), zip64},
        {"a directory entry's ZIP64 extra field", image(plain, {.extra = otherExtra + zip64Extra}), zip64},
        {"a local header's ZIP64 extra field only",
         image(localRecord("b", "beta", 0, crc, 4, 0, otherExtra + zip64Extra), {}), zip64},
        {"a local header's sizes all ones",
         [&] {
             std::string s = image(plain, {.compressedSize = 4, .size = 4});
             set32(s, at + 18, 0xFFFFFFFFu);
             set32(s, at + 22, 0xFFFFFFFFu);
             return s;
         }(),
         zip64},
        {"the directory's offset all ones", endChanged(16, 0xFFFFFFFFu, true), zip64},
        {"the end record's disk numbers all ones", endChanged(4, 0xFFFF, false), zip64},
        {"the last part of a split set", endChanged(4, 0x00020002, true), split},
        {"the directory on another disk", endChanged(6, 1, false), split},
        {"fewer entries on this disk", endChanged(8, 1, false), split},
        {"a member starting on another disk", image(plain, {.diskStart = 1}), split},
        {"traditional encryption", withMethod(0, 0x0001), "member b is encrypted, which is not supported"},
        {"encryption stated in the directory only", image(plain, {.flags = 0x0001}), "member b is encrypted"},
        {"encryption stated in the local header only", image(localRecord("b", "beta", 0, crc, 4, 0x0001), {}),
         "member b is encrypted"},
        {"strong encryption", withMethod(8, 0x0041), "member b is encrypted"},
        {"AES encryption (method 99)", withMethod(99, 0x0001), "member b is encrypted"},
        {"bzip2", withMethod(12), "member b uses bzip2, which is not supported"},
        {"LZMA", withMethod(14), "member b uses LZMA, which is not supported"},
        {"Deflate64", withMethod(9), "member b uses Deflate64, which is not supported"},
        {"another method, by number", withMethod(98), "member b uses compression method 98, which is not supported"},
        {"bzip2 stated in the directory only", image(plain, {.method = 12}), "member b uses bzip2"},
        {"bzip2 stated in the local header only", image(localRecord("b", "beta", 12, crc, 4), {.method = 8}),
         "member b uses bzip2"},
    };
    // An extra field other than ZIP64 is accepted.
    ASSERT_EQ(readBack(image(plain, {.extra = otherExtra})), "");
    // A name ending in bytes like a ZIP64 locator, right before the end
    // record, is no locator.
    std::string lookalike = "a";
    // A directory entry's name is the last thing before the end record, so this name ends in the
    // 20 bytes of a locator and must still read as a name.
    testsupport::put32(lookalike, 0x07064b50);
    lookalike += std::string(16, 'x');
    EXPECT_EQ(readBack(withDirectory(first, {{lookalike, 0}})), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ZipArchive::open(c.image, "other.zip");
            ADD_FAILURE() << "opened";
        } catch (const ZipError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("other.zip"), std::string::npos) << text;
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
            // Unsupported features are reported as such, never as damaged or invalid.
            EXPECT_EQ(text.find("damaged"), std::string::npos) << text;
            EXPECT_EQ(text.find("invalid"), std::string::npos) << text;
        }
    }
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
        // A fixed multiply-and-add recurrence whose top byte fills each of the 1 MiB; the result
        // barely compresses.
        for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        return s;
    }();
    const zip::ZipMember m = deflated(junk);
    struct Case {
        const char* what;
        std::uint32_t stated;
    };
    // The stated size is 1 GiB, one byte short of the data, or one byte over.
    const Case cases[] = {{"claims 1 GiB", 1u << 30}, {"claims one byte less", static_cast<std::uint32_t>(m.size - 1)}, {"claims one byte more", static_cast<std::uint32_t>(m.size + 1)}};
    for (const Case& c : cases) {
        const std::string image = withDirectory(localRecord("big", m.compressed, 8, m.crc, c.stated), {{"big", 0}});
        ZipArchive a = ZipArchive::open(image, "liar.zip");
        std::size_t largest = 0, total = 0;
        try {
            // This expand hands each piece of output to the callback instead of collecting it; no
            // piece may exceed Inflater::outputStep, and in all no more than the lesser of the
            // claim and the real data may come out before the error.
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
        // Expanding into a string fails the same way, and its capacity stays within about twice
        // the real data even when 1 GiB is claimed.
        EXPECT_LE(out.capacity(), 2 * junk.size() + 64) << c.what;  // grew with the data, not the claim
    }
    // With the true size the same data expands.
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
    // openFile reads the comment and both members as the image gives them, including a 3 MiB
    // member.
    ZipArchive fromFile = ZipArchive::openFile(path);
    EXPECT_EQ(fromFile.comment(), "7");
    EXPECT_EQ(fromFile.expand("one"), std::string(3 << 20, 'o'));
    EXPECT_EQ(fromFile.expand("two"), "second");

    // The file cut short after its directory was read.
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    // After the file is cut to 1000 bytes the data of "one" is gone, and expanding it throws a
    // ZipError naming the path.
    try {
        fromFile.expand("one");
        ADD_FAILURE() << "no error";
    } catch (const ZipError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // Missing files and folders are named too.
    for (const std::string& bad : {dir / "absent.zip", dir.str()}) {
        // Neither a missing path nor a folder opens, and the error names it.
        try {
            ZipArchive::openFile(bad);
            ADD_FAILURE() << bad;
        } catch (const ZipError& e) {
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
    }
}
