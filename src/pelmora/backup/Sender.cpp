#include "pelmora/backup/Sender.h"

namespace pelmora::backup::Sender {

std::string mailFrom;
std::string mailTo;
std::string userName;
std::string password;
std::string subject;
std::string body;
std::string attachment;

// The mail transport is wired in separately; until then nothing goes out.
bool send() { return false; }

}  // namespace pelmora::backup::Sender
