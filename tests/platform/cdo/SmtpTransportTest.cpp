/*
 * Tests SmtpTransport::submit end to end against a local SMTP server run as a subprocess. Most
 * tests start an SmtpTestServer, point the transport at it through UseServer's two environment
 * variables (endpoint override and extra authority file), submit a mail built by mailFor, and then
 * read back the folders in which the server stored each decoded mail. Failure tests check three
 * things: the false result, a non-empty error text, and often the Failure code.
 * SmtpTransport::limits and SmtpTransport::stopRequested are process-wide statics, so every test
 * that changes them puts them back before it ends.
 */
#include "platform/cdo/SmtpTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/cdo/SmtpTestServer.h"

using namespace platform::cdo;
using testsupport::EnvVar;
using testsupport::SmtpTestServer;
using testsupport::UseServer;

namespace {

// Builds n bytes, each computed from its index, then wraps them between a lone-dot line and a
// dot-led line in front and a lone-dot line at the end. A transport that skipped dot-stuffing
// would end DATA early or lose a dot, and the byte-exact compare would then fail.
std::string binaryBytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7919u + i / 253u) & 0xFF);
    // Lines that begin with a dot, or are a lone dot, must survive the DATA phase.
    return ".\r\n.x\r\n" + s + "\r\n.\r\n";
}

// Builds a valid baseline mail. The server name is a reserved .invalid name, so a submit that
// ignored the endpoint override could not reach a real host. The body mixes CRLF, a bare LF and a
// line starting with a dot. The attachment is added only for a non-empty path, so mailFor("")
// gives a mail with no parts beyond the text.
OutgoingMail mailFor(const std::string& attachment) {
    OutgoingMail m;
    m.server = "smtp.invalid";
    m.port = 465;
    m.useSsl = true;
    m.authenticate = 1;
    m.userName = SmtpTestServer::user;
    m.password = SmtpTestServer::password;
    m.from = "backup@example.com";
    m.to = "me@example.org";
    m.subject = "[backup] Docs";
    m.textBody = "/home/u/20261214/Docs.rar\r\nline two\n.line three";
    if (!attachment.empty()) m.attachments.push_back({attachment, "text/plain"});
    return m;
}

// Cuts the static connect and stall limits to 3 seconds for one scope, so failure and timeout
// tests end quickly. The destructor restores the saved values, because every later test shares the
// same static.
struct ShortLimits {
    SmtpTransport::Limits saved = SmtpTransport::limits;
    ShortLimits() { SmtpTransport::limits.connectSeconds = SmtpTransport::limits.stallSeconds = 3; }
    ~ShortLimits() { SmtpTransport::limits = saved; }
};

}  // namespace

// Sends 300000 bytes as an attachment and compares every field the server decoded against what was
// sent.
TEST(SmtpTransport, DeliversBodyAndAttachmentExactly) {
    testsupport::TempDir dir;
    std::string bytes = binaryBytes(300000);
    testsupport::writeFile(dir / "Docs.rar", bytes);
    SmtpTestServer server;
    UseServer use(server);
    std::string error;
    ASSERT_TRUE(SmtpTransport::submit(mailFor(dir / "Docs.rar"), error)) << error;
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    const auto& m = mails[0];
    EXPECT_EQ(m.get("mail_from"), "backup@example.com");
    EXPECT_EQ(m.get("rcpt_tos"), "me@example.org");
    EXPECT_EQ(m.get("subject"), "[backup] Docs");
    EXPECT_EQ(m.get("from"), "backup@example.com");
    EXPECT_EQ(m.get("to"), "me@example.org");
    // The bare LF before ".line three" arrives as CRLF, so the transport normalises line ends in
    // the text body and keeps the leading dot.
    EXPECT_EQ(m.get("body"), "/home/u/20261214/Docs.rar\r\nline two\r\n.line three");
    EXPECT_EQ(m.get("0.name"), "Docs.rar");
    EXPECT_EQ(m.get("0.type"), "text/plain");
    EXPECT_TRUE(m.get("0.data") == bytes);
    EXPECT_FALSE(m.has("1.name"));
    std::string headers = m.get("headers");
    // Only presence is checked: each name must occur somewhere in the raw header block.
    for (const char* h : {"Date", "Message-ID", "Subject", "From", "To"})
        EXPECT_NE(headers.find(h), std::string::npos) << h;
    // One transfer encoding per part: quoted-printable text, base64 attachment
    // in lines of 76 characters.
    std::string eml = m.get("message.eml");
    // Counts every Content-Transfer-Encoding header in the raw message. Exactly 2 means the text
    // part and the one attachment each carry one, and the multipart container carries none.
    std::size_t encodings = 0;
    for (auto p = eml.find("Content-Transfer-Encoding:"); p != std::string::npos;
         p = eml.find("Content-Transfer-Encoding:", p + 1))
        ++encodings;
    EXPECT_EQ(encodings, 2u) << eml.substr(0, 2000);
    auto base64 = eml.find("Content-Transfer-Encoding: base64\r\n");
    ASSERT_NE(base64, std::string::npos);
    // Skips past the blank line that ends the base64 part's headers, which lands on the first
    // encoded line. That line must be 76 characters long, which is 57 input bytes per line, and
    // the 300000-byte attachment is long enough to fill it.
    auto firstLine = eml.find("\r\n\r\n", base64) + 4;
    EXPECT_EQ(eml.find("\r\n", firstLine) - firstLine, 76u);
}

// Carriage returns and line feeds in the subject, the keywords and an attachment's file name must
// not turn into new header lines or extra recipients.
TEST(SmtpTransport, OutsideTextCannotAddHeadersOrRecipients) {
    testsupport::TempDir dir;
    std::string name = dir / "Fotos Über\r\nBcc: evil@x.org.rar";
    testsupport::writeFile(name, "zip bytes");
    SmtpTestServer server;
    UseServer use(server);
    OutgoingMail m = mailFor(name);
    m.subject = "[backup] Grüße\r\nBcc: evil@x.org\r\n\r\nfake body";
    m.keywords = "k\nX-Injected: 1";
    std::string error;
    ASSERT_TRUE(SmtpTransport::submit(m, error)) << error;
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].get("rcpt_tos"), "me@example.org");
    std::string headers = mails[0].get("headers");
    EXPECT_EQ(headers.find("Bcc"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("X-Injected"), std::string::npos) << headers;
    // The file name comes back whole, control characters included, so it was encoded rather than
    // stripped.
    EXPECT_EQ(mails[0].get("0.name"), "Fotos Über\r\nBcc: evil@x.org.rar");
    EXPECT_EQ(mails[0].get("0.data"), "zip bytes");
    std::string subject = mails[0].get("subject");
    // Only the start of the subject is compared, since how the injected tail is rendered is left
    // to the transport.
    EXPECT_EQ(subject.rfind("[backup] Grüße", 0), 0u) << subject;
}

// With no attachment path, the plain and HTML bodies give a multipart/alternative message.
TEST(SmtpTransport, CopyRecipientsAndHtmlBody) {
    SmtpTestServer server;
    UseServer use(server);
    OutgoingMail m = mailFor("");
    m.to = "a@example.org, \"B, Bee\" <b@example.org>";
    m.cc = "c@example.org";
    m.bcc = "hidden@example.org";
    m.htmlBody = "<p>hi</p>";
    std::string error;
    ASSERT_TRUE(SmtpTransport::submit(m, error)) << error;
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].get("rcpt_tos"), "a@example.org\nb@example.org\nc@example.org\nhidden@example.org");
    EXPECT_EQ(mails[0].get("headers").find("Bcc"), std::string::npos);
    // The Bcc address reaches the server only as a recipient, never in the message text.
    EXPECT_EQ(mails[0].get("message.eml").find("hidden@"), std::string::npos);
    EXPECT_NE(mails[0].get("message.eml").find("multipart/alternative"), std::string::npos);
}

// Each case breaks one field of a valid mail and expects refusal with an error. The running server
// must end with no mail, so none of the cases got as far as DATA.
TEST(SmtpTransport, RefusesBadInputBeforeConnecting) {
    testsupport::TempDir dir;
    SmtpTestServer server;
    UseServer use(server);
    struct Case { const char* what; void (*change)(OutgoingMail&); };
    for (const Case& c : std::vector<Case>{
             {"CR/LF in recipient", [](OutgoingMail& m) { m.to = "me@example.org\r\nRCPT TO:<evil@x.org>"; }},
             {"CR/LF in sender", [](OutgoingMail& m) { m.from = "b@example.com\r\nRSET"; }},
             {"no recipient", [](OutgoingMail& m) { m.to = ""; }},
             {"no sender", [](OutgoingMail& m) { m.from = " "; }},
             {"missing attachment", [](OutgoingMail& m) { m.attachments.push_back({"/nonexistent/x.rar", "text/plain"}); }},
             {"bad media type", [](OutgoingMail& m) { m.attachments.push_back({"/etc/hostname", "text/plain\r\nX: y"}); }},
             {"unsupported authentication", [](OutgoingMail& m) { m.authenticate = 2; }},
         }) {
        // A fresh baseline for each case, so exactly one change is tested at a time.
        OutgoingMail m = mailFor("");
        c.change(m);
        std::string error;
        EXPECT_FALSE(SmtpTransport::submit(m, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    EXPECT_TRUE(server.mails().empty());
}

// With the override variable unset, the mail's own server and port are used. They are also
// validated, and only well-formed host and port pairs connect.
TEST(SmtpTransport, ConfiguredServerIsUsedWithoutOverrideAndChecked) {
    SmtpTestServer server;
    EnvVar noOverride("PELMORA_SMTP_SERVER", std::nullopt);
    EnvVar ca("PELMORA_CA_FILE", server.caFile());
    struct Case { std::string host; long port; bool ok; };
    // Two good cases, a plain name and a dotted address, should deliver. A host with '/' or '?', a
    // host with user info before '@', port 0 and port 70000 (outside 1 to 65535) must fail. The
    // count check afterwards expects exactly the 2 good deliveries.
    for (const Case& c : std::vector<Case>{{"localhost", server.port(), true},
                                           {"127.0.0.1", server.port(), true},
                                           {"localhost/x?", server.port(), false},
                                           {"user@localhost", server.port(), false},
                                           {"localhost", 0, false},
                                           {"localhost", 70000, false}}) {
        OutgoingMail m = mailFor("");
        m.server = c.host;
        m.port = c.port;
        std::string error;
        EXPECT_EQ(SmtpTransport::submit(m, error), c.ok) << c.host << ":" << c.port << " " << error;
    }
    EXPECT_EQ(server.mails().size(), 2u);
}

TEST(SmtpTransport, BadOverrideFails) {
    // Override values with no port, an empty port, a non-numeric port, or a '/' in the host must
    // all fail. No server is running here, so any success would be wrong.
    for (const char* value : {"localhost", "localhost:", "localhost:abc", "evil/x:25"}) {
        EnvVar server("PELMORA_SMTP_SERVER", std::string(value));
        std::string error;
        EXPECT_FALSE(SmtpTransport::submit(mailFor(""), error)) << value;
    }
}

// With useSsl off, the client talks in clear to a server that expects a TLS handshake. ShortLimits
// keeps the resulting wait to seconds.
TEST(SmtpTransport, WithoutImplicitTlsTheLoginStillNeedsTls) {
    // The test server speaks TLS at once; a client that will not send in
    // clear and finds no STARTTLS must give up rather than log in.
    SmtpTestServer server;
    UseServer use(server);
    OutgoingMail m = mailFor("");
    m.useSsl = false;
    std::string error;
    ShortLimits shortLimits;
    EXPECT_FALSE(SmtpTransport::submit(m, error));
    EXPECT_TRUE(server.mails().empty());
}

// One failure scenario: the name is used as the test's suffix, mode is passed to the server, and
// the other fields alter trust, password or certificate host.
struct FailureCase {
    const char* name;
    const char* mode;
    bool wrongPassword = false;
    bool trustServer = true;
    const char* certHost = "localhost";
};

class SmtpTransportFailure : public ::testing::TestWithParam<FailureCase> {};

// Every scenario must fail with a message that contains neither the password used nor the word
// "secret". That second check also catches partial echoes of the wrong password.
TEST_P(SmtpTransportFailure, GivesFalseAndNeverShowsThePassword) {
    const FailureCase& c = GetParam();
    testsupport::TempDir dir;
    // Gives each failing mode a non-trivial attachment to transfer.
    testsupport::writeFile(dir / "a.rar", binaryBytes(200000));
    SmtpTestServer server(c.mode, "", c.certHost);
    testsupport::TempDir otherCa;
    std::string caFile = server.caFile();
    // A second server whose authority lives in otherCa makes a different CA file. otherCa is
    // declared outside this block, so the file outlives that server. Trusting it instead of the
    // real server's authority makes certificate checking fail.
    if (!c.trustServer) {
        SmtpTestServer other("normal", otherCa.str());
        caFile = other.caFile();
    }
    EnvVar endpoint("PELMORA_SMTP_SERVER", server.endpoint());
    EnvVar ca("PELMORA_CA_FILE", caFile);
    ShortLimits shortLimits;
    OutgoingMail m = mailFor(dir / "a.rar");
    if (c.wrongPassword) m.password = "wrong secret";
    std::string error;
    EXPECT_FALSE(SmtpTransport::submit(m, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find(m.password), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
}

// Each mode of the server script is one way the exchange can break. The last two cases keep the
// right password but break trust, either through a foreign authority or a certificate issued for
// another host name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpTransportFailure,
    ::testing::Values(FailureCase{"WrongPassword", "normal", true},
                      FailureCase{"RecipientRefused", "rcpt550"},
                      FailureCase{"CloseDuringData", "close-data"},
                      FailureCase{"Reply451", "data451"},
                      FailureCase{"Reply554", "data554"},
                      FailureCase{"SilentServer", "silent"},
                      FailureCase{"DropAfterFinalDot", "drop-after-dot"},
                      FailureCase{"UntrustedAuthority", "normal", false, false},
                      FailureCase{"WrongHostName", "normal", false, true, "other.example"}),
    [](const auto& info) { return std::string(info.param.name); });

// closedPort gives a loopback port that nothing listens on, so connecting fails at once rather
// than timing out.
TEST(SmtpTransport, NoServerListening) {
    EnvVar endpoint("PELMORA_SMTP_SERVER", "127.0.0.1:" + std::to_string(testsupport::closedPort()));
    std::string error;
    EXPECT_FALSE(SmtpTransport::submit(mailFor(""), error));
    EXPECT_FALSE(error.empty());
}

// The authority file is added on top of the system bundle. The text only looks like a certificate,
// so extraTrust is shown to join file contents without parsing them.
TEST(SmtpTransport, ExtraAuthorityIsAddedToTheSystemOnes) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "ca.pem", "-----BEGIN CERTIFICATE-----\nTEST\n-----END CERTIFICATE-----\n");
    std::string bundle, error;
    {
        // With no authority file configured, extraTrust succeeds and leaves the bundle empty.
        EnvVar none("PELMORA_CA_FILE", std::nullopt);
        ASSERT_TRUE(SmtpTransport::extraTrust(bundle, error));
        EXPECT_TRUE(bundle.empty());
    }
    {
        EnvVar ca("PELMORA_CA_FILE", dir / "ca.pem");
        ASSERT_TRUE(SmtpTransport::extraTrust(bundle, error));
        std::string system = testsupport::readFile("/etc/ssl/certs/ca-certificates.crt");
        // The system bundle at this path must form the start of the result, and the extra file
        // follows it.
        EXPECT_EQ(bundle.rfind(system, 0), 0u) << "system authorities must stay trusted";
        EXPECT_NE(bundle.find("TEST\n-----END CERTIFICATE-----\n"), std::string::npos);
    }
    {
        // A configured but missing file is an error for extraTrust, and submit fails too instead
        // of sending without it.
        EnvVar missing("PELMORA_CA_FILE", dir / "missing.pem");
        EXPECT_FALSE(SmtpTransport::extraTrust(bundle, error));
        EXPECT_FALSE(SmtpTransport::submit(mailFor(""), error));
    }
}

// One all-ASCII subject and one with umlauts, an emoji and a trailing blank, both long enough that
// they must be folded or encoded.
TEST(SmtpTransport, LongSubjectsArriveWholeWhateverTheirCharacters) {
    SmtpTestServer server;
    UseServer use(server);
    std::string ascii(950, 'a');  // past the point where plain text is kept
    std::string mixed;
    for (int i = 0; i < 120; ++i) mixed += "Grüße 📦 ";
    for (const std::string& subject : {ascii, mixed}) {
        OutgoingMail m = mailFor("");
        m.subject = subject;
        std::string error;
        ASSERT_TRUE(SmtpTransport::submit(m, error)) << error;
    }
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].get("subject"), ascii);
    EXPECT_TRUE(mails[1].get("subject") == mixed) << "every character, the trailing blank included";
    for (const auto& m : mails) {
        std::string eml = m.get("message.eml");
        std::size_t start = 0, longest = 0;
        // Measures every CRLF-terminated line of the raw message against the 998-character line
        // limit of the mail format.
        for (auto end = eml.find("\r\n"); end != std::string::npos; start = end + 2, end = eml.find("\r\n", start))
            longest = std::max(longest, end - start);
        EXPECT_LE(longest, 998u);
    }
}

// Covers long subjects, a non-ASCII display name and long attachment names, then checks the raw
// message line by line.
TEST(SmtpTransport, HeadersKeepToTheLineLimitAndStillDecode) {
    // The lines of the header fields written here, as they travel, are at most
    // 76 characters; Python's mail parser still gives back every text whole.
    testsupport::TempDir dir;
    std::string subject = "Sicherung Übersee-Fotos und Berichte 📦 ";
    for (int i = 0; i < 6; ++i) subject += "Grüße aus dem Archiv " + std::to_string(i) + " ";
    const std::string wideName = "Fotos Übersee und Grüße aus dem langen Sommer des Jahres 2026-001.rar";
    const std::string asciiName = "Annual reports and scans of the accounting department 2026-002.rar";
    testsupport::writeFile(dir / wideName, "first");
    testsupport::writeFile(dir / asciiName, "second");
    SmtpTestServer server;
    UseServer use(server);
    OutgoingMail m = mailFor(dir / wideName);
    m.attachments.push_back({dir / asciiName, "text/plain"});
    m.subject = subject;
    m.from = "\"Zoë Ünderwood-Ångström, Archivarin des Hauses\" <backup@example.com>";
    m.htmlBody = "<p>" + std::string(200, 'h') + "</p>";
    std::string error;
    ASSERT_TRUE(SmtpTransport::submit(m, error)) << error;
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    const auto& got = mails[0];
    ASSERT_FALSE(got.has("parse_error")) << got.get("parse_error");
    EXPECT_TRUE(got.get("subject") == subject) << got.get("subject");
    EXPECT_EQ(got.get("from"), "\"Zoë Ünderwood-Ångström, Archivarin des Hauses\" <backup@example.com>");
    EXPECT_EQ(got.get("0.name"), wideName);
    EXPECT_EQ(got.get("0.data"), "first");
    EXPECT_EQ(got.get("1.name"), asciiName);
    EXPECT_EQ(got.get("1.data"), "second");

    const std::string eml = got.get("message.eml");
    bool inField = false;
    int checked = 0;
    std::size_t start = 0;
    for (auto end = eml.find("\r\n"); end != std::string::npos; start = end + 2, end = eml.find("\r\n", start)) {
        const std::string line = eml.substr(start, end - start);
        // A line starting with a space or tab continues the previous header field, so it belongs
        // to the same field as the line before it.
        const bool continues = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!continues) {
            inField = false;
            for (const char* name : {"Subject:", "From:", "To:", "Content-Disposition:"})
                if (line.rfind(name, 0) == 0) inField = true;
        }
        if (inField) {
            EXPECT_LE(line.size(), 76u) << line;
            ++checked;
        }
    }
    // More than 8 checked lines shows that the four fields really were spread over continuation
    // lines, so the 76-character check had something to test.
    EXPECT_GT(checked, 8) << eml.substr(0, 3000);
    // Every line of the message, the multipart headers with their
    // boundaries included, keeps to the limit too.
    start = 0;
    // Stricter than the loop above: base64 lines, boundaries and body lines must all be 76
    // characters or fewer.
    for (auto end = eml.find("\r\n"); end != std::string::npos; start = end + 2, end = eml.find("\r\n", start))
        EXPECT_LE(end - start, 76u) << eml.substr(start, end - start);
    // With an HTML body and two attachments present, the decoder still picks out the plain text
    // part.
    EXPECT_EQ(got.get("body"), "/home/u/20261214/Docs.rar\r\nline two\r\n.line three") << "the text part is still found";
}

// The server reads the whole message and then never answers.
TEST(SmtpTransport, ServerSilentAfterTheFinalDotIsLeftWithinTheStallLimit) {
    // The wait for the reply to the final dot and the wait for the answer to
    // QUIT together stay within the one stall limit.
    SmtpTestServer server("silent-after-dot");
    UseServer use(server);
    SmtpTransport::Limits saved = SmtpTransport::limits;
    SmtpTransport::limits.stallSeconds = 5;
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "a.rar", binaryBytes(100000));
    std::string error;
    // Starts at None, so Timeout can only come from submit.
    SmtpTransport::Failure why = SmtpTransport::Failure::None;
    const auto start = std::chrono::steady_clock::now();
    const bool sent = SmtpTransport::submit(mailFor(dir / "a.rar"), error, &why);
    const auto took = std::chrono::steady_clock::now() - start;
    // Restored right after the call, before any check runs.
    SmtpTransport::limits = saved;
    EXPECT_FALSE(sent);
    EXPECT_EQ(why, SmtpTransport::Failure::Timeout) << error;
    EXPECT_STREQ(SmtpTransport::describe(why), "no answer from the server");
    EXPECT_NE(error.find("no answer from the server"), std::string::npos) << error;
    // With a 5-second limit, a full second wait for QUIT would bring the total to about 10
    // seconds. The 9-second bound therefore shows that both waits share one limit, and the
    // 5-second floor shows the limit was actually waited out.
    EXPECT_LT(took, std::chrono::seconds(9)) << "twice the limit is what a second wait for QUIT takes";
    EXPECT_GE(took, std::chrono::seconds(5));
    EXPECT_TRUE(server.mails().empty());
}

TEST(SmtpTransport, LoginThatTheServerDoesNotOfferFailsTheSend) {
    SmtpTestServer server("no-auth");
    UseServer use(server);
    std::string error;
    SmtpTransport::Failure why = SmtpTransport::Failure::None;
    EXPECT_FALSE(SmtpTransport::submit(mailFor(""), error, &why));
    EXPECT_EQ(why, SmtpTransport::Failure::Login);
    EXPECT_NE(error.find("login not offered by the server"), std::string::npos) << error;
    EXPECT_TRUE(server.mails().empty());
    // Without a login asked for, the same server takes the mail.
    OutgoingMail anonymous = mailFor("");
    // authenticate = 0 asks for no login. The same server that refused above then accepts the
    // mail, so the earlier refusal was caused by the missing AUTH offer.
    anonymous.authenticate = 0;
    EXPECT_TRUE(SmtpTransport::submit(anonymous, error)) << error;
    EXPECT_EQ(server.mails().size(), 1u);
}

TEST(SmtpTransport, ServerWithoutTlsNeverSeesTheLogin) {
    // A server that speaks in clear and offers AUTH there: with implicit TLS
    // or with STARTTLS asked for, no command, and so no login, reaches it.
    testsupport::TempDir dir;
    const std::string log = dir / "received.log";
    // --plain makes the server speak in clear, and --log records the commands it receives.
    SmtpTestServer server("normal", "", "localhost", {"--plain", "--log", log});
    UseServer use(server);
    ShortLimits shortLimits;
    // The implicit-TLS attempt fails at the handshake. The STARTTLS attempt sends EHLO, finds no
    // STARTTLS offered, and stops.
    for (bool implicitTls : {true, false}) {
        OutgoingMail m = mailFor("");
        m.useSsl = implicitTls;
        std::string error;
        SmtpTransport::Failure why = SmtpTransport::Failure::None;
        EXPECT_FALSE(SmtpTransport::submit(m, error, &why)) << implicitTls;
        EXPECT_NE(why, SmtpTransport::Failure::None);
    }
    // The log may never be created if nothing arrives, so it reads as empty.
    const std::string received = std::filesystem::exists(log) ? testsupport::readFile(log) : "";
    EXPECT_NE(received.find("EHLO"), std::string::npos) << "the STARTTLS case did reach the server: " << received;
    EXPECT_EQ(received.find("AUTH"), std::string::npos) << received;
    EXPECT_EQ(received.find("MAIL FROM"), std::string::npos) << received;
    EXPECT_EQ(received.find(SmtpTestServer::password), std::string::npos) << received;
    EXPECT_TRUE(server.mails().empty());
}

// In this mode the server's refusal contains the password. The 535 code must still appear in the
// error, while the password itself must be removed.
TEST(SmtpTransport, RefusalThatRepeatsThePasswordIsNotPassedOn) {
    SmtpTestServer server("echo-password");
    UseServer use(server);
    std::string error;
    SmtpTransport::Failure why = SmtpTransport::Failure::None;
    EXPECT_FALSE(SmtpTransport::submit(mailFor(""), error, &why));
    EXPECT_EQ(why, SmtpTransport::Failure::Login);
    EXPECT_NE(error.find("535"), std::string::npos) << "the server's refusal is kept: " << error;
    EXPECT_EQ(error.find(SmtpTestServer::password), std::string::npos) << error;
    EXPECT_TRUE(server.mails().empty());
}

TEST(SmtpTransport, StopRequestEndsASendInProgress) {
    // The server has the whole message and holds its answer; a stop asked
    // from another thread (as a signal handler would) ends the wait long
    // before the stall limit. (Whether a server keeps a mail whose final dot
    // it had is its own affair: the archive stays unsent and goes again.)
    testsupport::TempDir dir;
    // The server creates hold + ".holding" once it has the message and is holding back its answer.
    const std::string hold = dir / "answer";
    SmtpTestServer server("normal", "", "localhost", {"--hold-file", hold});
    UseServer use(server);
    SmtpTransport::Limits saved = SmtpTransport::limits;
    SmtpTransport::limits.stallSeconds = 30;
    testsupport::writeFile(dir / "a.rar", binaryBytes(50000));
    std::string error;
    SmtpTransport::Failure why = SmtpTransport::Failure::None;
    // Starts true, so the false that is checked must have been written by submit.
    bool sent = true;
    std::thread sender([&] { sent = SmtpTransport::submit(mailFor(dir / "a.rar"), error, &why); });
    // Waits up to 60 seconds for the message to arrive, checking every 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(hold + ".holding") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(hold + ".holding")) << "the message never arrived";
    const auto asked = std::chrono::steady_clock::now();
    // The stop flag is a shared static, set here from another thread. It is cleared again after
    // the join so that later tests are not stopped.
    SmtpTransport::stopRequested = true;
    sender.join();
    const auto took = std::chrono::steady_clock::now() - asked;
    SmtpTransport::stopRequested = false;
    SmtpTransport::limits = saved;
    EXPECT_FALSE(sent);
    EXPECT_EQ(why, SmtpTransport::Failure::Stopped) << error;
    EXPECT_NE(error.find("stopped"), std::string::npos) << error;
    // Well under the 30-second stall limit, so the wait ended because of the stop request and not
    // the timeout.
    EXPECT_LT(took, std::chrono::seconds(10));
}
