// A file too large for one mail that another program writes to while it is
// packed (a log appended to, a disk image rewritten in place) is packed in
// one state whose pieces join to exactly the bytes packed; its folder is
// never failed for it.
#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "BackupFixture.h"
#include "pelmora/backup/Zip.h"
#include "platform/ziparchive/ZipArchive.h"
#include "support/RandomBytes.h"

namespace backuptest {
namespace {

namespace Zip = pelmora::backup::Zip;
using platform::ziparchive::ZipArchive;
using testsupport::randomBytes;

// Another program writing to a file until it is stopped: appending `step`
// bytes, or rewriting `step` bytes at places spread over the file, every
// `pause`.
class Writer {
public:
    enum class Mode { Append, InPlace };
    Writer(const std::string& path, Mode mode, std::size_t step, std::chrono::milliseconds pause)
        : thread_([=, this] {
              const int fd = ::open(path.c_str(), O_WRONLY | (mode == Mode::Append ? O_APPEND : 0));
              if (fd < 0) return;
              const off_t size = ::lseek(fd, 0, SEEK_END);
              for (unsigned n = 0; !stop_; ++n) {
                  const std::string bytes = randomBytes(step, 1000 + n);
                  const off_t at = mode == Mode::Append ? 0 : static_cast<off_t>((n * 7919ull * step) % (size - step));
                  if (::pwrite(fd, bytes.data(), bytes.size(), at) > 0) ++writes_;
                  std::this_thread::sleep_for(pause);
              }
              ::close(fd);
          }) {}
    ~Writer() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    unsigned writes() const { return writes_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> writes_{0};
    std::thread thread_;
};

class ChangingFileTest : public BackupFixture {
protected:
    void SetUp() override {
        BackupFixture::SetUp();
        ZipArchive::setThreadCount(4);  // pieces are then compressed beside the whole file
    }
    void TearDown() override {
        ZipArchive::setThreadCount(0);
        BackupFixture::TearDown();
    }
};

TEST_F(ChangingFileTest, LogAppendedToWhileItsFolderIsPackedIsMailedAndJoinsToWhatWasPacked) {
    // Three mails' worth of bytes that do not compress.
    const std::string logs = makeSource("Logs", {{"app.log", randomBytes(45u << 20, 7)}, {"note.txt", "a note"}});
    const std::string log = logs + "/app.log";
    const std::string others = makeSource("Others", {{"o.txt", "other"}});
    set("sourceDirectories", logs + ";" + others);
    {
        Writer writer(log, Writer::Mode::Append, 4096, std::chrono::milliseconds(2));
        job.run();
        writer.stop();
        ASSERT_GT(writer.writes(), 10u);
    }
    std::vector<std::string> mailed;
    for (const Mail& m : mails) mailed.push_back(fs::path(m.attachment).filename().string());
    EXPECT_THAT(mailed, ::testing::ElementsAre("Logs-000.rar", "Others.rar", "app.log-000.rar", "app.log-001.rar",
                                               "app.log-002.rar"));
    for (const Balloon& b : balloons) EXPECT_NE(b.title, "Pelmora error") << b.message;

    const std::string restored = home / "restored";
    fs::create_directories(restored);
    Zip::extract(today() + "/app.log-001.zip", restored);  // any piece joins the set
    const std::string joined = readFile(restored + "/app.log");
    const std::string now = readFile(log);
    EXPECT_GE(joined.size(), 45u << 20);
    EXPECT_LT(joined.size(), now.size());
    EXPECT_TRUE(now.compare(0, joined.size(), joined) == 0) << "not a state the log was in";
}

TEST_F(ChangingFileTest, FileRewrittenInPlaceWhileCutIsCutFromOneCopy) {
    const std::string day = home / "day";
    fs::create_directories(day);
    const std::string image = makeSource("Disks", {{"disk.img", randomBytes(3u << 20, 9)}}) + "/disk.img";
    {
        Writer writer(image, Writer::Mode::InPlace, 4096, std::chrono::milliseconds(1));
        ASSERT_NO_THROW(Zip::pack(day + "/Disks.rar", {image}, 1u << 20));
        writer.stop();
        ASSERT_GT(writer.writes(), 10u);
    }
    std::vector<std::string> pieces;
    for (const auto& e : fs::directory_iterator(day))
        if (e.path().extension() == ".rar") pieces.push_back(e.path().filename().string());
    std::sort(pieces.begin(), pieces.end());
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces.front(), "disk.img-000.rar");
    // Cut again from the copy: one more piece than its compressed size holds
    // limits, so none is over the limit.
    for (const std::string& piece : pieces)
        EXPECT_LE(ZipArchive::openFile(day + "/" + piece).members().begin()->second.compressedSize, 1u << 20) << piece;
    // Extraction checks every piece's CRC-32; the joined file has the size packed.
    const std::string restored = home / "restored";
    fs::create_directories(restored);
    Zip::extract(day + "/" + pieces.back(), restored);
    EXPECT_EQ(fs::file_size(restored + "/disk.img"), 3u << 20);
    // No copy is left behind.
    for (const auto& e : fs::directory_iterator(day))
        EXPECT_NE(e.path().filename().string().rfind(".pelmora-spool-", 0), 0u) << e.path();
}

}  // namespace
}  // namespace backuptest
