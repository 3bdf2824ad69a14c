#pragma once
// Keeps the mail password out of the settings file in the clear: it is sealed
// with libsodium's secretbox under a random per-user key that lives outside
// the settings folder, readable by its owner only.
#include <string>

#include "platform/preference/PreferenceStore.h"

namespace pelmora::config::PasswordProtection {

// Marks a protected value: the prefix, then base64 of nonce and sealed text.
inline constexpr const char* prefix = "enc1:";

// $XDG_DATA_HOME/Quenlow/Pelmora/key, else ~/.local/share/Quenlow/Pelmora/key.
std::string defaultKeyFile();

// True for a sealed value and for one cut short (a non-empty beginning of the
// prefix, or the prefix and part of the text): either is never a password.
bool isProtected(const std::string& stored);

// Seals a plain text; makes the key file (folders 0700, file 0600) on first use.
std::string protect(const std::string& plain, const std::string& keyFile);

// A value that is not protected is plain (written before protection) and
// comes back as it is. A protected value that cannot be opened (cut, damaged,
// no key, another key) throws std::runtime_error; the message never holds it.
std::string unprotect(const std::string& stored, const std::string& keyFile);

// protect/unprotect for the preference store's "gmailPassword".
platform::preference::ValueCodec codec(const std::string& keyFile);

// Creates every missing folder of a path with owner-only rights (0700);
// throws std::system_error when one cannot be made.
void makePrivateFolders(const std::string& folder);

}  // namespace pelmora::config::PasswordProtection
