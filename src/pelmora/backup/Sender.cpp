#include "pelmora/backup/Sender.h"

#include "tarlo/net/smtp/MailSender.h"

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
        if (!mail.addAttachment(attachment) || !mail.send()) {
            failure = mail.failure();
            return false;
        }
        failure.clear();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace pelmora::backup::Sender
