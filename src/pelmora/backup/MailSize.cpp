#include "pelmora/backup/MailSize.h"

namespace pelmora::backup::MailSize {

namespace {

// The length of the well-formed UTF-8 character at `at`, or 0 (the body
// then carries U+FFFD in its place).
std::size_t wellFormedAt(const std::string& s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    const std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || s.size() - at < len) return 0;
    for (std::size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 0;
    const auto second = static_cast<unsigned char>(s[at + 1]);
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
        (b == 0xF4 && second > 0x8F))
        return 0;
    return len;
}

}  // namespace

std::uint64_t attachment(std::uint64_t bytes) {
    const std::uint64_t encoded = (bytes + 2) / 3 * 4;
    return encoded + (encoded + 75) / 76 * 2;
}

std::uint64_t textLine(const std::string& line, bool utf8) {
    // Quoted-printable: printable ASCII stays one byte; "=", blanks (at a
    // line's end) and controls take three; each byte of UTF-8 three, and a
    // byte that becomes U+FFFD or a character of up to three bytes nine.
    std::uint64_t encoded = 3;  // a leading "." may be escaped
    for (std::size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b < 0x80) {
            encoded += b > 0x20 && b < 0x7F && b != '=' ? 1 : 3;
            ++i;
        } else if (const std::size_t len = utf8 ? wellFormedAt(line, i) : 0) {
            encoded += 3 * len;
            i += len;
        } else {
            encoded += 9;
            ++i;
        }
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
