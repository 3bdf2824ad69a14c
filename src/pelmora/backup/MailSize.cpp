#include "pelmora/backup/MailSize.h"

#include "tarlo/text/convert/Utf.h"

namespace pelmora::backup::MailSize {

std::uint64_t attachment(std::uint64_t bytes) {
    const std::uint64_t encoded = (bytes + 2) / 3 * 4;
    return encoded + (encoded + 75) / 76 * 2;
}

std::uint64_t textLine(const std::string& line, bool utf8) {
    // Quoted-printable: printable ASCII stays one byte; "=", blanks (at a
    // line's end) and controls take three, as does each byte of UTF-8. The
    // body carries the text as the mail step makes it valid (U+FFFD for a
    // byte that is not UTF-8); from another character set a byte may become
    // up to three bytes of UTF-8, so nine.
    const std::string text = utf8 ? tarlo::text::convert::Utf::toValidString(line) : line;
    std::uint64_t encoded = 3;  // a leading "." may be escaped
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        encoded += b >= 0x80 ? (utf8 ? 3 : 9) : b > 0x20 && b < 0x7F && b != '=' ? 1 : 3;
    }
    // A soft line break ("=" CR LF) after at least 72 encoded characters,
    // then the line's own CR LF; SMTP may add a dot in front of each line.
    return encoded + (encoded / 72 + 1) * 4 + 2 + 1;
}

std::uint64_t text(const std::string& body, bool utf8) {
    std::uint64_t total = 0;
    for (std::size_t start = 0;;) {
        const std::size_t end = body.find("\r\n", start);
        total += textLine(body.substr(start, end == std::string::npos ? std::string::npos : end - start), utf8);
        if (end == std::string::npos) return total;
        start = end + 2;
    }
}

std::uint64_t message(std::uint64_t archiveBytes, std::uint64_t textBytes) {
    return attachment(archiveBytes) + textBytes + reserve;
}

}  // namespace pelmora::backup::MailSize
