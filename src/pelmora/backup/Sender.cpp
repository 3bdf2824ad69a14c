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

namespace {
// The mail service's submission endpoint: SMTP over SSL with a login.
constexpr const char* smtpHost = "smtp.gmail.com";
constexpr std::int32_t smtpPort = 465;
constexpr std::int32_t basicAuthentication = 1;
}  // namespace

bool send() {
    try {
        tarlo::net::smtp::MailSender mail;
        // Setter results are not looked at: only the submission decides.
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
        mail.addAttachment(attachment);
        return mail.send();
    } catch (...) {
        return false;
    }
}

}  // namespace pelmora::backup::Sender
