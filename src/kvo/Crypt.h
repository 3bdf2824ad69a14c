#pragma once
// kvo: the unscrambler for the few texts the program carries scrambled
// (window title, home-page address, shortcut name, information pages).
#include <string>

namespace kvo::Crypt {

// XOR with a one-byte running key derived from the length; applying it twice
// gives the text back, so the same routine scrambles.
std::string decrypt(const std::string& stored);

}  // namespace kvo::Crypt
