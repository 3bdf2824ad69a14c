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

// True when the mail went out; never raises.
bool send();

}  // namespace pelmora::backup::Sender
