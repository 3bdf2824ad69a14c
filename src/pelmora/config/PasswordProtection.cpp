/*
 * Seals and opens a stored password with libsodium's secretbox under a per-user key kept in its
 * own file. protect reads that key, or creates it once through a temporary file linked into place,
 * then returns the prefix followed by base64 of a random nonce and the sealed bytes. unprotect
 * checks the prefix and length, decodes, reads the key and opens, and it never creates a key.
 * codec binds both to one key file for the preference store. Each Key wipes its bytes in its
 * destructor, so key material on the stack is cleared on return and on throw.
 */
#include "pelmora/config/PasswordProtection.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sodium.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace pelmora::config::PasswordProtection {

namespace {

using platform::preference::PreferenceStore;

// Both the read and the write of the key file use exactly this length, and any other file size
// counts as damage.
constexpr std::size_t keyBytes = crypto_secretbox_KEYBYTES;

// Holds key bytes and wipes them when done.
struct Key {
    unsigned char bytes[keyBytes];
    Key() = default;
    // Copying is deleted, so the only buffer holding a key is the one its destructor wipes.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

void initSodium() {
    // The static runs sodium_init once per process. A failed start is cached, so every later call
    // throws as well.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("the cryptography library cannot start");
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// "/a/b/key" gives "/a/b", "/key" gives "/", and a bare "key" gives "", which makePrivateFolders
// ignores.
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Reads the key; false when there is no key file yet.
bool readKey(const std::string& keyFile, Key& key) {
    int fd = ::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        throwErrno(errno, "cannot read the key file " + keyFile);
    }
    unsigned char extra = 0;
    ssize_t n = ::read(fd, key.bytes, keyBytes);
    // One extra byte is read only after a full key arrived. End of file (0) is the only good
    // answer, so a file one byte longer than a key yields more == 1 and is reported as damaged.
    ssize_t more = n == static_cast<ssize_t>(keyBytes) ? ::read(fd, &extra, 1) : 0;
    // Kept before close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    if (n < 0 || more < 0) throwErrno(error, "cannot read the key file " + keyFile);
    // A short file, such as an empty one left behind, is a damaged key and not a system error.
    if (n != static_cast<ssize_t>(keyBytes) || more != 0)
        throw std::runtime_error("the key file " + keyFile + " is damaged");
    return true;
}

// Writes a fresh key beside its final name and links it in, so a key file is
// never seen half-written and a key another process made first wins. A copy
// a killed creation left is removed first.
void createKey(const std::string& keyFile, Key& key) {
    makePrivateFolders(parentOf(keyFile));
    PreferenceStore::removeStaleTemporaries(keyFile);
    Key fresh;
    randombytes_buf(fresh.bytes, keyBytes);
    std::string temp;
    int fd = PreferenceStore::createTemporary(keyFile, temp);
    if (fd < 0) throwErrno(errno, "cannot create the key file " + keyFile);
    // The key must be both fully written and flushed before it is linked, so the final name only
    // ever points at a complete key.
    bool ok = ::write(fd, fresh.bytes, keyBytes) == static_cast<ssize_t>(keyBytes) && ::fsync(fd) == 0;
    int error = errno;
    // EEXIST means another process linked its key first. That still counts as success, and the
    // read below then returns that key, not the fresh one.
    if (ok && ::link(temp.c_str(), keyFile.c_str()) != 0 && errno != EEXIST) {
        ok = false;
        error = errno;
    }
    // Removed while still locked, so no other process takes it for stale.
    ::unlink(temp.c_str());
    ::close(fd);
    if (!ok) throwErrno(error, "cannot create the key file " + keyFile);
    // The key is read back so the caller gets whatever now sits at keyFile. A false here means the
    // file vanished between the link and the read.
    if (!readKey(keyFile, key)) throwErrno(ENOENT, "cannot create the key file " + keyFile);
}

}  // namespace

std::string defaultKeyFile() {
    std::string base;
    // XDG_DATA_HOME is used only when it is absolute. With neither variable set, base stays empty
    // and the path starts at the root.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.local/share";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Trailing slashes were cut, so "/data/" becomes "/data" and the join has one separator. A
    // bare "/" is kept, which gives "//…".
    return base + "/Quenlow/Pelmora/key";
}

bool isProtected(const std::string& stored) {
    const std::string_view sealed = prefix;
    // With prefix "enc1:": "enc1:xyz" and "enc" are true, while "" and "encX" are false.
    return stored.starts_with(sealed) || (!stored.empty() && sealed.starts_with(stored));
}

std::string protect(const std::string& plain, const std::string& keyFile) {
    initSodium();
    Key key;
    if (!readKey(keyFile, key)) createKey(keyFile, key);
    // Layout: nonce, then secretbox output, which is the MAC followed by ciphertext as long as the
    // plain text.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key.bytes);
    // ENCODED_LEN counts the terminating NUL. The resize below cuts the string at that NUL.
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return prefix + text;
}

std::string unprotect(const std::string& stored, const std::string& keyFile) {
    if (!isProtected(stored)) return stored;
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // The shortest sealed text (an empty password) in base64, without its NUL.
    constexpr std::size_t shortest = sodium_base64_ENCODED_LEN(overhead, sodium_base64_VARIANT_ORIGINAL) - 1;
    const std::string_view sealedPrefix = prefix;
    // Cut short, or empty: nothing to hand to libsodium.
    if (stored.size() < sealedPrefix.size() + shortest) throw std::runtime_error("the protected password is damaged");
    initSodium();
    const std::string text = stored.substr(sealedPrefix.size());
    // Decoding never yields more bytes than there are characters, so text.size() is enough room.
    std::vector<unsigned char> sealed(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // The input is rejected when decoding fails, when it stops before the end (trailing
    // characters), or when it is too short for a nonce and a MAC.
    if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length < overhead)
        throw std::runtime_error("the protected password is damaged");
    Key key;
    // Unlike protect, a missing key file is never created here.
    if (!readKey(keyFile, key)) throw std::runtime_error("no key to open the protected password");
    // One byte more than the password, so the buffer is never empty.
    std::vector<unsigned char> plain(length - overhead + 1);
    // The length passed covers the MAC and the ciphertext, which is everything after the nonce.
    if (crypto_secretbox_open_easy(plain.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                   length - crypto_secretbox_NONCEBYTES, sealed.data(), key.bytes) != 0)
        throw std::runtime_error("the protected password does not open with this user's key");
    std::string result(reinterpret_cast<const char*>(plain.data()), length - overhead);
    sodium_memzero(plain.data(), plain.size());
    return result;
}

// Each lambda holds its own copy of keyFile, so the codec does not depend on the caller's string.
platform::preference::ValueCodec codec(const std::string& keyFile) {
    return platform::preference::ValueCodec{
        [keyFile](const std::string& plain) { return protect(plain, keyFile); },
        [keyFile](const std::string& stored) { return unprotect(stored, keyFile); }};
}

void makePrivateFolders(const std::string& folder) {
    if (folder.empty()) return;
    // Each step from the root on; existing folders are left as they are.
    std::size_t pos = 0;
    // For "/a/b": the first step finds the slash after the root and gives "/a". The next find is
    // npos, so the step is the whole "/a/b", and the loop then ends.
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        std::string step = folder.substr(0, pos);
        // Steps ending in '/' come from repeated separators, as in "a//b", or from the root alone.
        // They are skipped.
        if (step.empty() || step.back() == '/') continue;
        // New folders get owner-only rights (still subject to umask). Folders that already exist
        // keep their mode.
        if (::mkdir(step.c_str(), S_IRWXU) != 0 && errno != EEXIST)
            throwErrno(errno, "cannot create the folder " + step);
    }
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) throwErrno(errno, "cannot create the folder " + folder);
    // mkdir also reports EEXIST for a plain file of that name, so only this check proves the
    // target is a folder.
    if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR, "cannot create the folder " + folder);
}

}  // namespace pelmora::config::PasswordProtection
