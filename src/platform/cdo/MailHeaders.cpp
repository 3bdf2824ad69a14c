/*
 * Builds header values for outgoing mail: free text and display names as plain ASCII or as UTF-8
 * "Q" encoded words, address lists parsed from and written back to comma-separated form,
 * attachment dispositions with RFC 2231 file names, a media type check and the current date.
 * Folder carries the output column from token to token, starting at the width the caller says is
 * already used, so lines stay within lineLimit. encodeText tries foldPlain first and falls back to
 * encoded words. parseAddresses splits a list into Address items through parseOne; formatAddresses
 * writes them back, quoting ASCII names and encoding others through addPhrase.
 */
#include "platform/cdo/MailHeaders.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <ctime>

#include "platform/winapi/Unicode.h"

namespace platform::cdo::MailHeaders {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// C0 controls and DEL only; bytes from 0x80 up pass.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Printable ASCII only, so a tab or any byte above 0x7E needs encoding.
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

// One UTF-8 character (or a stray byte) starting at `i`.
std::size_t characterLength(const std::string& text, std::size_t i) {
    std::size_t len = 1;
    auto lead = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte alone (0xC0 and up 2, 0xE0 3, 0xF0 4), and the clamp
    // keeps a cut sequence at the end within the text.
    if (lead >= 0xC0) len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return std::min(len, text.size() - i);
}

// Builds a folded value: tokens separated by one blank, or by a fold where
// the next token would make the line longer than the limit.
class Folder {
public:
    explicit Folder(std::size_t used) : column_(used) {}

    void add(const std::string& token) {
        if (first_) {
            first_ = false;
            // The first token folds only if it overflows and the line holds more than a fold's
            // blank, so a token too long for any line gets no empty line before it.
            if (column_ + token.size() > lineLimit && column_ > 1) fold();
        } else if (column_ + 1 + token.size() > lineLimit) {
            fold();
        } else {
            out_ += ' ';
            ++column_;
        }
        out_ += token;
        column_ += token.size();
    }

    // Encoded words: the first sized to the room left on the current line
    // (unless too little is left for one), the rest to a line of their own.
    void addEncoded(const std::string& text) {
        constexpr std::size_t maxWord = 75, frame = 12, leastPayload = 12;
        const std::size_t blank = first_ ? 0 : 1;
        std::size_t room = column_ + blank < lineLimit ? lineLimit - column_ - blank : 0;
        // maxWord is the 75-character encoded word limit and frame the 12 characters of
        // "=?UTF-8?Q?" and "?="; with 40 columns left the first word gets 28 payload characters,
        // while with 17 left (under 24) it gets a full 63 and add folds before it.
        std::size_t firstWord = room >= frame + leastPayload ? std::min(room, maxWord) : maxWord;
        for (const auto& w : encodedWords(text, firstWord - frame, maxWord - frame)) add(w);
    }

    const std::string& str() const { return out_; }

private:
    // The continuation line starts with one blank, so its column is 1.
    void fold() {
        out_ += "\r\n ";
        column_ = 1;
    }

    static std::vector<std::string> encodedWords(const std::string& text, std::size_t firstPayload,
                                                 std::size_t payloadLimit) {
        static const std::string open = "=?UTF-8?Q?", close = "?=";
        std::vector<std::string> words;
        std::string payload;
        std::size_t limit = firstPayload;
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t len = characterLength(text, i);
            std::string piece;
            // All bytes of one character are encoded together, so no word boundary splits a
            // character.
            for (std::size_t k = i; k < i + len; ++k) {
                auto c = static_cast<unsigned char>(text[k]);
                if (c == ' ') piece += '_';
                else if (isQSafe(c)) piece += static_cast<char>(c);
                else { piece += '='; piece += hexDigits[c >> 4]; piece += hexDigits[c & 15]; }
            }
            // After the first word the limit is payloadLimit; a piece never goes into a word on
            // its own split.
            if (!payload.empty() && payload.size() + piece.size() > limit) {
                words.push_back(open + payload + close);
                payload.clear();
                limit = payloadLimit;
            }
            payload += piece;
            i += len;
        }
        if (!payload.empty()) words.push_back(open + payload + close);
        return words;
    }

    std::string out_;
    std::size_t column_;
    bool first_ = true;
};

// Plain text folded before the blanks between its words; nothing when a word
// would not fit a line, or when the text would not come back the same
// (blanks at either end, which readers drop; "=?", which they decode).
std::optional<std::string> foldPlain(const std::string& text, std::size_t used) {
    if (text.empty()) return text;
    if (!isPlainAscii(text) || text.find("=?") != std::string::npos || text.front() == ' ' || text.back() == ' ')
        return std::nullopt;
    std::string out;
    std::size_t column = used;
    for (std::size_t i = 0; i < text.size();) {
        // A word with the blanks before it: a fold goes before those blanks,
        // so no line is made of blanks alone.
        std::size_t end = text.find_first_not_of(' ', i);
        end = text.find(' ', end);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(i, end - i);
        // Later words fold before their leading blanks, which then open the continuation line and
        // count toward its column.
        if (i > 0 && column + word.size() > lineLimit) {
            out += "\r\n";
            column = 0;
        }
        // A word too long for a line sends the whole text to encoded words instead.
        if (column + word.size() > lineLimit) return std::nullopt;
        out += word;
        column += word.size();
        i = end;
    }
    return out;
}

bool isMailbox(const std::string& m) {
    // The last '@' splits local part and domain, both non-empty; blanks, controls and address
    // punctuation anywhere reject it.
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
    // The last '<' opens the angle address: "\"A B\" <x@y>" gives display A B and mailbox x@y.
    auto lt = item.rfind('<');
    if (lt == std::string::npos) {
        a.mailbox = item;
    } else {
        if (item.back() != '>') return std::nullopt;
        a.mailbox = item.substr(lt + 1, item.size() - lt - 2);
        a.display = trim(item.substr(0, lt));
        // Surrounding quotes are removed but escapes inside are kept as they are.
        if (a.display.size() >= 2 && a.display.front() == '"' && a.display.back() == '"')
            a.display = a.display.substr(1, a.display.size() - 2);
    }
    if (!isMailbox(a.mailbox)) return std::nullopt;
    return a;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Atom characters only, and no "=?", so readers won't decode the word.
bool isAtom(const std::string& word) {
    if (word.empty() || word.find("=?") != std::string::npos) return false;
    for (unsigned char c : word)
        if (!(std::isalnum(c) && c < 0x80) && !std::strchr("!#$%&'*+-/=?^_`{|}~", c)) return false;
    return true;
}

// A display name that is not plain ASCII: its plain words stay as they are,
// each run of the others becomes encoded words. Readers differ on the blank
// between two encoded words (RFC 2047 drops it, some keep it), so blanks
// inside a run are encoded and runs are split only when too long for one word.
void addPhrase(Folder& f, const std::string& display) {
    std::string run;
    std::size_t i = 0;
    while (i < display.size()) {
        const std::size_t b = display.find_first_not_of(' ', i);
        if (b == std::string::npos) break;
        std::size_t e = display.find(' ', b);
        if (e == std::string::npos) e = display.size();
        const std::string word = display.substr(b, e - b);
        if (isAtom(word)) {
            if (!run.empty()) f.addEncoded(run);
            run.clear();
            f.add(word);
        } else {
            // Blanks between words of a run collapse to one: "Équipe  de nuit" sends "Équipe"
            // encoded, then "de" and "nuit" plain.
            run += (run.empty() ? "" : " ") + word;
        }
        i = e;
    }
    if (!run.empty()) f.addEncoded(run);
}

std::string percentEncoded(const std::string& text) {
    std::string pct;
    for (unsigned char c : text) {
        // Letters, digits, '.', '-' and '_' stay; every other byte becomes %XX.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '-' || c == '_')
            pct += static_cast<char>(c);
        else { pct += '%'; pct += hexDigits[c >> 4]; pct += hexDigits[c & 15]; }
    }
    return pct;
}

}  // namespace

std::string encodeText(const std::string& text, std::size_t used) {
    // Falling back encodes the whole text, ASCII words included.
    if (auto plain = foldPlain(text, used)) return *plain;
    Folder f(used);
    f.addEncoded(text);
    return f.str();
}

std::optional<std::vector<Address>> parseAddresses(const std::string& list) {
    std::vector<Address> out;
    std::string item;
    bool quoted = false;
    // One step past the end reads as a comma, so the last item is flushed like the others.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        char c = i < list.size() ? list[i] : ',';
        if (i < list.size() && isControl(static_cast<unsigned char>(c))) return std::nullopt;
        // Separators inside quotes belong to the name; a quote left open rejects the list.
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ',' || c == ';')) {
            auto t = trim(item);
            item.clear();
            // Empty items, as from "x@y,,z@w" or a trailing comma, are skipped.
            if (t.empty()) continue;
            auto a = parseOne(t);
            // One bad item rejects the whole list.
            if (!a) return std::nullopt;
            out.push_back(*a);
        } else {
            item += c;
        }
    }
    if (quoted) return std::nullopt;
    return out;
}

std::string formatAddresses(const std::vector<Address>& addresses, std::size_t used) {
    Folder f(used);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto& a = addresses[i];
        // Each address but the last carries its comma, so folds come only after commas.
        const std::string comma = i + 1 < addresses.size() ? "," : "";
        if (a.display.empty()) {
            f.add(a.mailbox + comma);
            continue;
        }
        if (isPlainAscii(a.display)) f.add(quoted(a.display));
        else addPhrase(f, a.display);
        f.add("<" + a.mailbox + ">" + comma);
    }
    return f.str();
}

std::string attachmentName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return winapi::Unicode::spelledUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string attachmentDisposition(const std::string& fileName, std::size_t used) {
    const bool plain = isPlainAscii(fileName);
    // ASCII names take a quoted filename, others filename* in percent-encoded UTF-8.
    const std::string single = plain ? "filename=" + quoted(fileName) : "filename*=UTF-8''" + percentEncoded(fileName);
    if (used + std::string("attachment; ").size() + single.size() <= lineLimit) return "attachment; " + single;

    // RFC 2231 continuations, one section a line (" filename*N...;"), never
    // cutting a character, an escape or a percent triplet in two.
    std::vector<std::string> sections;
    std::string value;
    const auto head = [&](std::size_t n) {
        // Only section 0 of a non-ASCII name carries the UTF-8'' prefix; plain sections open a
        // quote.
        return " filename*" + std::to_string(n) + (plain ? "=\"" : n == 0 ? "*=UTF-8''" : "*=");
    };
    const std::size_t tail = plain ? 2 : 1;  // closing quote and ";"
    for (std::size_t i = 0; i < fileName.size();) {
        const std::size_t len = characterLength(fileName, i);
        const std::string chunk = fileName.substr(i, len);
        const std::string piece = plain ? quoted(chunk).substr(1, quoted(chunk).size() - 2) : percentEncoded(chunk);
        // A new section starts when this piece would push heading, value and closing characters
        // past lineLimit.
        if (!value.empty() && head(sections.size()).size() + value.size() + piece.size() + tail > lineLimit) {
            sections.push_back(value);
            value.clear();
        }
        value += piece;
        i += len;
    }
    sections.push_back(value);
    std::string out = "attachment;";
    for (std::size_t n = 0; n < sections.size(); ++n)
        out += "\r\n" + head(n) + sections[n] + (plain ? "\"" : "") + (n + 1 < sections.size() ? ";" : "");
    return out;
}

// One slash, neither first nor last, between runs of letters, digits and . - + _; parameters are
// rejected.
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
    // Kept in UTC so the zone is always +0000; day and month names are fixed, not taken from the
    // locale.
    gmtime_r(&now, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday],
                  utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return buf;
}

}  // namespace platform::cdo::MailHeaders
