/*
 * Tests Sender::send, which builds one mail from Sender's static settings through CDO objects and
 * submits it. Most tests install a scripted fake (fakecdo::Installed over a Script) that records
 * each call as a string, answers with the HRESULT set for that call's name, and counts objects
 * still alive. Other tests drive a local SMTP test server, one of them as an ordinary user.
 * Together they check the call order and fixed values, that only attaching and sending decide the
 * result, the text left in Sender::failure, and that every object is released.
 */
#include "pelmora/backup/Sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/cdo/SmtpTestServer.h"
#include "support/OrdinaryUser.h"
#include "tarlo/net/smtp/FakeCdo.h"
#include "tarlo/sys/win32/com/Init.h"

namespace Sender = pelmora::backup::Sender;
namespace w = platform::winapi;

namespace {

// CDO configuration keys are this prefix plus a short field name; the expected call strings join
// them so each get_Item shows its full key.
const std::string ns = "http://schemas.microsoft.com/cdo/configuration/";

// Sender's settings are static and several tests change them, so the fixture's constructor sets
// them again; gtest builds a new fixture for each test.
struct SenderTest : ::testing::Test {
    SenderTest() {
        tarlo::sys::win32::com::Init::comInitialize();
        Sender::mailFrom = "backup@example.com";
        Sender::mailTo = "me@example.org";
        Sender::userName = "user@gmail.com";
        Sender::password = "app pass";
        Sender::subject = "[backup] Docs";
        Sender::body = "D:\\b\\Docs.rar\r\n";
        Sender::attachment = "D:\\b\\Docs.rar";
    }
    // Shared with the fake: `calls` collects what was called, `results` maps a call name to the
    // HRESULT it returns, and `alive` counts unreleased objects.
    fakecdo::Script script;
};

}  // namespace

TEST_F(SenderTest, MakesTheCallsInOrderWithTheFixedValues) {
    fakecdo::Installed fakes(script);
    EXPECT_TRUE(Sender::send());
    // The configuration fields are set before the message's setters, then Update, then
    // putref_Configuration attaches the configuration, and Send comes last; smtpusessl is written
    // as a VARIANT_BOOL true (-1).
    std::vector<std::string> expected{
        "get_Fields",
        "get_Item BSTR:" + ns + "sendusing", "put_Value sendusing=I4:2",
        "put_From backup@example.com",
        "put_To me@example.org",
        "get_Item BSTR:" + ns + "smtpserver", "put_Value smtpserver=BSTR:smtp.gmail.com",
        "get_Item BSTR:" + ns + "smtpserverport", "put_Value smtpserverport=I4:465",
        "get_Item BSTR:" + ns + "smtpauthenticate", "put_Value smtpauthenticate=I4:1",
        "get_Item BSTR:" + ns + "sendusername", "put_Value sendusername=BSTR:user@gmail.com",
        "get_Item BSTR:" + ns + "sendpassword", "put_Value sendpassword=BSTR:app pass",
        "get_Item BSTR:" + ns + "smtpusessl", "put_Value smtpusessl=BOOL:-1",
        "put_Subject [backup] Docs",
        "put_TextBody D:\\b\\Docs.rar\r\n",
        "AddAttachment [D:\\b\\Docs.rar] <null> <null>", "put_ContentMediaType text/plain",
        "Update", "putref_Configuration set", "Send"};
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(script.alive, 0) << "the CDO objects are released when the step ends";
}

// Failing setters are ignored: every one of these returning E_FAIL still yields true with an empty
// failure.
TEST_F(SenderTest, OnlyTheSubmissionDecides) {
    fakecdo::Installed fakes(script);
    for (const char* call : {"put_From", "put_To", "get_Item", "put_Subject", "put_TextBody"})
        script.results[call] = w::E_FAIL;
    EXPECT_TRUE(Sender::send()) << "every setter failed, the mail went out";
    EXPECT_EQ(Sender::failure, "");
    // S_FALSE passes SUCCEEDED, yet send still reports it as not sent.
    script.results = {{"Send", w::S_FALSE}};
    EXPECT_FALSE(Sender::send());
    script.results = {{"Send", platform::cdo::CDO_E_FAILED_TO_CONNECT}};
    EXPECT_FALSE(Sender::send());
    EXPECT_EQ(script.alive, 0);
}

TEST_F(SenderTest, AnArchiveThatCannotBeAttachedIsNotSent) {
    fakecdo::Installed fakes(script);
    // A failed AddAttachment must stop the mail before Send is ever called.
    script.results["AddAttachment"] = w::STG_E_FILENOTFOUND;
    EXPECT_FALSE(Sender::send());
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "Send"), 0) << "nothing goes out";
    EXPECT_EQ(Sender::failure, "attachment unreadable");
    EXPECT_EQ(script.alive, 0);
}

TEST_F(SenderTest, AFailedSendSaysWhatKindOfFailureItWas) {
    fakecdo::Installed fakes(script);
    struct Case {
        w::HRESULT code;
        const char* kind;
    };
    // Each Send HRESULT maps to one failure text; STG_E_READFAULT at Send gives the same text as
    // an attachment that cannot be added.
    for (const Case& c : {Case{platform::cdo::CDO_E_LOGON_FAILURE, "login refused"},
                          Case{platform::cdo::CDO_E_FAILED_TO_CONNECT, "no connection"},
                          Case{platform::cdo::CERT_E_UNTRUSTEDROOT, "certificate refused"},
                          Case{platform::cdo::CDO_E_SMTP_SEND_FAILED, "message refused"},
                          Case{platform::cdo::WSAETIMEDOUT_RESULT, "no answer from the server"},
                          Case{platform::cdo::STG_E_READFAULT, "attachment unreadable"}}) {
        script.results = {{"Send", c.code}};
        EXPECT_FALSE(Sender::send()) << c.kind;
        EXPECT_EQ(Sender::failure, c.kind);
    }
    // With no scripted results Send succeeds, and the previous failure text must be cleared.
    script.results.clear();
    EXPECT_TRUE(Sender::send());
    EXPECT_EQ(Sender::failure, "") << "a mail that went out leaves no failure behind";
}

TEST_F(SenderTest, RealServerReceivesNothingWhenTheArchiveCannotBeRead) {
    // An archive its user may not read (root reads any file: the mail is
    // made as an ordinary user), next to one the same user can read.
    testsupport::TempDir dir;
    testsupport::SmtpTestServer server;
    // The CA file is copied into the folder handed to the ordinary user, so that user can still
    // read it.
    testsupport::writeFile(dir / "ca.pem", testsupport::readFile(server.caFile()));
    testsupport::writeFile(dir / "Locked.rar", "archive bytes");
    testsupport::writeFile(dir / "Open.rar", "archive bytes");
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(dir.str()));
    // Mode 0 leaves Locked.rar unreadable to the ordinary user, while Open.rar keeps its mode.
    ASSERT_EQ(chmod((dir / "Locked.rar").c_str(), 0), 0);
    testsupport::EnvVar endpoint("PELMORA_SMTP_SERVER", server.endpoint());
    testsupport::EnvVar ca("PELMORA_CA_FILE", dir / "ca.pem");
    Sender::userName = testsupport::SmtpTestServer::user;
    Sender::password = testsupport::SmtpTestServer::password;
    // The lambda's printed lines become r.output, so both sends are checked in order together with
    // their failure texts.
    auto r = testsupport::runAsOrdinaryUser([&] {
        for (const char* name : {"Locked.rar", "Open.rar"}) {
            Sender::attachment = dir / name;
            const bool sent = Sender::send();
            std::printf("%s %s [%s]\n", name, sent ? "sent" : "failed", Sender::failure.c_str());
        }
        return 0;
    });
    ASSERT_TRUE(r.ran) << r.reason;
    EXPECT_EQ(r.output, "Locked.rar failed [attachment unreadable]\nOpen.rar sent []\n");
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u) << "only the readable archive went out";
    EXPECT_EQ(mails[0].get("0.name"), "Open.rar");
}

TEST_F(SenderTest, ConstructionFailureGivesFalseWithoutAnyCall) {
    // The fake is installed so that creating the CDO objects fails with this code: send must
    // return false without throwing and before any recorded call.
    fakecdo::Installed fakes(script, w::REGDB_E_CLASSNOTREG);
    EXPECT_NO_THROW(EXPECT_FALSE(Sender::send()));
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(script.alive, 0);
}

TEST_F(SenderTest, AnErrorOnTheWayGivesFalseAndReleasesTheObjects) {
    fakecdo::Installed fakes(script);
    // A lone lead byte makes the subject invalid UTF-8, so building the message fails partway;
    // send catches this, reports it on stderr and never reaches Send.
    Sender::subject = "[backup] cut \xC3";  // ends inside a character
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(EXPECT_FALSE(Sender::send()));
    // Told on standard error, as a failure of the transport is.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Mail not sent: the message could not be made (invalid UTF-8 sequence)\n");
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "Send"), 0);
    EXPECT_EQ(script.alive, 0);
}

TEST_F(SenderTest, EachMailGetsItsOwnObjectsAndTheCurrentValues) {
    fakecdo::Installed fakes(script);
    EXPECT_TRUE(Sender::send());
    // Changing settings between mails: the second run must start again from get_Fields and carry
    // the new password and attachment, so nothing is kept from the first mail.
    Sender::password = "new pass";
    Sender::attachment = "D:\\b\\Docs-001.rar";
    script.calls.clear();
    EXPECT_TRUE(Sender::send());
    EXPECT_EQ(script.calls.front(), "get_Fields") << "a new configuration";
    EXPECT_NE(std::find(script.calls.begin(), script.calls.end(), "put_Value sendpassword=BSTR:new pass"),
              script.calls.end());
    EXPECT_NE(std::find(script.calls.begin(), script.calls.end(), "AddAttachment [D:\\b\\Docs-001.rar] <null> <null>"),
              script.calls.end());
}

TEST_F(SenderTest, RealMailReachesTheServerAndAWrongPasswordDoesNot) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "Docs.rar", "archive bytes");
    testsupport::SmtpTestServer server;
    testsupport::UseServer use(server);
    Sender::userName = testsupport::SmtpTestServer::user;
    // A refused login gives false; the server holding only one mail afterwards shows the refused
    // attempt delivered nothing.
    Sender::password = "not the password";
    Sender::attachment = dir / "Docs.rar";
    EXPECT_FALSE(Sender::send());
    Sender::password = testsupport::SmtpTestServer::password;
    EXPECT_TRUE(Sender::send());
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].get("subject"), "[backup] Docs");
    EXPECT_EQ(mails[0].get("body"), "D:\\b\\Docs.rar\r\n");
    EXPECT_EQ(mails[0].get("0.data"), "archive bytes");
}

TEST_F(SenderTest, RealServerReceivesNothingWhenTheArchiveCannotBeAttached) {
    // A vanished archive, and a path that is no longer a file: the mail must
    // not go out without the backup it exists for.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "Docs.rar", "archive bytes");
    std::filesystem::create_directory(dir / "Folder.rar");
    testsupport::SmtpTestServer server;
    testsupport::UseServer use(server);
    Sender::userName = testsupport::SmtpTestServer::user;
    Sender::password = testsupport::SmtpTestServer::password;
    // Both a missing file and a folder in the archive's place must give "attachment unreadable"
    // and send nothing.
    for (const std::string& path : {dir / "Gone.rar", dir / "Folder.rar"}) {
        Sender::attachment = path;
        EXPECT_FALSE(Sender::send()) << path;
        EXPECT_EQ(Sender::failure, "attachment unreadable") << path;
    }
    EXPECT_TRUE(server.mails().empty());
    // The same server and credentials then deliver once the attachment is readable, so the earlier
    // refusals came from the attachment alone.
    Sender::attachment = dir / "Docs.rar";
    EXPECT_TRUE(Sender::send()) << "the same settings do send a mail";
    EXPECT_EQ(server.mails().size(), 1u);
}
