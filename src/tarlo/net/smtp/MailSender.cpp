/*
 * Composes one mail through CDO COM objects and submits it. The constructor creates the Message
 * and Configuration objects and takes the Configuration's Fields collection. If a step fails, it
 * releases what it already holds before raising; the destructor releases all three. Message
 * setters pass text as BSTRs, SMTP settings go into Fields as VARIANTs, and each attachment
 * becomes a body part that is released at once. send() commits the fields, attaches the
 * configuration and sends. Each COM call's code lands in `result`, which failure() later
 * describes.
 */
#include "tarlo/net/smtp/MailSender.h"

#include "platform/cdo/SmtpTransport.h"
#include "tarlo/core/Exception.h"
#include "tarlo/sys/win32/com/Core.h"
#include "tarlo/text/convert/Utf.h"

namespace tarlo::net::smtp {

namespace w = platform::winapi;
namespace Cdosys = sys::win32::tlb::Cdosys;
using sys::win32::com::Core::toBSTR;
using sys::win32::com::Core::tryRelease;
using sys::win32::com::Core::variantClear;

namespace {

// Clears a VARIANT however the setter leaves.
struct ClearOnExit {
    // Bound by reference, so the caller's variable itself is cleared when the guard leaves scope,
    // on early returns too.
    w::VARIANT& v;
    ~ClearOnExit() { variantClear(&v); }
};

w::VARIANT bstrVariant(const std::string& text) {
    w::VARIANT v;
    w::VariantInit(&v);
    // The BSTR becomes the VARIANT's to own; the ClearOnExit guards in putField free it.
    v.bstrVal = toBSTR(text);
    v.vt = w::VT_BSTR;
    return v;
}

w::VARIANT longVariant(std::int32_t n) {
    w::VARIANT v;
    w::VariantInit(&v);
    v.vt = w::VT_I4;
    v.lVal = n;
    return v;
}

// CDO takes the attachment as a URL. A path that is not UTF-8 (a name from an
// old disk) cannot pass as text, so it goes as a file: URL whose escapes keep
// its bytes.
std::string attachmentUrl(const std::string& path) {
    // A path the conversion leaves unchanged is taken as valid UTF-8 and passed through as is.
    if (text::convert::Utf::toValidString(path) == path) return path;
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        // Letters, digits and '/', '-', '.', '_', '~' stay; every other byte becomes '%' and two
        // hex digits, e.g. 0xE9 gives c >> 4 = 14 ('E') and c & 15 = 9, so "%E9".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

}  // namespace

MailSender::MailSender() {
    namespace Core = sys::win32::com::Core;
    // Created in order; a later failure releases the earlier objects itself, because the
    // destructor does not run when a constructor throws.
    message = Core::coCreate<IMessage>(Cdosys::CLSID_Message, w::CLSCTX_INPROC_SERVER);
    if (!message) error("IMessage");
    configuration = Core::coCreate<IConfiguration>(Cdosys::CLSID_Configuration, w::CLSCTX_INPROC_SERVER);
    if (!configuration) {
        releaseAll();
        error("IConfiguration");
    }
    result = configuration->get_Fields(&fields);
    if (result != w::S_OK || !fields) {
        releaseAll();
        error("Fileds");
    }
    setSendUsingPort();
}

MailSender::~MailSender() { releaseAll(); }

void MailSender::releaseAll() {
    // Each pointer is reset after release, so a second call finds nothing to release.
    if (fields) tryRelease(fields);
    fields = nullptr;
    if (configuration) tryRelease(configuration);
    configuration = nullptr;
    if (message) tryRelease(message);
    message = nullptr;
}

void MailSender::error(const std::string& text) { throw core::MailException(text); }

bool MailSender::putText(w::HRESULT (IMessage::*put)(w::BSTR), const std::string& text) {
    w::BSTR b = toBSTR(text);
    // The code is kept in `result` for failure(); the BSTR is freed whatever the call returned.
    result = (message->*put)(b);
    w::SysFreeString(b);
    return result == w::S_OK;
}

bool MailSender::setTo(const std::string& to) { return putText(&IMessage::put_To, to); }
bool MailSender::setFrom(const std::string& from) { return putText(&IMessage::put_From, from); }
bool MailSender::setSender(const std::string& sender) { return putText(&IMessage::put_Sender, sender); }
bool MailSender::setSubject(const std::string& subject) { return putText(&IMessage::put_Subject, subject); }
bool MailSender::setTextBody(const std::string& body) { return putText(&IMessage::put_TextBody, body); }
bool MailSender::setHtmlBody(const std::string& body) { return putText(&IMessage::put_HTMLBody, body); }
bool MailSender::setKeywords(const std::string& keywords) { return putText(&IMessage::put_Keywords, keywords); }
bool MailSender::setCc(const std::string& cc) { return putText(&IMessage::put_CC, cc); }
bool MailSender::setBcc(const std::string& bcc) { return putText(&IMessage::put_BCC, bcc); }

std::string MailSender::getMimeType(const std::string& path) {
    auto cut = path.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string extension;
    // Scans back for a dot not at index 0 and not after another dot: "report.DOC" gives "DOC",
    // ".htm" gives none, and "a..htm" gives ".htm".
    for (std::size_t i = name.size(); i-- > 1;) {
        if (name[i] == '.' && name[i - 1] != '.') {
            extension = name.substr(i + 1);
            break;
        }
    }
    // Only ASCII capitals are lowered, so "DOC" matches "doc"; any other extension, or none, gives
    // text/plain.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == "doc") return "application/msword";
    if (extension == "htm" || extension == "html") return "text/html";
    return "text/plain";
}

bool MailSender::addAttachment(const std::string& path) {
    w::BSTR url = toBSTR(attachmentUrl(path));
    // bodyPart is the out slot; it is null again on every return, so the member never holds a part
    // between calls.
    result = message->AddAttachment(url, nullptr, nullptr, &bodyPart);
    w::SysFreeString(url);
    if (result != w::S_OK || !bodyPart) {
        // A part handed out with a failure code is not ours to keep.
        if (bodyPart) tryRelease(bodyPart);
        bodyPart = nullptr;
        return false;
    }
    // The media type is chosen from the original path, not from the file: URL.
    w::BSTR type = toBSTR(getMimeType(path));
    result = bodyPart->put_ContentMediaType(type);
    w::SysFreeString(type);
    tryRelease(bodyPart);
    bodyPart = nullptr;
    return result == w::S_OK;
}

bool MailSender::addAttachments(const std::string& paths) {
    bool last = false;
    std::size_t start = 0;
    // `<=` reads the piece after the final ';'. Pieces are not trimmed; blank ones are skipped.
    // The result is that of the last piece tried, or false if none was: "a.txt;;b.doc" tries both
    // and reports b.doc's.
    while (start <= paths.size()) {
        auto end = paths.find(';', start);
        if (end == std::string::npos) end = paths.size();
        std::string item = paths.substr(start, end - start);
        if (item.find_first_not_of(" \t\r\n\f\v") != std::string::npos) last = addAttachment(item);
        start = end + 1;
    }
    return last;
}

bool MailSender::putField(const char* name, w::VARIANT value) {
    ClearOnExit clearValue{value};
    w::VARIANT key = bstrVariant(name);
    ClearOnExit clearKey{key};
    // The key VARIANT holds a BSTR of the field name; the guards clear it and `value` on either
    // return.
    result = fields->get_Item(key, &field);
    if (result != w::S_OK || !field) {
        if (field) tryRelease(field);
        field = nullptr;
        return false;
    }
    result = field->put_Value(value);
    tryRelease(field);
    field = nullptr;
    return result == w::S_OK;
}

bool MailSender::setSendUsingPort() {
    return putField(Cdosys::cdoSendUsingMethod, longVariant(static_cast<std::int32_t>(Cdosys::cdoSendUsingPort)));
}
bool MailSender::setSmtpServer(const std::string& server) {
    return putField(Cdosys::cdoSMTPServer, bstrVariant(server));
}
bool MailSender::setSmtpServerPort(std::int32_t port) {
    return putField(Cdosys::cdoSMTPServerPort, longVariant(port));
}
bool MailSender::setSmtpAuthenticate(std::int32_t mode) {
    return putField(Cdosys::cdoSMTPAuthenticate, longVariant(mode));
}
bool MailSender::setSmtpUseSsl(bool useSsl) {
    w::VARIANT v;
    w::VariantInit(&v);
    v.vt = w::VT_BOOL;
    v.boolVal = useSsl ? w::VARIANT_TRUE : w::VARIANT_FALSE;
    return putField(Cdosys::cdoSMTPUseSSL, v);
}
bool MailSender::setSendUserName(const std::string& userName) {
    return putField(Cdosys::cdoSendUserName, bstrVariant(userName));
}
bool MailSender::setSendPassword(const std::string& password) {
    return putField(Cdosys::cdoSendPassword, bstrVariant(password));
}

std::string MailSender::failure() const { return platform::cdo::describeSendFailure(result); }

void MailSender::stopSending() { platform::cdo::SmtpTransport::stopRequested = true; }

bool MailSender::send() {
    // Fields are committed before the configuration is attached and the message sent; Send's code
    // alone decides the result and stays for failure().
    result = fields->Update();
    result = message->putref_Configuration(configuration);
    result = message->Send();
    return result == w::S_OK;
}

}  // namespace tarlo::net::smtp
