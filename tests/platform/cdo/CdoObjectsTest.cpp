/*
 * Tests the cdo module's COM-style Message, Configuration, Fields, Field and BodyPart objects
 * through their interfaces, as a caller would use them. Objects are created by class id, and
 * configuration fields are addressed as the namespace plus a short name. Fields are committed with
 * Update, and Send goes to a local SMTP test server over TLS. B, take and Ref manage BSTR and
 * reference-count ownership, and the fixture initialises COM for each test. The tests cover
 * interface lookup, field lookup, text round-trips and UTF-16 checks, attachments from local file
 * URLs, which field values Send uses, and the one-line failure log.
 */
#include "platform/cdo/Cdo.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/cdo/SmtpTestServer.h"
#include "platform/winapi/Unicode.h"

using namespace platform::cdo;
namespace w = platform::winapi;

namespace {

// A BSTR for one call, freed afterwards.
struct B {
    // Converts to UTF-16 and allocates; the implicit conversion lets a temporary B be passed
    // wherever a BSTR is expected, and it is freed at the end of the full expression.
    explicit B(const std::string& s) {
        auto u = w::Unicode::utf8ToUtf16(s);
        b = w::SysAllocStringLen(u.data(), static_cast<w::UINT>(u.size()));
    }
    explicit B(const std::u16string& u) : b(w::SysAllocStringLen(u.data(), static_cast<w::UINT>(u.size()))) {}
    ~B() { w::SysFreeString(b); }
    operator w::BSTR() const { return b; }
    w::BSTR b;
};

std::string take(w::BSTR b) {
    // A null BSTR reads as empty text; the string is freed after conversion, so take owns its
    // argument.
    std::string s = w::Unicode::utf16ToUtf8(std::u16string_view(b ? b : u"", w::SysStringLen(b)));
    w::SysFreeString(b);
    return s;
}

template <class I>
struct Ref {
    // Holds one reference and releases it on destruction; a move hands it over and leaves the
    // source null; out() gives the slot for an out-parameter.
    I* p = nullptr;
    Ref() = default;
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    ~Ref() { if (p) p->Release(); }
    I* operator->() const { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

struct CdoObjects : ::testing::Test {
    // Ref locals in the test bodies are destroyed before this destructor runs, so every Release
    // happens while COM is still initialised.
    CdoObjects() { w::CoInitialize(nullptr); }
    ~CdoObjects() override { w::CoUninitialize(); }

    Ref<IMessage> message() {
        Ref<IMessage> m;
        // This uses EXPECT, not ASSERT, so on failure the Ref comes back empty; tests that need
        // the object ASSERT on m.p.
        EXPECT_EQ(w::CoCreateInstance(CLSID_Message, nullptr, w::CLSCTX_INPROC_SERVER, IMessage::iid, m.out()), w::S_OK);
        return m;
    }
    static w::HRESULT setField(Fields* fields, const std::string& last, w::VARIANT value) {
        w::VARIANT key;
        w::VariantInit(&key);
        key.vt = w::VT_BSTR;
        // `name` lives until the function returns, so key.bstrVal stays valid for get_Item; `key`
        // is not cleared, because B frees the string.
        B name(configurationNamespace + last);
        key.bstrVal = name;
        Ref<Field> f;
        w::HRESULT hr = fields->get_Item(key, reinterpret_cast<Field**>(f.out()));
        if (hr != w::S_OK) return hr;
        hr = f->put_Value(value);
        // Cleared after put_Value, which frees a BSTR made by text().
        w::VariantClear(&value);
        return hr;
    }
    static w::VARIANT i4(long n) { w::VARIANT v; w::VariantInit(&v); v.vt = w::VT_I4; v.lVal = n; return v; }
    static w::VARIANT text(const std::string& s) {
        w::VARIANT v;
        w::VariantInit(&v);
        auto u = w::Unicode::utf8ToUtf16(s);
        v.vt = w::VT_BSTR;
        v.bstrVal = w::SysAllocStringLen(u.data(), static_cast<w::UINT>(u.size()));
        return v;
    }
    // A message ready to go to the local server; `update` stores the fields.
    Ref<Fields> configure(IMessage* m, int port, bool update) {
        Ref<IConfiguration> c;
        EXPECT_EQ(m->get_Configuration(reinterpret_cast<IConfiguration**>(c.out())), w::S_OK);
        Ref<Fields> f;
        EXPECT_EQ(c->get_Fields(reinterpret_cast<Fields**>(f.out())), w::S_OK);
        EXPECT_EQ(setField(f.p, "sendusing", i4(cdoSendUsingPort)), w::S_OK);
        EXPECT_EQ(setField(f.p, "smtpserver", text("localhost")), w::S_OK);
        EXPECT_EQ(setField(f.p, "smtpserverport", i4(port)), w::S_OK);
        EXPECT_EQ(setField(f.p, "smtpauthenticate", i4(cdoBasic)), w::S_OK);
        w::VARIANT yes;
        w::VariantInit(&yes);
        yes.vt = w::VT_BOOL;
        // Boolean fields take VARIANT_TRUE.
        yes.boolVal = w::VARIANT_TRUE;
        EXPECT_EQ(setField(f.p, "smtpusessl", yes), w::S_OK);
        EXPECT_EQ(setField(f.p, "sendusername", text(testsupport::SmtpTestServer::user)), w::S_OK);
        EXPECT_EQ(setField(f.p, "sendpassword", text(testsupport::SmtpTestServer::password)), w::S_OK);
        // Skipping Update lets a test show that values written but not stored are ignored.
        if (update) {
            EXPECT_EQ(f->Update(), w::S_OK);
        }
        EXPECT_EQ(m->put_From(B("b@example.com")), w::S_OK);
        EXPECT_EQ(m->put_To(B("me@example.org")), w::S_OK);
        // The Fields reference is returned so tests can change more fields and call Update again.
        return f;
    }
};

}  // namespace

TEST_F(CdoObjects, ClassesAreRegisteredAndAnswerTheirInterfaces) {
    EXPECT_TRUE(classesRegistered);
    Ref<IMessage> m = message();
    ASSERT_TRUE(m.p);
    Ref<w::IDispatch> d;
    EXPECT_EQ(m->QueryInterface(w::IID_IDispatch, d.out()), w::S_OK);
    // Preset to non-null to prove that a failed QueryInterface clears the out-pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(m->QueryInterface(IConfiguration::iid, &none), w::E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    Ref<IConfiguration> c;
    EXPECT_EQ(w::CoCreateInstance(CLSID_Configuration, nullptr, w::CLSCTX_INPROC_SERVER, IConfiguration::iid, c.out()),
              w::S_OK);
    EXPECT_EQ(w::CoCreateInstance(CLSID_Configuration, nullptr, w::CLSCTX_INPROC_SERVER, IMessage::iid, &none),
              w::E_NOINTERFACE);
}

TEST_F(CdoObjects, FieldsAreFoundByNameOrPosition) {
    Ref<IConfiguration> c;
    ASSERT_EQ(w::CoCreateInstance(CLSID_Configuration, nullptr, 1, IConfiguration::iid, c.out()), w::S_OK);
    Ref<Fields> f;
    ASSERT_EQ(c->get_Fields(reinterpret_cast<Fields**>(f.out())), w::S_OK);
    long count = 0;
    EXPECT_EQ(f->get_Count(&count), w::S_OK);
    // Seven fields, the same names that configure sets.
    EXPECT_EQ(count, 7);
    EXPECT_EQ(setField(f.p, "SMTPServer", text("x")), w::S_OK) << "letter case is ignored";
    EXPECT_EQ(setField(f.p, "nosuchfield", text("x")), adErrItemNotFound);
    Ref<Field> second;
    w::VARIANT at = i4(1);
    // Positions are zero-based: index 1 is the second field, smtpserver, and index 7 is one past
    // the end.
    ASSERT_EQ(f->get_Item(at, reinterpret_cast<Field**>(second.out())), w::S_OK);
    w::BSTR name = nullptr;
    EXPECT_EQ(second->get_Name(&name), w::S_OK);
    EXPECT_EQ(take(name), std::string(configurationNamespace) + "smtpserver");
    w::VARIANT v;
    w::VariantInit(&v);
    EXPECT_EQ(second->get_Value(&v), w::S_OK);
    EXPECT_EQ(v.vt, w::VT_BSTR) << "a written value reads back before Update";
    w::VariantClear(&v);
    Field* out = nullptr;
    EXPECT_EQ(f->get_Item(i4(7), &out), adErrItemNotFound);
    w::VARIANT real;
    w::VariantInit(&real);
    real.vt = w::VT_R8;
    // A floating-point index is refused as a type mismatch, and `out` stays null.
    EXPECT_EQ(f->get_Item(real, &out), w::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(out, nullptr);
}

TEST_F(CdoObjects, MessageTextsRoundTripAndBadUtf16IsRefused) {
    Ref<IMessage> m = message();
    EXPECT_EQ(m->put_Subject(B("[backup] Grüße 📦")), w::S_OK);
    w::BSTR out = nullptr;
    EXPECT_EQ(m->get_Subject(&out), w::S_OK);
    EXPECT_EQ(take(out), "[backup] Grüße 📦");
    // A null BSTR is stored as empty text.
    EXPECT_EQ(m->put_TextBody(nullptr), w::S_OK);
    EXPECT_EQ(m->get_TextBody(&out), w::S_OK);
    EXPECT_EQ(take(out), "");
    // An unpaired high surrogate is refused.
    EXPECT_EQ(m->put_To(B(std::u16string(u"a\xD800" u"b"))), w::E_INVALIDARG);
    EXPECT_EQ(m->putref_Configuration(nullptr), w::E_POINTER);
}

TEST_F(CdoObjects, AttachmentsAreLocalFilesWithACheckedMediaType) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "Docs.rar", "x");
    Ref<IMessage> m = message();
    Ref<IBodyPart> part;
    // A file URL is accepted; the media type defaults to octet-stream, and the file name comes
    // from the last path segment.
    ASSERT_EQ(m->AddAttachment(B("file://" + (dir / "Docs.rar")), nullptr, nullptr,
                               reinterpret_cast<IBodyPart**>(part.out())), w::S_OK);
    w::BSTR out = nullptr;
    EXPECT_EQ(part->get_ContentMediaType(&out), w::S_OK);
    EXPECT_EQ(take(out), "application/octet-stream");
    EXPECT_EQ(part->get_FileName(&out), w::S_OK);
    EXPECT_EQ(take(out), "Docs.rar");
    EXPECT_EQ(part->put_ContentMediaType(B("text/plain")), w::S_OK);
    // A CRLF in the media type would start a new header line, so it is refused.
    EXPECT_EQ(part->put_ContentMediaType(B("text/plain\r\nBcc: x@y")), w::E_INVALIDARG);
    IBodyPart* none = nullptr;
    EXPECT_EQ(m->AddAttachment(B("http://example.org/x.rar"), nullptr, nullptr, &none), w::E_INVALIDARG);
    // A path with no scheme is looked up as a file; a missing file and a directory both give
    // file-not-found.
    EXPECT_EQ(m->AddAttachment(B(dir / "gone.rar"), nullptr, nullptr, &none), w::STG_E_FILENOTFOUND);
    EXPECT_EQ(m->AddAttachment(B(dir.str()), nullptr, nullptr, &none), w::STG_E_FILENOTFOUND);
    EXPECT_EQ(none, nullptr);

    // A name that is not UTF-8 (Latin-1) comes escaped in a file: URL, and
    // is named as text with U+FFFD in its place.
    testsupport::writeFile(dir / "R\xE9sum\xE9 %.rar", "y");
    Ref<IBodyPart> latin;
    // Escapes are decoded in either letter case: %E9 is a Latin-1 byte, %20 a blank and %25 a
    // percent sign.
    ASSERT_EQ(m->AddAttachment(B("file://" + dir.str() + "/R%E9sum%e9%20%25.rar"), nullptr, nullptr,
                               reinterpret_cast<IBodyPart**>(latin.out())), w::S_OK);
    EXPECT_EQ(latin->get_FileName(&out), w::S_OK);
    EXPECT_EQ(take(out), "R\xEF\xBF\xBDsum\xEF\xBF\xBD %.rar");
    // Refused: a non-hex digit, a short escape, a lone percent at the end, and an escaped NUL.
    for (const char* bad : {"/x%G1.rar", "/x%2.rar", "/x%", "/x%00.rar"})
        EXPECT_EQ(m->AddAttachment(B("file://" + dir.str() + bad), nullptr, nullptr, &none), w::E_INVALIDARG) << bad;
    EXPECT_EQ(none, nullptr);
}

TEST_F(CdoObjects, SendUsesOnlyStoredFieldsAndSaysWhatFailed) {
    testsupport::SmtpTestServer server;
    // The override variable is unset for this scope; the CA file makes the test server's
    // certificate trusted.
    testsupport::EnvVar noOverride("PELMORA_SMTP_SERVER", std::nullopt);
    testsupport::EnvVar ca("PELMORA_CA_FILE", server.caFile());
    {
        Ref<IMessage> m = message();
        Ref<Fields> f = configure(m.p, server.port(), false);
        // Send reads only stored fields, so before Update it finds no send option.
        EXPECT_EQ(m->Send(), CDO_E_INVALID_SENDOPTION) << "written but never stored";
        EXPECT_EQ(f->Update(), w::S_OK);
        EXPECT_EQ(m->Send(), w::S_OK);
    }
    {
        Ref<IMessage> m = message();
        Ref<Fields> f = configure(m.p, server.port(), true);
        EXPECT_EQ(setField(f.p, "sendusing", i4(cdoSendUsingPickup)), w::S_OK);
        EXPECT_EQ(f->Update(), w::S_OK);
        EXPECT_EQ(m->Send(), CDO_E_INVALID_SENDOPTION) << "no pickup folder here";
        EXPECT_EQ(setField(f.p, "sendusing", i4(cdoSendUsingPort)), w::S_OK);
        // An integer server name gives a type mismatch at Send.
        EXPECT_EQ(setField(f.p, "smtpserver", i4(5)), w::S_OK);
        EXPECT_EQ(f->Update(), w::S_OK);
        EXPECT_EQ(m->Send(), w::DISP_E_TYPEMISMATCH);
        EXPECT_EQ(setField(f.p, "smtpserver", text("localhost")), w::S_OK);
        EXPECT_EQ(setField(f.p, "sendpassword", text("wrong")), w::S_OK);
        EXPECT_EQ(f->Update(), w::S_OK);
        EXPECT_EQ(m->Send(), CDO_E_LOGON_FAILURE);
        EXPECT_EQ(setField(f.p, "smtpserverport", i4(1)), w::S_OK);
        EXPECT_EQ(f->Update(), w::S_OK);
        EXPECT_EQ(m->Send(), CDO_E_FAILED_TO_CONNECT);
    }
    {
        // This server refuses the recipient; it reuses the main server's TLS directory, which is
        // caFile with its file name cut off.
        testsupport::SmtpTestServer refusing("rcpt550", server.caFile().substr(0, server.caFile().rfind('/')));
        Ref<IMessage> m = message();
        Ref<Fields> f = configure(m.p, refusing.port(), true);
        EXPECT_EQ(m->Send(), CDO_E_SMTP_SEND_FAILED);
    }
    // Only the one successful Send reached the main server.
    EXPECT_EQ(server.mails().size(), 1u);
}

// Why a mail failed goes to standard error as one line, the password never.
TEST_F(CdoObjects, AFailedSendTellsWhyOnOneLineOfStandardErrorWithoutThePassword) {
    testsupport::SmtpTestServer server;
    const std::string tls = server.caFile().substr(0, server.caFile().rfind('/'));
    testsupport::SmtpTestServer refusing("rcpt550", tls);
    testsupport::SmtpTestServer echoing("echo-password", tls);
    testsupport::SmtpTestServer noLogin("no-auth", tls);
    testsupport::EnvVar noOverride("PELMORA_SMTP_SERVER", std::nullopt);
    const std::string wrongPassword = "Wr0ng-Secret-Pw";
    struct Case {
        const char* name;
        int port;
        std::string password;
        bool trusted;
        std::vector<std::string> said;
    };
    // Each case lists the phrases the log must contain; the first is what describeSendFailure
    // gives for the returned code.
    const std::vector<Case> cases = {
        {"wrong password", server.port(), wrongPassword, true, {"login refused", "the server said: 535"}},
        {"server down", testsupport::closedPort(), testsupport::SmtpTestServer::password, true, {"no connection"}},
        {"untrusted certificate", server.port(), testsupport::SmtpTestServer::password, false, {"certificate refused"}},
        {"recipient refused", refusing.port(), testsupport::SmtpTestServer::password, true,
         {"message refused", "the server said: 550"}},
        {"password repeated in the refusal", echoing.port(), wrongPassword, true,
         {"login refused", "the server said: 535"}},
        {"no login offered", noLogin.port(), testsupport::SmtpTestServer::password, true,
         {"login refused", "login not offered by the server"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the CA file the server's certificate is not trusted.
        testsupport::EnvVar ca("PELMORA_CA_FILE", c.trusted ? std::optional<std::string>(server.caFile()) : std::nullopt);
        Ref<IMessage> m = message();
        Ref<Fields> f = configure(m.p, c.port, false);
        EXPECT_EQ(setField(f.p, "sendpassword", text(c.password)), w::S_OK);
        EXPECT_EQ(f->Update(), w::S_OK);
        // Only the output of Send is captured.
        testing::internal::CaptureStderr();
        const w::HRESULT sent = m->Send();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(sent, w::S_OK);
        EXPECT_EQ(describeSendFailure(sent), c.said.front()) << "the kind can be told from the code";
        EXPECT_TRUE(log.starts_with("Mail not sent: ")) << log;
        // The only newline is the last character.
        EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line: " << log;
        for (const auto& words : c.said) EXPECT_NE(log.find(words), std::string::npos) << log;
        // The password must not appear, even when the server repeats it back.
        EXPECT_EQ(log.find(c.password), std::string::npos) << log;
    }
    EXPECT_TRUE(server.mails().empty());
    EXPECT_TRUE(noLogin.mails().empty());
}
