/*
 * Keeps preferences as two string maps, stored values over defaults, with typed reads that parse
 * the text and typed writes that store it, mark the store changed and tell listeners. load reads a
 * file of escaped key=value lines through parse, which hands each entry to storeLoaded, so that
 * keys with a codec are decoded and file forms that cannot be decoded are kept aside in
 * undecoded_. save runs serialise first, encoding codec keys, then writes the whole text to a
 * locked temporary beside the file and renames it over the file; fileForms_ then records what the
 * file holds, for use when a later encode fails. A load that could not read an existing file whole
 * sets readFailure_, and save refuses until a later load reads it whole or the file name changes.
 * Both file paths first remove temporaries that a killed writer left.
 */
#include "platform/preference/PreferenceStore.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::preference {

namespace {

// The characters that trim strips and isBlank tests; appendEscaped also uses this set to find a
// key's first non-blank character.
constexpr const char* blanks = " \t\r\n\f\v";

// strchr also finds the string's own terminating NUL, so without the c != '\0' test a NUL byte
// would count as blank and be trimmed away.
bool isBlank(char c) { return c != '\0' && std::strchr(blanks, c) != nullptr; }

// Binary garbage read as text: no key the program writes holds one of these
// on its line (TAB, LF and CR are written escaped).
bool isControl(char c) {
    // The cast to unsigned keeps bytes of 0x80 and above, such as UTF-8 sequences, from counting
    // as control characters; TAB is allowed and DEL is not.
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

// createTemporary and removeStaleTemporaries must agree on this infix, because the cleaner matches
// names by exactly this prefix and length.
constexpr const char* temporaryInfix = ".tmp-";
constexpr std::size_t temporaryRandom = 6;  // mkstemp's XXXXXX

// Its output is the only text getBoolean reads as true.
std::string boolText(bool value) { return value ? "true" : "false"; }

// Reads errno as it stands at the call, which is why callers restore errno after any other call
// that might change it.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Escapes of the file format. In keys also "=" and a "#" that opens the
// line, which the reader would otherwise take for the key's end or a comment.
void appendEscaped(std::string& out, const std::string& text, bool isKey) {
    // Example: the key "#a=b" becomes "\#a\=b" and the value "x:y" becomes "x\:y". parse maps
    // "\t", "\n" and "\r" back and takes any other escaped character literally, so each escape
    // written here reads back as the original character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case ':': out += "\\:"; break;
            default:
                // Only the first '=' of a line ends a key, so values need no escaped '='. A '#'
                // later in a key needs no escape either, because only a line that starts with '#'
                // is a comment.
                if (isKey && (c == '=' || (c == '#' && text.find_first_not_of(blanks) == i))) out += '\\';
                out += c;
        }
    }
}

// Loops because write may take only part of the text. EINTR retries; any other error returns false
// and leaves errno for the caller.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the whole file; what was read before an error is kept in bytes and
// the error's number returned (0 when none).
int readAll(int fd, std::string& bytes) {
    // fstat comes first because open succeeds on a directory. Returning EISDIR makes load record a
    // read failure, so later saves refuse to replace the directory.
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0) return 0;
        else if (errno != EINTR) return errno;
    }
}

}  // namespace

// This is the default until the user interface installs its own handler. An empty function is also
// accepted, because firePropertyChangeEvent tests the handler before calling it.
std::function<void(const std::string&)> PreferenceStore::listenerErrorHandler =
    [](const std::string& message) {
        std::cerr << "Error notifying a preference change listener: " << message << std::endl;
    };

PreferenceStore::PreferenceStore() = default;
PreferenceStore::PreferenceStore(std::string fileName) : fileName_(std::move(fileName)) {}
PreferenceStore::~PreferenceStore() = default;

bool PreferenceStore::contains(const std::string& key) const {
    // True for a key that has only a default. isDefault differs: it is true for any key with no
    // stored value, whether or not a default exists.
    return values_.count(key) > 0 || defaults_.count(key) > 0;
}

// An unknown key counts as default. So does a key whose file form could not be decoded, because
// that key lives only in undecoded_.
bool PreferenceStore::isDefault(const std::string& key) const { return values_.count(key) == 0; }

std::string PreferenceStore::getString(const std::string& key) const {
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    return getDefaultString(key);
}

// Only the exact text "true" reads as true; "TRUE", "1" and "yes" read as false.
bool PreferenceStore::getBoolean(const std::string& key) const { return getString(key) == "true"; }

std::int32_t PreferenceStore::getInt(const std::string& key) const {
    // Keeps the low 32 bits of the 64-bit parse: "0x1FFFFFFFF" parses to 8589934591 and reads as
    // -1, and "4294967297" reads as 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(getLong(key)));
}

std::int64_t PreferenceStore::getLong(const std::string& key) const {
    return parseNumber(getString(key));
}

std::string PreferenceStore::getDefaultString(const std::string& key) const {
    auto it = defaults_.find(key);
    return it == defaults_.end() ? std::string() : it->second;
}

bool PreferenceStore::getDefaultBoolean(const std::string& key) const {
    return getDefaultString(key) == "true";
}

std::int32_t PreferenceStore::getDefaultInt(const std::string& key) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(getDefaultLong(key)));
}

std::int64_t PreferenceStore::getDefaultLong(const std::string& key) const {
    return parseNumber(getDefaultString(key));
}

// Defaults never reach the file and fire no event. A default set after a value was stored leaves
// getString returning the stored value.
void PreferenceStore::setDefault(const std::string& key, const std::string& value) { defaults_[key] = value; }
void PreferenceStore::setDefault(const std::string& key, bool value) { defaults_[key] = boolText(value); }
void PreferenceStore::setDefault(const std::string& key, std::int32_t value) { defaults_[key] = std::to_string(value); }
void PreferenceStore::setDefault(const std::string& key, std::int64_t value) { defaults_[key] = std::to_string(value); }

// Every setValue goes through here. Erasing undecoded_ lets a new value replace a file form the
// codec could not decode, and dirty_ makes needsSaving true.
void PreferenceStore::store(const std::string& key, const std::string& value) {
    values_[key] = value;
    undecoded_.erase(key);
    dirty_ = true;
}

void PreferenceStore::setValue(const std::string& key, const std::string& value) {
    // Compares with the current read, stored or default. Setting a key to its default text while
    // nothing is stored stores nothing, so the key stays default.
    std::string old = getString(key);
    if (old == value) return;
    store(key, value);
    firePropertyChangeEvent(key, old, value);
}

void PreferenceStore::setValue(const std::string& key, bool value) {
    bool old = getBoolean(key);
    if (old == value) return;
    store(key, boolText(value));
    firePropertyChangeEvent(key, boolText(old), boolText(value));
}

void PreferenceStore::setValue(const std::string& key, std::int32_t value) {
    // The comparison uses the typed read: with "0x10" stored, setValue(key, 16) does nothing and
    // the text stays "0x10". The event's old value is the number in decimal, not the stored text.
    std::int32_t old = getInt(key);
    if (old == value) return;
    store(key, std::to_string(value));
    firePropertyChangeEvent(key, std::to_string(old), std::to_string(value));
}

void PreferenceStore::setValue(const std::string& key, std::int64_t value) {
    std::int64_t old = getLong(key);
    if (old == value) return;
    store(key, std::to_string(value));
    firePropertyChangeEvent(key, std::to_string(old), std::to_string(value));
}

void PreferenceStore::setToDefault(const std::string& key) {
    auto it = values_.find(key);
    bool hadValue = it != values_.end();
    std::string old = hadValue ? it->second : std::string();
    if (hadValue) values_.erase(it);
    undecoded_.erase(key);
    // Marked changed even when nothing was stored, so needsSaving is true after any call.
    dirty_ = true;
    std::string now = getDefaultString(key);
    // Listeners hear real changes only (the autorun shortcut reacts to them).
    if (hadValue && old != now) firePropertyChangeEvent(key, old, now);
}

bool PreferenceStore::needsSaving() const { return dirty_; }

// Lists only keys in values_; undecoded keys and keys with only a default are left out.
std::vector<std::string> PreferenceStore::preferenceNames() const {
    std::vector<std::string> names;
    names.reserve(values_.size());
    for (const auto& entry : values_) names.push_back(entry.first);
    return names;
}

// Replaces any earlier codec for the key. It applies from the next load and save; values already
// loaded are not decoded again.
void PreferenceStore::setValueCodec(const std::string& key, ValueCodec codec) {
    codecs_[key] = std::move(codec);
}

// Ids count up from 1, so a removed listener's id is not handed out again.
int PreferenceStore::addPropertyChangeListener(PropertyChangeListener listener) {
    int id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void PreferenceStore::removePropertyChangeListener(int id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void PreferenceStore::firePropertyChangeEvent(const std::string& key, const std::string& oldValue,
                                              const std::string& newValue) {
    PropertyChangeEvent event{key, oldValue, newValue};
    // A copy, so a listener may add or remove listeners while being told.
    auto listeners = listeners_;
    // A listener that an earlier listener removes during this loop still hears this event, because
    // the loop runs over the copy.
    for (const auto& entry : listeners) {
        try {
            entry.second(event);
        } catch (const std::exception& e) {
            // Each error goes to the handler and the loop goes on, so a failing listener neither
            // stops the others nor undoes the stored value.
            if (listenerErrorHandler) listenerErrorHandler(e.what());
        } catch (...) {
            if (listenerErrorHandler) listenerErrorHandler("unknown error");
        }
    }
}

std::string PreferenceStore::trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Signs and spaces may repeat before the digits, and the last sign wins: "- +5" is 5 and "-0x1F"
// is -31.
std::int64_t PreferenceStore::parseNumber(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-') negative = true;
        else if (c == '+') negative = false;
        else if (c != ' ' && c != '\t') break;
    }
    unsigned base = 10;
    // The prefix counts only when at least one character follows it. "0x" alone stays base 10 and
    // reads as 0, because 'x' ends the digits.
    if (i + 2 < text.size() && text[i] == '0') {
        switch (text[i + 1]) {
            case 'x': case 'X': base = 16; break;
            case 'b': case 'B': base = 2; break;
            case 'o': case 'O': base = 8; break;
            default: break;
        }
        if (base != 10) i += 2;
    }
    // Wraps silently on overflow, as the file's number rule says.
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else break;
        // Digits stop at the first character outside the base: "12abc" is 12, "0b102" is 2, and
        // empty or non-numeric text is 0.
        if (digit >= base) break;
        value = value * base + digit;
    }
    // Negates in two's complement on the unsigned value, so it wraps instead of overflowing a
    // signed type.
    if (negative) value = ~value + 1;
    return static_cast<std::int64_t>(value);
}

// Merges into the maps already held: keys absent from the text keep their current values, and
// defaults are untouched.
void PreferenceStore::parse(const std::string& bytes) {
    std::string key, value;
    bool continuing = false;
    bool inValue = false;
    bool badKey = false;
    std::size_t lineNumber = 0;
    std::size_t entryLine = 0;
    // Skipped entries are counted and named by line number only: a line may
    // hold a secret, and garbage would make thousands of diagnostics.
    std::size_t skipped = 0;
    std::size_t firstSkipped = 0;
    auto skip = [&](std::size_t line) {
        if (skipped++ == 0) firstSkipped = line;
    };
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // A lone CR also ends a line.
        std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = bytes.size();
        // The line is trimmed before anything else, so an indented '#' line is a comment and a
        // backslash followed by trailing blanks still continues the entry.
        std::string line = trim(bytes.substr(pos, end - pos));
        ++lineNumber;
        pos = end;
        if (pos < bytes.size()) {
            // CR LF counts as one line end for the line numbers of diagnostics.
            if (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ++pos;
            ++pos;
        }
        // Blank and comment lines are skipped even inside a continued entry, which goes on with
        // the next line that holds text.
        if (line.empty() || line[0] == '#') continue;
        // A new entry starts only when the previous line did not end in a backslash. entryLine
        // stays at the entry's first line for diagnostics.
        if (!continuing) {
            key.clear();
            value.clear();
            inValue = false;
            badKey = false;
            entryLine = lineNumber;
        }
        continuing = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            // Chosen per character, because reaching '=' switches from key to value partway
            // through the line.
            std::string& part = inValue ? value : key;
            if (c == '\\') {
                // A backslash at the end of a line continues the entry: "a\" followed by "b=c"
                // gives key "ab" and value "c".
                if (i + 1 == line.size()) {
                    continuing = true;
                    break;
                }
                char next = line[++i];
                // An escaped control character spoils a key just as a raw one does.
                if (!inValue && isControl(next)) badKey = true;
                part += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
            } else if (c == '=' && !inValue) {
                // Only the first unescaped '=' splits the line; later ones fall to the else branch
                // and stay in the value.
                inValue = true;
            } else {
                if (!inValue && isControl(c)) badKey = true;
                part += c;
            }
        }
        if (continuing) continue;
        if (!inValue || badKey) {
            skip(entryLine);
            continue;
        }
        // Trimmed again so blanks around '=' are dropped: "a = b" stores key "a" and value "b".
        storeLoaded(trim(key), trim(value));
    }
    // An entry still continuing at the end of the file is dropped.
    if (continuing) skip(entryLine);
    // Goes to standard output with the file name and line number only, never the line's text.
    if (skipped > 0) {
        std::cout << (fileName_.empty() ? std::string("settings") : fileName_) << ": " << skipped
                  << (skipped == 1 ? " line was" : " lines were")
                  << " skipped (no \"=\", a control character in the key, or cut at the end), the first at line "
                  << firstSkipped << std::endl;
    }
}

void PreferenceStore::storeLoaded(const std::string& key, const std::string& fileForm) {
    auto codec = codecs_.find(key);
    // Keys without a codec, or whose codec has no decode, are stored as read.
    if (codec == codecs_.end() || !codec->second.decode) {
        values_[key] = fileForm;
        undecoded_.erase(key);
        return;
    }
    // Recorded before decoding, so serialise can write this form back if a later encode fails.
    fileForms_[key] = fileForm;
    try {
        values_[key] = codec->second.decode(fileForm);
        undecoded_.erase(key);
    } catch (const std::exception&) {
        // The key leaves values_, so reads fall through to the default, and the file form waits in
        // undecoded_ to be written back unchanged. The message names the key but not its text.
        values_.erase(key);
        undecoded_[key] = fileForm;
        std::cerr << "the stored value of \"" << key << "\" cannot be read; it is kept unchanged" << std::endl;
    }
}

// values_ and undecoded_ share no key, because each path that fills one map erases the key from
// the other. So each key is written once: stored values first, then undecoded file forms.
std::string PreferenceStore::serialise(std::map<std::string, std::string>& forms,
                                       std::string& codecFailure) const {
    std::string out;
    auto writeLine = [&out](const std::string& key, const std::string& fileForm) {
        appendEscaped(out, key, true);
        out += '=';
        appendEscaped(out, fileForm, false);
        out += '\n';
    };
    for (const auto& [key, value] : values_) {
        auto codec = codecs_.find(key);
        if (codec == codecs_.end() || !codec->second.encode) {
            writeLine(key, value);
            continue;
        }
        try {
            forms[key] = codec->second.encode(value);
        } catch (const std::exception& e) {
            // The other keys are still saved; this one keeps its file form.
            if (codecFailure.empty()) codecFailure = "\"" + key + "\" (" + e.what() + ")";
            auto kept = fileForms_.find(key);
            // With no earlier file form, the key is left out of the text altogether.
            if (kept == fileForms_.end()) continue;
            forms[key] = kept->second;
        }
        // forms collects the file forms of codec keys; save turns them into the new fileForms_
        // once the file is written.
        writeLine(key, forms[key]);
    }
    for (const auto& [key, fileForm] : undecoded_) {
        forms[key] = fileForm;
        writeLine(key, fileForm);
    }
    return out;
}

std::string PreferenceStore::codecFailureMessage(const std::string& codecFailure) const {
    return (fileName_.empty() ? std::string("settings") : fileName_) + ": the new value of " + codecFailure +
           " could not be protected and was not saved; the file keeps the value it had";
}

// Reads the stream to its end before parsing. Afterwards the store counts as unchanged, even
// though values may have been merged in.
void PreferenceStore::load(std::istream& in) {
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    parse(bytes);
    dirty_ = false;
}

void PreferenceStore::save(std::ostream& out) {
    std::map<std::string, std::string> forms;
    std::string codecFailure;
    std::string text = serialise(forms, codecFailure);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // A stream failure throws before the codec report. In both cases dirty_ stays true, and a
    // stream save never updates fileForms_.
    if (!out) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write settings");
    if (!codecFailure.empty()) throw std::runtime_error(codecFailureMessage(codecFailure));
    dirty_ = false;
}

void PreferenceStore::load() {
    removeStaleTemporaries(fileName_);
    int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        // No file (or no folder for one): nothing a save could lose.
        if (error == ENOENT || error == ENOTDIR) readFailure_.clear();
        else {
            readError_ = std::error_code(error, std::generic_category());
            readFailure_ = readError_.message();
        }
        // Restored in case the calls above changed errno, because throwErrno reads it.
        errno = error;
        // Every open failure throws, but only errors other than a missing file or folder block
        // later saves.
        throwErrno("cannot open " + fileName_);
    }
    std::string bytes;
    int error = readAll(fd, bytes);
    ::close(fd);
    // What was read before an error still counts.
    parse(bytes);
    dirty_ = false;
    if (error != 0) {
        readError_ = std::error_code(error, std::generic_category());
        readFailure_ = readError_.message();
        errno = error;
        throwErrno("cannot read " + fileName_);
    }
    // A whole read lifts any block left by an earlier failed load.
    readFailure_.clear();
}

void PreferenceStore::save() {
    // The values the file holds were never read: writing would lose them.
    if (!readFailure_.empty())
        throw std::system_error(readError_,
                                fileName_ + " could not be read whole when it was loaded, so it is not saved over");
    // Encode first: nothing of the file is touched before the text is whole.
    std::map<std::string, std::string> forms;
    std::string codecFailure;
    std::string text = serialise(forms, codecFailure);
    // Clears temporaries that killed saves left, before creating one of its own.
    removeStaleTemporaries(fileName_);
    // Written beside the file and renamed over it, so a crash never leaves
    // a cut settings file behind.
    std::string tempName;
    int fd = createTemporary(fileName_, tempName);
    if (fd < 0) throwErrno("cannot save " + fileName_);
    // errno is taken straight away, so a failing write or fsync reports its own error. The value
    // is used only when ok is false.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    // Renamed while still locked, so no other process takes it for stale.
    if (ok && ::rename(tempName.c_str(), fileName_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // On any failure the temporary is removed by name while the descriptor still holds the lock.
    if (!ok) ::unlink(tempName.c_str());
    ::close(fd);
    if (!ok) {
        errno = error;
        throwErrno("cannot save " + fileName_);
    }
    // Updated before the codec report is thrown, because the file now holds these forms, including
    // the old form kept for a key that failed to encode.
    fileForms_ = std::move(forms);
    // The file has already been replaced at this point. The throw only reports the key that
    // failed, and dirty_ stays true.
    if (!codecFailure.empty()) throw std::runtime_error(codecFailureMessage(codecFailure));
    dirty_ = false;
}

// Tries at most 100 times. Each try that loses its name to a cleaner closes the descriptor and
// starts again with a fresh name.
int PreferenceStore::createTemporary(const std::string& path, std::string& tempName) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = path + temporaryInfix + std::string(temporaryRandom, 'X');
        int fd = ::mkstemp(tempName.data());
        // A mkstemp failure ends the attempts at once, with errno left from mkstemp.
        if (fd < 0) return -1;
        // Owner only: the settings hold the protected password and mail addresses.
        struct stat opened{}, named{};
        // A blocking lock: it waits only while a cleaner that opened this same name holds its own
        // lock.
        if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::flock(fd, LOCK_EX) != 0) {
            int error = errno;
            ::unlink(tempName.c_str());
            ::close(fd);
            errno = error;
            return -1;
        }
        // A cleaner may have taken it for stale between mkstemp and flock.
        if (::fstat(fd, &opened) == 0 && ::lstat(tempName.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    // After 100 lost races the caller sees EAGAIN.
    errno = EAGAIN;
    return -1;
}

void PreferenceStore::removeStaleTemporaries(const std::string& path) {
    // No file name, no copies of it (and never other files' ".tmp-" names).
    if (path.empty() || path.back() == '/') return;
    // Example: "conf/settings" scans "conf" for "settings.tmp-" plus six characters; "/settings"
    // scans "/", and "settings" scans ".".
    auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                                            : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + temporaryInfix;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    // openat, fstatat and unlinkat resolve names through this descriptor, so every step acts on
    // the folder being read, even if the folder path is renamed meanwhile.
    const int dirFd = ::dirfd(dir.get());
    // The effective user, so only files this process could have created qualify.
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Requires the exact prefix and mkstemp's length, so names like "settings.tmp-abc" or
        // "other.tmp-a1b2c3" are never touched.
        if (name.size() != prefix.size() + temporaryRandom || name.compare(0, prefix.size(), prefix) != 0) continue;
        bool random = true;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            random = random && std::isalnum(static_cast<unsigned char>(name[i]));
        if (!random) continue;
        // O_NOFOLLOW makes a symlink fail to open, and O_NONBLOCK keeps a FIFO from blocking the
        // scan; S_ISREG below then rejects anything that is not a regular file.
        int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // opened is what the descriptor holds and named is what the name points to now. The file
        // is unlinked only when both are the same inode, so a name replaced after openat is left
        // alone.
        struct stat opened{}, named{};
        // Only our own regular files that no live writer holds locked.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == user &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
}

}  // namespace platform::preference
