/*
 * Decides whether a text consists only of Unicode decimal digits: decode takes one strict UTF-8
 * code point at a time and moves the position past it, isDigit looks each one up in the table of
 * run starts, and isNumeric refuses empty text and stops at the first invalid sequence or
 * non-digit.
 */
#include "pelmora/Pelmora.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace pelmora::Pelmora {

namespace {

// The zero of every run of ten decimal digits (category Nd, Unicode 14).
constexpr char32_t digitZeros[] = {
    0x30, 0x660, 0x6F0, 0x7C0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xBE6, 0xC66, 0xCE6,
    0xD66, 0xDE6, 0xE50, 0xED0, 0xF20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0,
    0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0,
    0xA9F0, 0xAA50, 0xABF0, 0xFF10, 0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136,
    0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
    0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

bool isDigit(char32_t c) {
    // Finds the last run start at or below c, then accepts c only within the ten code points from
    // it: for 0x669, upper_bound stops at 0x6F0, the run starts at 0x660 and 0x669-0x660=9<10 is
    // accepted; for 0x2F nothing lies below, so it is refused.
    const char32_t* next = std::upper_bound(std::begin(digitZeros), std::end(digitZeros), c);
    return next != std::begin(digitZeros) && c - *(next - 1) < 10;
}

// Lies above 0x10FFFF, so no decoded code point can equal it.
constexpr char32_t invalid = 0xFFFFFFFF;

// One code point from strict UTF-8 (no overlong forms, no surrogates).
char32_t decode(const std::string& text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    // Refuses a sequence cut short by the end of the text: lead 0xE2 with two bytes left gives
    // extra=2, and 2<=2 returns invalid.
    if (extra < 0 || text.size() - pos <= static_cast<std::size_t>(extra)) return invalid;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for one continuation byte, 0x0F
    // for two and 0x07 for three.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return invalid;
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values past the Unicode range and surrogates: 0xC0 0x80 decodes to
    // 0, which is below 0x80 and so invalid.
    if (c < smallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return invalid;
    // The position moves only on success; an invalid result ends isNumeric, so its loop cannot
    // spin in place.
    pos += static_cast<std::size_t>(extra) + 1;
    return c;
}

}  // namespace

bool isNumeric(const std::string& text) {
    if (text.empty()) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = decode(text, pos);
        if (c == invalid || !isDigit(c)) return false;
    }
    return true;
}

}  // namespace pelmora::Pelmora
