/*
 * Checks and converts UTF-8 one character at a time in decodeOne, accepting only the shortest form
 * of a scalar value. utf8ToUtf16 and utf8ToUtf32 both go through decodeUtf8, which throws
 * std::range_error at the first bad sequence, so no partial result comes back. utf16ToUtf8 joins
 * surrogate pairs and then encodes each code point by its range. spelledUtf8 uses the same check
 * but replaces each bad byte with U+FFFD and goes on.
 */
#include "platform/winapi/Unicode.h"

#include <stdexcept>

namespace platform::winapi::Unicode {

namespace {

// The character at text[i]: its code point and length, or false when the
// bytes there are not a well-formed UTF-8 sequence.
bool decodeOne(std::string_view text, std::size_t i, char32_t& cp, std::size_t& length) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        cp = b;
        length = 1;
        return true;
    }
    std::size_t extra;
    char32_t min;
    // The lead byte gives the count of continuation bytes: 110xxxxx one, 1110xxxx two, 11110xxx
    // three; a stray continuation byte (10xxxxxx) or a byte from 0xF8 up is refused here.
    if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; min = 0x10000; }
    else return false;
    // The lead byte and all its continuation bytes must fit before the end; a sequence cut off by
    // the end fails instead of being read past it.
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
        auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        // Six bits come from each continuation byte: for C3 A9, 0x03 becomes (0x03 << 6) | 0x29 =
        // 0xE9.
        cp = (cp << 6) | (c & 0x3F);
    }
    // The minimum rejects overlong forms, such as C0 80 decoding to 0, which is below 0x80;
    // surrogate code points and values above 0x10FFFF are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    length = extra + 1;
    return true;
}

// Calls emit(codePoint) for each character of a UTF-8 text.
template <class Emit>
void decodeUtf8(std::string_view text, Emit emit) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t length;
        if (!decodeOne(text, i, cp, length)) throw std::range_error("invalid UTF-8 sequence");
        emit(cp);
        i += length;
    }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Each UTF-8 byte yields at most one UTF-16 unit (a four-byte character gives two), so this
    // reservation is never too small.
    out.reserve(text.size());
    decodeUtf8(text, [&](char32_t cp) {
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D and its low ten
            // bits 0x200 give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    });
    return out;
}

std::u32string utf8ToUtf32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    decodeUtf8(text, [&](char32_t cp) { out.push_back(cp); });
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a low surrogate right after it; one at the end or before any
            // other unit throws.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                throw std::range_error("unpaired UTF-16 surrogate");
            // ++i consumes the low unit, so the loop's own increment moves past the whole pair.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw std::range_error("unpaired UTF-16 surrogate");
        }
        // The byte count follows the code point's range: 0xE9 is below 0x800, so it gives two
        // bytes, C3 A9.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string spelledUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t length;
        // After a bad byte the scan goes on at the next byte, so the characters around it survive:
        // "A\xE9B" gives A, U+FFFD, B, because 0xE9 announces two continuation bytes but only one
        // byte follows it.
        if (decodeOne(bytes, i, cp, length)) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD for the one byte
            ++i;
        }
    }
    return out;
}

}  // namespace platform::winapi::Unicode
