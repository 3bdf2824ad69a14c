#pragma once
// How large the mail of one archive can get, known before it is sent: the
// mail service refuses, for good, a message over its limit, so packing fills
// volumes by this bound and not by their compressed data alone. The mail
// step carries the archive as base64 in lines of 76 characters and the body
// (the archive's path and its manifest) as quoted-printable UTF-8; the bound
// follows those encodings and keeps a fixed reserve for the rest (headers,
// subject, MIME framing, the archive's path).
#include <cstdint>
#include <string>

namespace pelmora::backup::MailSize {

// The largest message the mail service accepts, in bytes.
constexpr std::uint64_t serviceLimit = 35882577;

// Headers, subject, the MIME parts' framing and the body's first line (the
// archive's path) together stay below this.
constexpr std::uint64_t reserve = std::uint64_t{64} << 10;

// An attachment of `bytes` bytes in base64, line ends included.
std::uint64_t attachment(std::uint64_t bytes);

// At most the bytes one line of body text takes once sent, its line end
// included. `utf8`: the text is UTF-8, made valid as the mail step makes it
// (Utf::toValidString); otherwise each byte past ASCII may become up to
// three bytes of UTF-8 on its way into the body.
std::uint64_t textLine(const std::string& line, bool utf8);

// At most the bytes a body text takes once sent: each of its lines
// (separated by CR LF) as textLine counts it.
std::uint64_t text(const std::string& body, bool utf8);

// At most the bytes of the whole message that carries an archive of
// `archiveBytes` bytes and a body of at most `textBytes` (see text).
std::uint64_t message(std::uint64_t archiveBytes, std::uint64_t textBytes);

}  // namespace pelmora::backup::MailSize
