#pragma once
// One outgoing mail composed and submitted through CDO: the Message object,
// its Configuration with the SMTP settings in ADO fields, and a body part per
// attachment. Setters and send report through their result (true exactly for
// S_OK, the code kept in `result`); only the constructor raises.
#include <cstdint>
#include <string>

#include "platform/winapi/Com.h"
#include "tarlo/sys/win32/tlb/Cdosys.h"

namespace tarlo::net::smtp {

class MailSender {
public:
    // Raises MailException ("IMessage", "IConfiguration", "Fileds") when the
    // CDO objects cannot be had.
    MailSender();
    virtual ~MailSender();
    MailSender(const MailSender&) = delete;
    MailSender& operator=(const MailSender&) = delete;

    [[noreturn]] virtual void error(const std::string& message);
    virtual bool setTo(const std::string& to);
    virtual bool setFrom(const std::string& from);
    virtual bool setSender(const std::string& sender);
    virtual bool setSubject(const std::string& subject);
    virtual bool setTextBody(const std::string& body);
    virtual bool setHtmlBody(const std::string& body);
    virtual bool setKeywords(const std::string& keywords);
    virtual bool setCc(const std::string& cc);
    virtual bool setBcc(const std::string& bcc);
    virtual std::string getMimeType(const std::string& path);
    virtual bool addAttachment(const std::string& path);
    virtual bool addAttachments(const std::string& paths);  // separated by ";"
    virtual bool setSendUsingPort();
    virtual bool setSmtpServer(const std::string& server);
    virtual bool setSmtpServerPort(std::int32_t port);
    virtual bool setSmtpAuthenticate(std::int32_t mode);
    virtual bool setSmtpUseSsl(bool useSsl);
    virtual bool setSendUserName(const std::string& userName);
    virtual bool setSendPassword(const std::string& password);
    virtual bool send();

    // The program is ending: a send under way gives up within about a
    // second (a failed send), and every later one fails at once. Safe from
    // any thread.
    static void stopSending();

    // What the last call's failure means to a user, in a few words ("login
    // refused", "attachment unreadable", ...).
    std::string failure() const;

protected:
    using IMessage = sys::win32::tlb::Cdosys::IMessage;
    using IBodyPart = sys::win32::tlb::Cdosys::IBodyPart;
    using IConfiguration = sys::win32::tlb::Cdosys::IConfiguration;
    using Fields = sys::win32::tlb::Cdosys::Fields;
    using Field = sys::win32::tlb::Cdosys::Field;

    IMessage* message = nullptr;
    IBodyPart* bodyPart = nullptr;
    IConfiguration* configuration = nullptr;
    Fields* fields = nullptr;
    Field* field = nullptr;
    platform::winapi::HRESULT result = platform::winapi::E_FAIL;

private:
    bool putText(platform::winapi::HRESULT (IMessage::*put)(platform::winapi::BSTR), const std::string& text);
    // `value` is owned by the call and cleared on every path.
    bool putField(const char* name, platform::winapi::VARIANT value);
    void releaseAll();
};

}  // namespace tarlo::net::smtp
