#pragma once
// Header values for outgoing mail. Texts come partly from outside (a folder's
// name in the subject, addresses typed by the user), so nothing here may let a
// value start a header or an SMTP command of its own.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform::cdo::MailHeaders {

struct Address {
    std::string display;  // as typed, may be empty
    std::string mailbox;  // what goes into MAIL FROM / RCPT TO
};

// Every value below is folded into lines of at most `lineLimit` characters
// (the limit RFC 2047 sets for lines holding encoded words), counting the
// `used` characters that precede the value on its first line ("Subject: " is
// 9). A fold is CRLF followed by a blank; no other line break is ever made.
inline constexpr std::size_t lineLimit = 76;

// The unstructured header text (Subject, Keywords): as is when it is plain
// printable ASCII, folded between words; otherwise UTF-8 encoded words.
std::string encodeText(const std::string& text, std::size_t used);

// A list of addresses separated by "," or ";" ("a@x" or "Name <a@x>").
// Nothing when any item holds a control character or is malformed; an empty
// or blank list gives an empty list.
std::optional<std::vector<Address>> parseAddresses(const std::string& list);

// The header value for parsed addresses, display names encoded when needed.
std::string formatAddresses(const std::vector<Address>& addresses, std::size_t used);

// The name an attached file goes by: the file name of its path, spelled as
// text (U+FFFD for each byte) when it is not UTF-8, as an old disk's Latin-1
// names are; the file's data is attached as it is.
std::string attachmentName(const std::string& path);

// Content-Disposition value for an attached file name: a quoted name, or the
// RFC 2231 forms for names that are not plain ASCII or do not fit one line.
std::string attachmentDisposition(const std::string& fileName, std::size_t used);

// A parameter-free media type token such as "text/plain"; false for anything
// that could carry more than that.
bool isMediaType(const std::string& type);

// Date header text for the current time.
std::string dateNow();

}  // namespace platform::cdo::MailHeaders
