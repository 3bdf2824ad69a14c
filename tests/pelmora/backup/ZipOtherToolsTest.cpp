// Restoring archives that other tools make: Info-ZIP, Python's zipfile,
// libarchive's bsdtar and 7-Zip, writing to files and to pipes. Each archive
// restores the same bytes under the same names, or is refused before
// anything is written, saying what is not supported.
#include "pelmora/backup/Zip.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "ZipFixture.h"

namespace ziptest {

namespace {

// Writes the tree under the current folder with Python's zipfile:
// argv[1] how, argv[2] where ("-" for standard output, a pipe).
const char* const pythonWriter = R"(
import os, sys, zipfile
how, out = sys.argv[1], sys.argv[2]
method = {'bzip2': zipfile.ZIP_BZIP2, 'lzma': zipfile.ZIP_LZMA, 'stored': zipfile.ZIP_STORED}.get(
    how.split('-')[-1], zipfile.ZIP_DEFLATED)
files = []
with zipfile.ZipFile(sys.stdout.buffer if out == '-' else out, 'w', method) as z:
    for root, dirs, names in os.walk('tree'):
        dirs.sort()
        z.write(root)
        files += [os.path.join(root, n) for n in sorted(names)]
    for path in files:
        if how == 'late-bzip2':
            z.write(path, compress_type=zipfile.ZIP_BZIP2 if path == files[-1] else zipfile.ZIP_STORED)
        elif how == 'pipe-zip64':
            with open(path, 'rb') as f, z.open(zipfile.ZipInfo(path), 'w', force_zip64=True) as w:
                w.write(f.read())
        else:
            z.write(path)
)";

struct Case {
    const char* name;     // the test's name
    std::string command;  // run in the folder holding "tree", writing OUT
    std::string refusal;  // part of the refusal's text; empty: restores
};

// The writer is saved beside the tree as ../writer.py.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string python(const std::string& how, bool toPipe = false) {
    return "/usr/bin/python3 ../writer.py " + how + (toPipe ? " - | cat > OUT" : " OUT");
}

const std::string zip64 = "ZIP64 archives are not supported";
const std::string encrypted = "is encrypted, which is not supported";

const Case cases[] = {
    {"InfoZip", "zip -q -r OUT tree", ""},
    {"InfoZipStreamedToAPipe", "zip -q -r - tree | cat > OUT", ""},
    {"InfoZipStoredStreamedToAPipe", "zip -q -r -0 - tree | cat > OUT", ""},
    {"InfoZipStoredWithDataDescriptors", "zip -q -r -0 -fd OUT tree", ""},
    {"InfoZipDeflatedWithDataDescriptors", "zip -q -r -fd OUT tree", ""},
    {"PythonToAFile", python("deflated"), ""},
    {"PythonDeflatedToAPipe", python("pipe-deflated", true), ""},
    {"PythonStoredToAPipe", python("pipe-stored", true), ""},
    {"BsdtarToAFile", "bsdtar --format zip -cf OUT tree", ""},
    {"BsdtarToAPipe", "bsdtar --format zip -cf - tree | cat > OUT", ""},
    {"BsdtarStoredToAPipe", "bsdtar --format zip --options zip:compression=store -cf - tree | cat > OUT", ""},
    {"SevenZip", "7zz a -tzip -bso0 -bsp0 OUT tree", ""},
    {"InfoZipForcedZip64", "zip -q -r -fz OUT tree", zip64},
    {"InfoZipFedFromAPipe", "cat tree/a.txt | zip -q OUT -", zip64},
    {"PythonZip64ToAPipe", python("pipe-zip64", true), zip64},
    {"InfoZipSplitSet", "zip -q -r -s 64k OUT tree", "split archives"},
    {"PythonBzip2", python("bzip2"), "uses bzip2, which is not supported"},
    {"PythonLzma", python("lzma"), "uses LZMA, which is not supported"},
    {"PythonOnlyTheLastMemberInBzip2", python("late-bzip2"),
     "member tree/sub/deeper/z.txt uses bzip2, which is not supported"},
    {"SevenZipDeflate64", "7zz a -tzip -m0=Deflate64 -bso0 -bsp0 OUT tree", "uses Deflate64, which is not supported"},
    {"SevenZipPpmd", "7zz a -tzip -m0=PPMd -bso0 -bsp0 OUT tree", "uses compression method 98, which is not supported"},
    {"InfoZipEncrypted", "zip -q -r -P secret OUT tree", encrypted},
    {"SevenZipAesEncrypted", "7zz a -tzip -psecret -mem=AES256 -bso0 -bsp0 OUT tree", encrypted},
};

// Every entry under a folder by relative path: files with their bytes,
// folders marked with a trailing "/".
std::map<std::string, std::string> entries(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(e.path(), folder).string();
        if (e.is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = readFile(e.path().string());
    }
    return out;
}

class ZipOtherToolsTest : public PackingTest, public ::testing::WithParamInterface<Case> {
protected:
    std::string made = dir / "made";

    void SetUp() override {
        PackingTest::SetUp();
        // Text that compresses, bytes that do not, an empty file, a non-ASCII
        // name, and folders within folders.
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 97) + " of a text that compresses\n";
        writeFile(made + "/tree/a.txt", text);
        writeFile(made + "/tree/empty.txt", "");
        writeFile(made + "/tree/sub/rand.bin", randomBytes(100000, 18));
        writeFile(made + "/tree/sub/\xc3\xbcmlaut-\xc3\xa9.txt", "umlaut\n");
        writeFile(made + "/tree/sub/deeper/z.txt", text.substr(0, 5000));
        writeFile(dir / "writer.py", pythonWriter);
    }
};

TEST_P(ZipOtherToolsTest, RestoresRightOrRefusesBeforeWriting) {
    const Case& c = GetParam();
    const std::string archive = dir / "other.zip";
    std::string command = c.command;
    command.replace(command.find("OUT"), 3, "'" + archive + "'");
    const auto tool = testsupport::run({"sh", "-c", "cd '" + made + "' && LC_ALL=C.UTF-8 && export LC_ALL && " + command});
    ASSERT_EQ(tool.exitCode, 0) << command << "\n" << tool.output;
    ASSERT_TRUE(fs::exists(archive)) << tool.output;

    std::string error;
    try {
        Zip::extract(archive, target);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (c.refusal.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(entries(target), entries(made));
        EXPECT_EQ(backup.statuses, (std::vector<std::string>{"Extract finished: " + archive}));
    } else {
        EXPECT_NE(error.find(archive), std::string::npos) << error;
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_EQ(error.find("damaged"), std::string::npos) << error;
        EXPECT_EQ(error.find("CRC"), std::string::npos) << error;
        EXPECT_TRUE(fs::is_empty(target)) << "nothing written";
        EXPECT_TRUE(backup.statuses.empty());
    }
    EXPECT_TRUE(backup.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Tools, ZipOtherToolsTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace ziptest
