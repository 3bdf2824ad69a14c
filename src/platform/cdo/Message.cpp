#include "platform/cdo/Message.h"

#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/cdo/Bstr.h"
#include "platform/cdo/Cdo.h"
#include "platform/cdo/Configuration.h"
#include "platform/cdo/MailHeaders.h"
#include "platform/cdo/SmtpTransport.h"

namespace platform::cdo {

namespace w = winapi;

namespace {

// The attachment as seen from the message: its media type can be changed.
class BodyPartObject final : public ComObject<IBodyPart> {
public:
    explicit BodyPartObject(std::shared_ptr<MessageObject::Attachment> part) : part_(std::move(part)) {}

    HRESULT get_ContentMediaType(BSTR* type) override { return Bstr::fromUtf8(part_->mediaType, type); }
    HRESULT put_ContentMediaType(BSTR type) override {
        std::string text;
        if (!Bstr::toUtf8(type, text) || !MailHeaders::isMediaType(text)) return w::E_INVALIDARG;
        part_->mediaType = text;
        return w::S_OK;
    }
    HRESULT get_FileName(BSTR* name) override { return Bstr::fromUtf8(MailHeaders::attachmentName(part_->path), name); }

private:
    std::shared_ptr<MessageObject::Attachment> part_;
};

// A local file path, or a file: URL naming one (its escapes carry bytes that
// are not text, such as a Latin-1 name's).
bool localPath(const std::string& url, std::string& path) {
    static const std::string scheme = "file://";
    if (url.rfind(scheme, 0) != 0) {
        path = url;
        return !path.empty() && path.find("://") == std::string::npos;
    }
    path.clear();
    for (std::size_t i = scheme.size(); i < url.size(); ++i) {
        if (url[i] != '%') {
            path += url[i];
            continue;
        }
        auto digit = [&](std::size_t at) {
            const char c = at < url.size() ? url[at] : '\0';
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int high = digit(i + 1), low = digit(i + 2);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return !path.empty();
}

// Send's code for each kind of failure (the first of its kind), so that the
// kind can be told from the code; AddAttachment's refusal is told as well.
struct FailureCode {
    SmtpTransport::Failure why;
    HRESULT code;
};
constexpr FailureCode failureCodes[] = {
    {SmtpTransport::Failure::Input, w::E_INVALIDARG},
    {SmtpTransport::Failure::Attachment, STG_E_READFAULT},
    {SmtpTransport::Failure::Attachment, w::STG_E_FILENOTFOUND},
    {SmtpTransport::Failure::Connect, CDO_E_FAILED_TO_CONNECT},
    {SmtpTransport::Failure::Certificate, CERT_E_UNTRUSTEDROOT},
    {SmtpTransport::Failure::Login, CDO_E_LOGON_FAILURE},
    {SmtpTransport::Failure::Transfer, CDO_E_SMTP_SEND_FAILED},
    {SmtpTransport::Failure::Timeout, WSAETIMEDOUT_RESULT},
    {SmtpTransport::Failure::Stopped, w::E_ABORT},
};

HRESULT sendFailure(SmtpTransport::Failure why) {
    for (const FailureCode& f : failureCodes)
        if (f.why == why) return f.code;
    return CDO_E_SMTP_SEND_FAILED;
}

}  // namespace

const char* describeSendFailure(HRESULT result) {
    for (const FailureCode& f : failureCodes)
        if (f.code == result) return SmtpTransport::describe(f.why);
    return SmtpTransport::describe(SmtpTransport::Failure::Transfer);
}

MessageObject::MessageObject() {
    // A message starts with a configuration of its own, as CDO's does.
    void* config = nullptr;
    if (ConfigurationObject::create(IConfiguration::iid, &config) == w::S_OK)
        configuration_ = static_cast<IConfiguration*>(config);
}

MessageObject::~MessageObject() {
    if (configuration_) configuration_->Release();
}

HRESULT MessageObject::get(const std::string& field, BSTR* out) { return Bstr::fromUtf8(field, out); }

HRESULT MessageObject::put(std::string& field, BSTR value) {
    std::string text;
    if (!Bstr::toUtf8(value, text)) return w::E_INVALIDARG;
    field = std::move(text);
    return w::S_OK;
}

HRESULT MessageObject::get_Configuration(IConfiguration** configuration) {
    if (!configuration) return w::E_POINTER;
    *configuration = configuration_;
    if (configuration_) configuration_->AddRef();
    return w::S_OK;
}

HRESULT MessageObject::putref_Configuration(IConfiguration* configuration) {
    if (!configuration) return w::E_POINTER;
    configuration->AddRef();
    if (configuration_) configuration_->Release();
    configuration_ = configuration;
    return w::S_OK;
}

HRESULT MessageObject::AddAttachment(BSTR url, BSTR, BSTR, IBodyPart** bodyPart) {
    if (!bodyPart) return w::E_POINTER;
    *bodyPart = nullptr;
    std::string text, path;
    if (!Bstr::toUtf8(url, text) || !localPath(text, path)) return w::E_INVALIDARG;
    // The file must be readable now, as CDO reads it when it is attached.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return w::STG_E_FILENOTFOUND;
    struct stat st{};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) return w::STG_E_FILENOTFOUND;
    auto part = std::make_shared<Attachment>();
    part->path = path;
    HRESULT hr = ComObject<IBodyPart>::create<BodyPartObject>(IBodyPart::iid, reinterpret_cast<void**>(bodyPart), part);
    if (hr == w::S_OK) attachments_.push_back(part);
    return hr;
}

HRESULT MessageObject::Send() {
    auto* config = dynamic_cast<ConfigurationObject*>(configuration_);
    if (!config) return CDO_E_INVALID_SENDOPTION;
    OutgoingMail mail;
    if (HRESULT hr = config->smtpSettings(mail); hr != w::S_OK) return hr;
    mail.from = from_;
    mail.sender = sender_;
    mail.to = to_;
    mail.cc = cc_;
    mail.bcc = bcc_;
    mail.subject = subject_;
    mail.keywords = keywords_;
    mail.textBody = textBody_;
    mail.htmlBody = htmlBody_;
    for (const auto& a : attachments_) mail.attachments.push_back({a->path, a->mediaType});
    std::string error;
    SmtpTransport::Failure why = SmtpTransport::Failure::None;
    if (SmtpTransport::submit(mail, error, &why)) return w::S_OK;
    // The caller only learns that the mail failed; why goes to the session's
    // log as one line (the transport never puts the password in it).
    std::string line = std::string("Mail not sent: ") + SmtpTransport::describe(why) + " (" + error + ")";
    for (char& ch : line)
        if (ch == '\n' || ch == '\r') ch = ' ';
    std::cerr << line << std::endl;
    return sendFailure(why);
}

HRESULT MessageObject::create(w::REFIID riid, void** ppv) {
    return ComObject<IMessage>::create<MessageObject>(riid, ppv);
}

}  // namespace platform::cdo
