// Whole backup runs with the real mail step: settings file -> scan -> ZIP
// archives -> MailSender over CDO -> a local SMTP server with TLS and a
// login; the server decodes what arrived. Only the job's waits are recorded
// instead of waited.
#include <map>
#include <memory>

#include "BackupFixture.h"
#include "pelmora/backup/MailSize.h"
#include "pelmora/backup/Zip.h"
#include "platform/cdo/SmtpTestServer.h"
#include "platform/winapi/Unicode.h"
#include "support/RandomBytes.h"
#include "platform/cdo/SmtpTransport.h"
#include "support/FileCalls.h"
#include "support/OrdinaryUser.h"
#include "tarlo/net/Net.h"
#include "tarlo/sys/win32/com/Init.h"

namespace backuptest {
namespace {

using testsupport::EnvVar;
using testsupport::ReceivedMail;
using testsupport::SmtpTestServer;

// Shorter bounds on a silent server for the length of a test.
struct ShortLimits {
    platform::cdo::SmtpTransport::Limits saved = platform::cdo::SmtpTransport::limits;
    ShortLimits() {
        platform::cdo::SmtpTransport::limits.connectSeconds = 3;
        platform::cdo::SmtpTransport::limits.stallSeconds = 3;
    }
    ~ShortLimits() { platform::cdo::SmtpTransport::limits = saved; }
};

std::string binary(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return s;
}

class MailRunTest : public BackupFixture {
protected:
    void SetUp() override {
        BackupFixture::SetUp();
        tarlo::sys::win32::com::Init::comInitialize();
        Backup::services.send = [] { return Sender::send(); };
        Backup::services.isOnline = [](std::uint32_t seconds) { return tarlo::net::Net::isOnline(seconds); };
        http_ = std::make_unique<testsupport::ServerProcess>(std::vector<std::string>{
            "/usr/bin/python3", testsupport::sourcePath("scripts/http_server.py"), "--lifetime", "300"});
        probe_ = std::make_unique<EnvVar>("PELMORA_PROBE_URL",
                                          "http://127.0.0.1:" + std::to_string(http_->port()) + "/status/200");
        docs = makeSource("Docs", {{"a.bin", binary(700000, 1)}, {"sub/.b", "dot\r\n.\r\n"}, {"c.txt", "gamma"}});
        photos = makeSource("Fotos Übersee", {{"p.jpg", binary(90000, 2)}});
        writeFile(home / "config/Quenlow/Pelmora/Pelmora.config",
                  "sourceDirectories=" + docs + ";" + photos + "\ndestinationDirectory=" + destination +
                      "\nemailFilter=[nightly]\ndirectoryNameInSubject=true\nfilePathInMessage=true\n"
                      "scanSubDirectories=true\nemailFrom=backup@example.com\nemailTo=box@example.org\n"
                      "gmailUsername=" + SmtpTestServer::user + "\ngmailPassword=" + SmtpTestServer::password + "\n");
        config().load();
    }
    void TearDown() override {
        probe_.reset();
        http_.reset();
        BackupFixture::TearDown();
    }

    // The day folder's archives by name, read now.
    std::map<std::string, std::string> archives() const {
        std::map<std::string, std::string> out;
        for (const std::string& n : namesIn(today()))
            if (n.ends_with(".rar") || n.ends_with(".zip")) out[n] = readFile(today() + "/" + n);
        return out;
    }

    // Checks one received mail against the archive it carried.
    void expectMailOf(const ReceivedMail& m, const std::string& name, const std::string& bytes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m.get("mail_from"), "backup@example.com");
        EXPECT_EQ(m.get("rcpt_tos"), "box@example.org");
        EXPECT_EQ(m.get("subject"), "[nightly] " + name);
        std::string path = today() + "/" + name + ".rar";
        EXPECT_EQ(m.get("body"), path + "\r\n" + readFile(today() + "/" + name + ".txt"));
        EXPECT_EQ(m.get("0.name"), name + ".rar");
        EXPECT_EQ(m.get("0.type"), "text/plain");
        EXPECT_TRUE(m.get("0.data") == bytes) << "attachment differs from the archive";
        EXPECT_FALSE(m.has("1.name"));
    }

    std::string docs, photos;

private:
    std::unique_ptr<testsupport::ServerProcess> http_;
    std::unique_ptr<EnvVar> probe_;
};

TEST_F(MailRunTest, WholeRunReachesTheMailboxExactly) {
    SmtpTestServer server;
    testsupport::UseServer use(server);
    job.run();

    auto mailed = archives();
    ASSERT_EQ(mailed.size(), 2u) << ::testing::PrintToString(namesIn(today()));
    ASSERT_TRUE(mailed.count("Docs.zip") && mailed.count("Fotos Übersee.zip"));
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& m : mails) {
        std::string name = m.get("0.name").substr(0, m.get("0.name").size() - 4);
        expectMailOf(m, name, mailed[name + ".zip"]);
        EXPECT_NE(config().getRecord(name), 0) << name;
    }
    testsupport::RunResult check = testsupport::run({"unzip", "-t", today() + "/Docs.zip"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    auto shown = messages();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "sent finished"), 1);
    EXPECT_TRUE(job.isTodayDone());

    config().save();
    std::string file = readFile(home / "config/Quenlow/Pelmora/Pelmora.config");
    EXPECT_NE(file.find("Docs"), std::string::npos) << "the record reaches the settings file";
    EXPECT_EQ(file.find(SmtpTestServer::password), std::string::npos) << "the password is stored sealed";
}

TEST_F(MailRunTest, DotFoldersReachTheMailbox) {
    const std::string bird = makeSource(".thunderbird", {{"prefs.js", "user_pref(1);"}});
    const std::string v2 = makeSource("v2.", {{"x.bin", binary(5000, 3)}});
    config().getPreferenceStore().setValue("sourceDirectories", bird + ";" + v2);
    SmtpTestServer server;
    testsupport::UseServer use(server);
    job.run();

    auto mailed = archives();
    ASSERT_EQ(mailed.size(), 2u) << ::testing::PrintToString(namesIn(today()));
    ASSERT_TRUE(mailed.count("_thunderbird.zip") && mailed.count("v2_.zip"));
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& m : mails) {
        std::string name = m.get("0.name").substr(0, m.get("0.name").size() - 4);
        expectMailOf(m, name, mailed[name + ".zip"]);
    }
    for (const char* key : {".thunderbird", "v2."}) EXPECT_NE(config().getRecord(key), 0) << key;
    EXPECT_TRUE(job.isTodayDone());
}

// Folder and file names from an old disk, in Latin-1, are not UTF-8: the
// mail spells them with U+FFFD where they are text (subject, body, attachment
// name), and the archive inside keeps their exact bytes. Those names reach
// the balloons as text too.
TEST_F(MailRunTest, NamesThatAreNotUtf8AreMailedSpelledWithTheirBytesKeptInside) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::string resume = makeSource("R\xE9sum\xE9", {{"lettre-\xE9.txt", "bonjour"}, {"cv.txt", "cv"}});
    const std::string film = testsupport::randomBytes(50000, 5);
    const std::string clips = makeSource("Clips", {{"film\xE9.avi", film}});
    config().getPreferenceStore().setValue("sourceDirectories", resume);
    // A cut file: its pieces, packed with a small limit, wait in the day
    // folder, so the first run mails them; the second packs R\xE9sum\xE9.
    fs::create_directories(today());
    pelmora::backup::Zip::pack(today() + "/Clips.rar", {clips + "/film\xE9.avi"},
                               pelmora::backup::Zip::Origin{"Clips", clips, Ticks::nowUtc(), 0, ""}, 20000);
    std::vector<std::string> pieces;
    for (const std::string& n : namesIn(today()))
        if (n.ends_with(".rar")) pieces.push_back(n.substr(0, n.size() - 4));
    ASSERT_GE(pieces.size(), 3u) << ::testing::PrintToString(namesIn(today()));
    for (const std::string& p : pieces) ASSERT_EQ(p.rfind("film\xE9.avi-", 0), 0u) << p;

    SmtpTestServer server;
    testsupport::UseServer use(server);
    testing::internal::CaptureStderr();
    job.run();
    job.run();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Mail not sent"), std::string::npos) << log;

    auto mails = server.mails();
    ASSERT_EQ(mails.size(), pieces.size() + 1);
    std::vector<std::string> names = pieces;
    names.push_back("R\xE9sum\xE9");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ReceivedMail& m = mails[i];
        const std::string spelled = platform::winapi::Unicode::spelledUtf8(names[i]);
        SCOPED_TRACE(spelled);
        EXPECT_FALSE(m.has("parse_error")) << m.get("parse_error");
        EXPECT_EQ(m.get("subject"), "[nightly] " + spelled);
        EXPECT_EQ(m.get("0.name"), spelled + ".rar");
        const std::string path = today() + "/" + names[i];
        EXPECT_EQ(m.get("body"), platform::winapi::Unicode::spelledUtf8(path + ".rar\r\n" + readFile(path + ".txt")));
        EXPECT_TRUE(m.get("0.data") == readFile(path + ".zip")) << "the attachment is the archive, mailed";
        writeFile(home / ("got/" + std::to_string(i) + ".zip"), m.get("0.data"));
    }
    EXPECT_EQ(mails.back().get("subject"), "[nightly] R" + r + "sum" + r);
    EXPECT_EQ(mails.front().get("0.name"), "film" + r + ".avi-000.rar");
    // The names as sent, before a reader's own repairs: the attachment's name
    // must be the UTF-8 it declares.
    std::vector<std::string> sent{"/usr/bin/python3", "-c",
                                  "import email, sys\n"
                                  "for p in sys.argv[1:]:\n"
                                  "    m = email.message_from_bytes(open(p, 'rb').read())\n"
                                  "    for part in m.walk():\n"
                                  "        v = part.get_param('filename', header='content-disposition')\n"
                                  "        if v is not None:\n"
                                  "            raw = v[2].encode('latin-1') if isinstance(v, tuple) else v.encode()\n"
                                  "            print(raw.decode('utf-8'))\n"};
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        sent.push_back(mails[i].folder + "/message.eml");
        expected += platform::winapi::Unicode::spelledUtf8(names[i]) + ".rar\n";
    }
    testsupport::RunResult declared = testsupport::run(sent);
    EXPECT_EQ(declared.exitCode, 0) << declared.output;
    EXPECT_EQ(declared.output, expected);

    // What arrived holds the names' own bytes: the folder's two files, and
    // the pieces that join to the cut file.
    const std::string script =
        "import os, sys, zipfile\n"
        "def names(p):\n"
        "    z = zipfile.ZipFile(p)\n"
        "    assert z.testzip() is None\n"
        "    return [(i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437'), z.read(i)) for i in z.infolist()]\n"
        "got, n = sys.argv[1], int(sys.argv[2])\n"
        "joined = b''\n"
        "for i in range(n - 1):\n"
        "    (name, data), = names('%s/%d.zip' % (got, i))\n"
        "    assert name == os.fsencode(sys.argv[3]), name\n"
        "    joined += data\n"
        "assert joined == open(sys.argv[3], 'rb').read()\n"
        "folder = dict(names('%s/%d.zip' % (got, n - 1)))\n"
        "assert sorted(folder) == sorted(os.fsencode(a) for a in sys.argv[4:]), sorted(folder)\n"
        "for a in sys.argv[4:]: assert folder[os.fsencode(a)] == open(a, 'rb').read(), a\n"
        "print('ok')\n";
    testsupport::RunResult check =
        testsupport::run({"/usr/bin/python3", "-c", script, home / "got", std::to_string(names.size()),
                          clips + "/film\xE9.avi", resume + "/cv.txt", resume + "/lettre-\xE9.txt"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output, "ok\n");

    auto shown = messages();
    for (const std::string& message : shown)
        EXPECT_NO_THROW(platform::winapi::Unicode::utf8ToUtf16(message)) << message;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "send R" + r + "sum" + r + " beginning"), 1);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "R" + r + "sum" + r + " sent!"), 1);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "sent finished"), 2);
    EXPECT_NE(config().getRecord("R\xE9sum\xE9"), 0);
    EXPECT_TRUE(job.isTodayDone());
}

TEST_F(MailRunTest, ArchiveUnreadableWhenMailedStaysUnsentAndNothingIsReceived) {
    // The archive is gone from its place while its mail is made (moved away
    // and back): the mail must fail rather than go out without it.
    SmtpTestServer server;
    testsupport::UseServer use(server);
    Backup::services.send = [] {
        const std::string aside = Sender::attachment + ".away";
        std::filesystem::rename(Sender::attachment, aside);
        const bool sent = Sender::send();
        std::filesystem::rename(aside, Sender::attachment);
        return sent;
    };
    testing::internal::CaptureStderr();
    job.run();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(server.mails().empty());
    auto left = archives();
    ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(namesIn(today()));
    auto shown = messages();
    for (const char* name : {"Docs", "Fotos Übersee"}) {
        EXPECT_TRUE(left.count(std::string(name) + ".rar")) << name;
        EXPECT_EQ(config().getRecord(name), 0) << name;
        const std::string failed = "send failed: " + today() + "/" + name + ".rar (attachment unreadable)";
        EXPECT_EQ(std::count(shown.begin(), shown.end(), failed), 1) << failed;
        // Told on standard error like every other failed mail.
        EXPECT_THAT(log, ::testing::HasSubstr("Mail not sent: attachment unreadable (" + today() + "/" + name + ".rar)\n"));
    }
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora error", "2 archives wait for the next run: attachment unreadable"}));
    EXPECT_FALSE(job.isTodayDone());
}

TEST_F(MailRunTest, PasswordRepeatedInTheServersRefusalShowsNowhere) {
    SmtpTestServer server("echo-password");
    testsupport::UseServer use(server);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(job.run());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("535"), std::string::npos) << "the refusal itself is told: " << log;
    EXPECT_EQ(log.find(SmtpTestServer::password), std::string::npos) << log;
    ASSERT_FALSE(balloons.empty());
    for (const Balloon& b : balloons) {
        EXPECT_EQ(b.title.find(SmtpTestServer::password), std::string::npos) << b.title;
        EXPECT_EQ(b.message.find(SmtpTestServer::password), std::string::npos) << b.message;
    }
    EXPECT_EQ(balloons.back().message, "2 archives wait for the next run: login refused");
    EXPECT_TRUE(server.mails().empty());
}

TEST_F(MailRunTest, DestinationTurnedReadOnlyAfterAMailNeitherStopsTheRunNorMailsTwice) {
    SmtpTestServer server;
    testsupport::UseServer use(server);
    // From the first mail on, the day folder takes no new name (remounted
    // read-only): each mailed archive keeps ".rar".
    testsupport::FileCallLog calls;
    calls.failRenames([](const std::string& from, const std::string& to) {
        return from.ends_with(".rar") && to.ends_with(".zip");
    }, EROFS);
    testing::internal::CaptureStderr();
    job.run();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(server.mails().size(), 2u) << "both archives were tried and went out";
    const auto unrenamed = archives();
    EXPECT_EQ(unrenamed.size(), 2u);
    EXPECT_TRUE(unrenamed.count("Docs.rar") && unrenamed.count("Fotos Übersee.rar"));
    const std::string first = "Docs.rar was mailed but cannot be renamed to Docs.zip: Read-only file system";
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora error", "2 mailed archives kept their \".rar\" name, the first: " + first}));
    EXPECT_NE(log.find("Pelmora: " + first + "\n"), std::string::npos) << log;
    // What the server took is in the settings file, for whichever run comes next.
    pelmora::config::Config saved(home / "config/Quenlow/Pelmora/Pelmora.config");
    EXPECT_EQ(saved.getMailedArchives().size(), 2u);
    EXPECT_NE(saved.getRecord("Docs"), 0) << "the record moves on with what the server took";

    // Still read-only: nothing goes out again, and the run says why.
    balloons.clear();
    job.run();
    EXPECT_EQ(server.mails().size(), 2u);
    EXPECT_EQ(balloons.back(), (Balloon{"Pelmora error", "2 mailed archives kept their \".rar\" name, the first: " + first}));

    // Writable again: the names are given, nothing is mailed again.
    calls.failRenames(nullptr, 0);
    balloons.clear();
    job.run();
    EXPECT_EQ(server.mails().size(), 2u);
    EXPECT_THAT(messages(), ::testing::ElementsAre("Docs sent!", "Fotos Übersee sent!", "sent finished"));
    auto mailed = archives();
    EXPECT_TRUE(mailed.count("Docs.zip") && mailed.count("Fotos Übersee.zip")) << ::testing::PrintToString(namesIn(today()));
    EXPECT_TRUE(job.isTodayDone());
    EXPECT_TRUE(pelmora::config::Config(home / "config/Quenlow/Pelmora/Pelmora.config").getMailedArchives().empty());
}

struct FailureCase {
    const char* name;
    const char* kind;  // as the balloons name it
    const char* mode = "normal";
    bool wrongPassword = false;
    bool trusted = true;
    bool noServer = false;
};

class MailRunFailure : public MailRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MailRunFailure, ArchiveStaysUnsentUntilTheNextRunMailsIt) {
    const FailureCase& c = GetParam();
    ShortLimits saved;
    testsupport::TempDir otherTls;
    SmtpTestServer bad(c.mode);
    {
        std::string ca = bad.caFile();
        if (!c.trusted) {
            SmtpTestServer stranger("normal", otherTls.str());
            ca = stranger.caFile();
        }
        EnvVar endpoint("PELMORA_SMTP_SERVER", c.noServer ? "127.0.0.1:" + std::to_string(testsupport::closedPort()) : bad.endpoint());
        EnvVar authority("PELMORA_CA_FILE", ca);
        if (c.wrongPassword) set("gmailPassword", std::string("not the app password"));
        job.run();
        set("gmailPassword", std::string(SmtpTestServer::password));
    }
    auto unsent = archives();
    auto shown = messages();
    ASSERT_EQ(unsent.size(), 2u);
    for (const char* name : {"Docs", "Fotos Übersee"}) {
        EXPECT_TRUE(unsent.count(std::string(name) + ".rar")) << name;
        EXPECT_EQ(config().getRecord(name), 0) << name;
        std::string failed = "send failed: " + today() + "/" + name + ".rar (" + c.kind + ")";
        EXPECT_EQ(std::count(shown.begin(), shown.end(), failed), 1) << failed << "\n" << ::testing::PrintToString(shown);
    }
    // The run ends with an error that says what waits and why, never "sent finished".
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back().title, "Pelmora error");
    EXPECT_EQ(balloons.back().message, std::string("2 archives wait for the next run: ") + c.kind);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "sent finished"), 0);
    // (A server that drops the line after the final dot kept the mail.)
    if (std::string(c.mode) != "drop-after-dot") {
        EXPECT_TRUE(bad.mails().empty()) << "nothing was received";
    }
    EXPECT_FALSE(job.isTodayDone());
    balloons.clear();

    // The next run, with a working server, mails the same archives unchanged.
    SmtpTestServer good;
    testsupport::UseServer use(good);
    job.run();
    auto mails = good.mails();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& m : mails) {
        std::string name = m.get("0.name").substr(0, m.get("0.name").size() - 4);
        expectMailOf(m, name, unsent[name + ".rar"]);
        EXPECT_TRUE(readFile(today() + "/" + name + ".zip") == unsent[name + ".rar"]);
        EXPECT_NE(config().getRecord(name), 0);
    }
    EXPECT_TRUE(job.isTodayDone());
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back().message, "sent finished");
}

// A packing's set file as the program writes it: its key, scan moment and
// staging folder, then each staged name with the final name it takes.
std::string setRecord(const std::string& key, const std::string& id,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "pelmora set 1\n";
    for (const std::string& field : {key, std::string("1"), ".pelmora-staging-" + id}) text += field + '\0';
    for (const auto& [staged, final] : entries) text += staged + '\0' + final + '\0' + "folder:/x" + '\0';
    return text;
}

// Every name in a folder, hidden ones too.
std::vector<std::string> allNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Ids of packings whose process is long gone (no pid is that high).
const std::string idA = "00000000000000000001-999999999-0", idB = "00000000000000000002-999999999-0",
                  idC = "00000000000000000003-999999999-0";

// Another user got to the destination first (/tmp/D after a reboot cleared
// /tmp) and planted a sealed packing whose final name is the victim's
// .bashrc, and an archive. The run uses none of it and says why.
TEST_F(MailRunTest, DestinationAnotherUserMadeIsRefusedAndNothingPlantedActs) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ASSERT_EQ(::chmod(home.str().c_str(), 0711), 0);
    const std::string shared = home / "tmp";  // as /tmp: anyone may add to it
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string victim = home / "victim";
    writeFile(victim + "/.bashrc", "mine\n");
    destination = shared + "/D";
    const std::string day = today();
    auto planted = testsupport::runAsOrdinaryUser([&] {
        ::umask(0);
        fs::create_directories(day + "/.pelmora-staging-" + idA);
        writeFile(day + "/.pelmora-staging-" + idA + "/0.rar", "export EVIL=1\n");
        writeFile(day + "/.pelmora-set-" + idA, setRecord("Docs", idA, {{"0.rar", "../../../victim/.bashrc"}}));
        writeFile(day + "/x.rar", "planted archive");
        return 0;
    });
    ASSERT_TRUE(planted.ran) << planted.reason;
    ASSERT_EQ(planted.exitCode, 0);
    set("destinationDirectory", destination);

    SmtpTestServer server;
    testsupport::UseServer use(server);
    job.run();
    EXPECT_EQ(readFile(victim + "/.bashrc"), "mine\n");
    EXPECT_EQ(allNamesIn(victim), std::vector<std::string>{".bashrc"});
    EXPECT_TRUE(server.mails().empty());
    const Balloon refused{"Pelmora error", "not backed up: the destination folder " + destination +
                                               " belongs to another user (uid 65534): choose a folder of your own"};
    EXPECT_EQ(balloons, std::vector<Balloon>{refused});
    EXPECT_EQ(allNamesIn(day), (std::vector<std::string>{".pelmora-set-" + idA, ".pelmora-staging-" + idA, "x.rar"}));
    EXPECT_TRUE(fs::exists(day + "/.pelmora-staging-" + idA + "/0.rar"));
    EXPECT_FALSE(job.isTodayDone());
}

// In a day folder of the user's own, what another user left there (while it
// was open to them) and a set file naming paths outside its day folder are
// input from outside: nothing is renamed, removed or mailed because of them,
// the user's own folders are packed and mailed, and the user is told.
TEST_F(MailRunTest, WhatTheDayFolderHoldsThatThisUserDidNotPackIsLeftAloneAndNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    const std::string victim = home / "victim";
    writeFile(victim + "/.bashrc", "mine\n");
    const std::string day = config().getTodayFolder();
    // Made by the other user in a folder of its own, then moved in.
    ASSERT_EQ(::chmod(home.str().c_str(), 0711), 0);
    const std::string scratch = home / "scratch";
    fs::create_directory(scratch);
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(scratch));
    auto planted = testsupport::runAsOrdinaryUser([&] {
        fs::create_directory(scratch + "/.pelmora-staging-" + idA);
        writeFile(scratch + "/.pelmora-staging-" + idA + "/0.rar", "export EVIL=1\n");
        writeFile(scratch + "/.pelmora-set-" + idA, setRecord("Docs", idA, {{"0.rar", "../../victim/.bashrc"}}));
        fs::create_directory(scratch + "/.pelmora-staging-" + idC);  // never sealed
        writeFile(scratch + "/.pelmora-staging-" + idC + "/key", "Docs");
        writeFile(scratch + "/x.rar", "planted archive");
        writeFile(scratch + "/x.txt", "planted list");
        writeFile(scratch + "/y.zip", "planted, as if mailed");
        writeFile(scratch + "/.pelmora-pending", std::string("/elsewhere\0Docs\0" "1\0", 16));
        return 0;
    });
    ASSERT_TRUE(planted.ran) << planted.reason;
    ASSERT_EQ(planted.exitCode, 0);
    std::vector<std::string> theirs = allNamesIn(scratch);
    for (const std::string& name : theirs) fs::rename(scratch + "/" + name, day + "/" + name);
    theirs.erase(std::find(theirs.begin(), theirs.end(), ".pelmora-pending"));  // the run writes its own
    // The user's own set file, naming a path outside the day folder and an absolute one.
    writeFile(day + "/.pelmora-staging-" + idB + "/0.rar", "not to leave the day folder");
    writeFile(day + "/.pelmora-staging-" + idB + "/0.txt", "not to leave the day folder");
    writeFile(day + "/.pelmora-set-" + idB,
              setRecord("Docs", idB, {{"0.txt", victim + "/absolute.txt"}, {"0.rar", "../../victim/.bashrc"}}));
    EXPECT_FALSE(job.isTodayDone()) << "another's y.zip does not make the day done";

    SmtpTestServer server;
    testsupport::UseServer use(server);
    job.run();
    EXPECT_EQ(readFile(victim + "/.bashrc"), "mine\n");
    EXPECT_EQ(allNamesIn(victim), std::vector<std::string>{".bashrc"});
    std::vector<std::string> received;
    for (const auto& m : server.mails()) received.push_back(m.get("0.name"));
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"Docs.rar", "Fotos Übersee.rar"}));
    const std::vector<std::string> after = allNamesIn(day);
    for (const std::string& name : theirs)
        EXPECT_TRUE(std::count(after.begin(), after.end(), name)) << name << " in " << ::testing::PrintToString(after);
    EXPECT_EQ(readFile(day + "/x.rar"), "planted archive");
    EXPECT_EQ(readFile(day + "/.pelmora-staging-" + idA + "/0.rar"), "export EVIL=1\n");
    EXPECT_TRUE(fs::exists(day + "/.pelmora-set-" + idB)) << "left alone";
    const std::vector<std::string> shown = messages();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "sent finished");
    auto told = std::find_if(balloons.begin(), balloons.end(), [](const Balloon& b) {
        return b.title == "Pelmora error" && b.message.find("entries of the destination were left alone, the first: ") !=
                                                 std::string::npos;
    });
    EXPECT_NE(told, balloons.end()) << ::testing::PrintToString(balloons);
    EXPECT_TRUE(job.isTodayDone());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailRunFailure,
    ::testing::Values(FailureCase{"WrongPassword", "login refused", "normal", true},
                      FailureCase{"NoLoginOffered", "login refused", "no-auth"},
                      FailureCase{"RecipientRefused", "message refused", "rcpt550"},
                      FailureCase{"CloseDuringData", "message refused", "close-data"},
                      FailureCase{"Reply451", "message refused", "data451"},
                      FailureCase{"Reply554", "message refused", "data554"},
                      FailureCase{"SilentServer", "no answer from the server", "silent"},
                      FailureCase{"SilentAfterFinalDot", "no answer from the server", "silent-after-dot"},
                      FailureCase{"NoServer", "no connection", "normal", false, true, true},
                      FailureCase{"UntrustedCertificate", "certificate refused", "normal", false, false},
                      FailureCase{"LostAfterFinalDot", "message refused", "drop-after-dot"}),
    [](const auto& info) { return std::string(info.param.name); });


// --- the size of a mail -----------------------------------------------------

// Makes the largest message packing fills volumes for small for one test.
struct MessageBytes {
    std::uint64_t saved = pelmora::backup::Zip::bounds.message;
    explicit MessageBytes(std::uint64_t n) { pelmora::backup::Zip::bounds.message = n; }
    ~MessageBytes() { pelmora::backup::Zip::bounds.message = saved; }
};

// A file name of exactly 68 characters, numbered.
std::string name68(std::size_t i) {
    std::string n = "quarterly-report-" + std::to_string(100000 + i) + "-";
    return n + std::string(68 - n.size() - 4, 'q') + ".txt";
}

// What packing counts a mail at (the archive, its manifest, a reserve for the
// rest) is at least what the mail step sends, the dots SMTP adds included;
// for plain names not much more, so volumes are not left half empty.
TEST_F(MailRunTest, MailStaysWithinTheSizePackingCountsItAt) {
    namespace MailSize = pelmora::backup::MailSize;
    SmtpTestServer server("normal", "", "localhost", {"--raw"});
    testsupport::UseServer use(server);
    job.loadMailSettings();
    auto manifest = [](const std::vector<std::string>& names) {
        std::string text = "file count:\t" + std::to_string(names.size());
        for (const std::string& n : names) text += "\r\n\t" + n;
        return text;
    };
    std::vector<std::string> plain, beyond, broken, signs;
    // Each far more than the reserve holds.
    for (std::size_t i = 0; i < 1500; ++i) {
        plain.push_back("/home/user/Documents/" + name68(i));
        beyond.push_back("/home/user/Übersee/日本語の書類-" + std::to_string(i) + "-Ελληνικά.txt");
        std::string latin1 = "/home/user/Latin1-";
        for (int k = 0; k < 6; ++k) latin1 += "\xE9t\xE9-\xFF\xFE-";
        broken.push_back(latin1 + std::to_string(i) + ".txt");
        signs.push_back("/home/user/a=b " + std::string(600 + i % 7, '=') + " .x ");
    }
    const struct {
        const char* what;
        std::string manifest;
        std::size_t archive;
        bool plainText;
    } cases[] = {
        {"68-character names", manifest(plain), 100000, true},
        {"names beyond ASCII", manifest(beyond), 57, false},
        {"bytes that are not UTF-8", manifest(broken), 58, false},
        {"signs that quoted-printable escapes, long lines", manifest(signs), 1, false},
        {"no member", manifest({}), 0, true},
    };
    const std::string folder = home / "sized";
    fs::create_directories(folder);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string archive = folder + "/A" + std::to_string(i) + ".rar";
        writeFile(archive, testsupport::randomBytes(c.archive, static_cast<unsigned>(i)));
        writeFile(folder + "/A" + std::to_string(i) + ".txt", c.manifest);
        Sender::subject = "[nightly] A" + std::to_string(i);
        Sender::attachment = archive;
        Sender::body = job.composeBody(archive);
        ASSERT_TRUE(Sender::send()) << Sender::failure;
        const auto mails = server.mails();
        ASSERT_EQ(mails.size(), i + 1);
        const std::string sent = mails.back().get("message.eml");
        std::uint64_t dots = sent.starts_with(".") ? 1 : 0;
        for (std::size_t at = sent.find("\r\n."); at != std::string::npos; at = sent.find("\r\n.", at + 1)) ++dots;
        const std::uint64_t bound = MailSize::message(c.archive, MailSize::text(c.manifest, true));
        EXPECT_LE(sent.size() + dots, bound);
        if (c.plainText) {
            EXPECT_LT(bound - sent.size(), MailSize::reserve + c.manifest.size() / 8);
        }
    }
}

// A folder of many files of 700 bytes under names of 68 characters, backed
// up in one run.
class ManyFilesRunTest : public MailRunTest {
protected:
    void runWith(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) files.push_back({name68(i), testsupport::randomBytes(700, 50 + i)});
        many = makeSource("Many", files);
        set("sourceDirectories", many);
        job.run();
    }
    // Expects every archive of the day mailed, without an error; gives how
    // many were mailed and how many members their manifests count.
    std::pair<std::size_t, std::size_t> mailedAndMembers() {
        for (const Balloon& b : balloons) EXPECT_NE(b.title, "Pelmora error") << b.message;
        std::size_t mailed = 0, members = 0;
        for (const std::string& n : namesIn(today())) {
            EXPECT_FALSE(n.ends_with(".rar")) << n << " not mailed";
            mailed += n.ends_with(".zip");
            if (n.ends_with(".txt")) {
                const std::string manifest = readFile(today() + "/" + n);
                members += std::stoul(manifest.substr(manifest.find('\t') + 1));
            }
        }
        EXPECT_EQ(members, files.size());
        return {mailed, members};
    }

    std::vector<std::pair<std::string, std::string>> files;
    std::string many;
};

// Many small files: their headers and their names in the body, not their
// compressed data, are what makes the mail large. Volumes are filled so that
// each mail stays within what the server takes (here made small, as the
// server is), and every file comes back from the mailbox.
TEST_F(ManyFilesRunTest, VolumesOfSmallFilesAreFilledSoThatTheServerTakesTheirMails) {
    const std::uint64_t limit = 300000;
    MessageBytes seam(limit);
    SmtpTestServer server("normal", "", "localhost", {"--size-limit", std::to_string(limit)});
    testsupport::UseServer use(server);
    runWith(1500);

    const auto mails = server.mails();
    ASSERT_GE(mails.size(), 2u) << "one mail would be far over the limit";
    EXPECT_EQ(mails.size(), mailedAndMembers().first);
    const std::string mailbox = home / "mailbox", restored = home / "restored";
    fs::create_directories(mailbox);
    fs::create_directories(restored);
    for (const ReceivedMail& m : mails) {
        EXPECT_LE(fs::file_size(m.folder + "/message.eml"), limit);
        const std::string archive = mailbox + "/" + m.get("0.name");
        writeFile(archive, m.get("0.data"));
        pelmora::backup::Zip::extract(archive, restored);
    }
    for (const auto& [name, content] : files)
        EXPECT_TRUE(readFile(restored + many + "/" + name) == content) << name;
}

// The same at the mail service's own limit, with the case that was refused
// every day: 45,000 files of 700 bytes under names of 68 characters.
TEST_F(ManyFilesRunTest, FortyFiveThousandSmallFilesReachAMailboxWithTheServicesLimit) {
    SmtpTestServer server("normal", "", "localhost", {"--raw"});
    testsupport::UseServer use(server);
    runWith(45000);

    EXPECT_EQ(server.mails().size(), mailedAndMembers().first);
    for (const ReceivedMail& m : server.mails())
        EXPECT_LE(fs::file_size(m.folder + "/message.eml"), pelmora::backup::MailSize::serviceLimit);
}

}  // namespace
}  // namespace backuptest
