#pragma once
#include <string>

// The mail step: one mail with one archive attached, through MailSender.
namespace pelmora::backup::Sender {

extern std::string mailFrom;
extern std::string mailTo;
extern std::string userName;
extern std::string password;
extern std::string subject;
extern std::string body;
extern std::string attachment;

// Why the last send failed, in a few words ("login refused", "no
// connection", ...); empty once a mail went out.
extern std::string failure;

// True when the mail went out; never raises. A mail whose archive cannot be
// attached is not sent at all.
bool send();

}  // namespace pelmora::backup::Sender
