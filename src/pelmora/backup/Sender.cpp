#include "pelmora/backup/Sender.h"

#include <exception>
#include <iostream>

#include "tarlo/net/smtp/MailSender.h"
#include "tarlo/text/convert/Utf.h"

namespace pelmora::backup::Sender {

std::string mailFrom;
std::string mailTo;
std::string userName;
std::string password;
std::string subject;
std::string body;
std::string attachment;
std::string failure;

namespace {
// The mail service's submission endpoint: SMTP over SSL with a login.
constexpr const char* smtpHost = "smtp.gmail.com";
constexpr std::int32_t smtpPort = 465;
constexpr std::int32_t basicAuthentication = 1;

// Why a mail failed before it reached the transport goes to the session's log
// as one line, as the transport's own failures do.
void tell(const std::string& detail) {
    std::cerr << "Mail not sent: " << failure << " (" << tarlo::text::convert::Utf::toValidString(detail) << ")"
              << std::endl;
}
}  // namespace

bool send() {
    failure = "the message could not be made";
    try {
        tarlo::net::smtp::MailSender mail;
        // Setter results are not looked at: the attachment and the submission decide.
        mail.setFrom(mailFrom);
        mail.setTo(mailTo);
        mail.setSmtpServer(smtpHost);
        mail.setSmtpServerPort(smtpPort);
        mail.setSmtpAuthenticate(basicAuthentication);
        mail.setSendUserName(userName);
        mail.setSendPassword(password);
        mail.setSmtpUseSsl(true);
        mail.setSubject(subject);
        mail.setTextBody(body);
        // A mail without its archive would count as a backup that is not there.
        if (!mail.addAttachment(attachment)) {
            failure = mail.failure();
            tell(attachment);
            return false;
        }
        if (!mail.send()) {
            failure = mail.failure();  // the transport has told why
            return false;
        }
        failure.clear();
        return true;
    } catch (const std::exception& e) {
        tell(e.what());
        return false;
    } catch (...) {
        tell("unknown error");
        return false;
    }
}

}  // namespace pelmora::backup::Sender
