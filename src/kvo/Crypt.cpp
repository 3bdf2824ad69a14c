/*
 * Unscrambles a text by XOR with a one-byte key that starts from the text's length and steps by
 * key*5+0x3B after each byte.
 */
#include "kvo/Crypt.h"

#include <cstdint>

namespace kvo::Crypt {

std::string decrypt(const std::string& stored) {
    std::string out(stored.size(), '\0');
    auto key = static_cast<std::uint8_t>(0x5A ^ (stored.size() * 31u));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        out[i] = static_cast<char>(static_cast<std::uint8_t>(stored[i]) ^ key);
        key = static_cast<std::uint8_t>(key * 5u + 0x3B);
    }
    return out;
}

}  // namespace kvo::Crypt
