#include "platform/cdo/MailHeaders.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace platform::cdo::MailHeaders {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool isPlainAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Characters that may stand unencoded inside a "Q" encoded word anywhere.
bool isQSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Encoded words of at most 75 characters, never splitting a UTF-8 sequence.
std::vector<std::string> encodedWords(const std::string& text) {
    static const std::string open = "=?UTF-8?Q?", close = "?=";
    constexpr std::size_t maxPayload = 75 - 12;
    std::vector<std::string> words;
    std::string payload;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xC0) len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + len > text.size()) len = text.size() - i;
        std::string piece;
        for (std::size_t k = i; k < i + len; ++k) {
            auto c = static_cast<unsigned char>(text[k]);
            if (c == ' ') piece += '_';
            else if (isQSafe(c)) piece += static_cast<char>(c);
            else { piece += '='; piece += hexDigits[c >> 4]; piece += hexDigits[c & 15]; }
        }
        if (!payload.empty() && payload.size() + piece.size() > maxPayload) {
            words.push_back(open + payload + close);
            payload.clear();
        }
        payload += piece;
        i += len;
    }
    if (!payload.empty()) words.push_back(open + payload + close);
    return words;
}

std::string joinFolded(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : "\r\n ") + w;
    return out;
}

bool isMailbox(const std::string& m) {
    auto at = m.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == m.size()) return false;
    for (unsigned char c : m)
        if (isControl(c) || c == ' ' || c == '\t' || c == '<' || c == '>' || c == '"' ||
            c == ',' || c == ';' || c == '\\' || c == '(' || c == ')')
            return false;
    return true;
}

std::optional<Address> parseOne(const std::string& item) {
    Address a;
    auto lt = item.rfind('<');
    if (lt == std::string::npos) {
        a.mailbox = item;
    } else {
        if (item.back() != '>') return std::nullopt;
        a.mailbox = item.substr(lt + 1, item.size() - lt - 2);
        a.display = trim(item.substr(0, lt));
        if (a.display.size() >= 2 && a.display.front() == '"' && a.display.back() == '"')
            a.display = a.display.substr(1, a.display.size() - 2);
    }
    if (!isMailbox(a.mailbox)) return std::nullopt;
    return a;
}

std::string formatDisplay(const std::string& display) {
    if (!isPlainAscii(display)) return joinFolded(encodedWords(display));
    std::string quoted = "\"";
    for (char c : display) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string encodeText(const std::string& text) {
    if (isPlainAscii(text) && text.size() <= 900 && text.find("=?") == std::string::npos)
        return text;
    return joinFolded(encodedWords(text));
}

std::optional<std::vector<Address>> parseAddresses(const std::string& list) {
    std::vector<Address> out;
    std::string item;
    bool quoted = false;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        char c = i < list.size() ? list[i] : ',';
        if (i < list.size() && isControl(static_cast<unsigned char>(c))) return std::nullopt;
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ',' || c == ';')) {
            auto t = trim(item);
            item.clear();
            if (t.empty()) continue;
            auto a = parseOne(t);
            if (!a) return std::nullopt;
            out.push_back(*a);
        } else {
            item += c;
        }
    }
    if (quoted) return std::nullopt;
    return out;
}

std::string formatAddresses(const std::vector<Address>& addresses) {
    std::string out;
    for (const auto& a : addresses) {
        if (!out.empty()) out += ", ";
        out += a.display.empty() ? a.mailbox : formatDisplay(a.display) + " <" + a.mailbox + ">";
    }
    return out;
}

std::string attachmentDisposition(const std::string& fileName) {
    if (isPlainAscii(fileName)) {
        std::string quoted;
        for (char c : fileName) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return "attachment; filename=\"" + quoted + "\"";
    }
    std::string pct;
    for (unsigned char c : fileName) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '-' || c == '_')
            pct += static_cast<char>(c);
        else { pct += '%'; pct += hexDigits[c >> 4]; pct += hexDigits[c & 15]; }
    }
    return "attachment; filename*=UTF-8''" + pct;
}

bool isMediaType(const std::string& type) {
    auto slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return false;
    for (std::size_t i = 0; i < type.size(); ++i) {
        auto c = static_cast<unsigned char>(type[i]);
        bool token = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '+' || c == '_';
        if (!token && !(c == '/' && i == slash)) return false;
    }
    return true;
}

std::string dateNow() {
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday],
                  utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return buf;
}

}  // namespace platform::cdo::MailHeaders
