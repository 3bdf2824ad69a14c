#include "pelmora/config/Config.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include "kvo/Crypt.h"
#include "pelmora/config/PasswordProtection.h"
#include "tarlo/sys/win32/Shell32.h"
#include "tarlo/time/Ticks.h"
#include "tarlo/time/WallClock.h"

using namespace std::string_view_literals;
using platform::preference::PreferenceStore;
namespace fs = std::filesystem;

namespace pelmora::config {

namespace {

const std::array<std::string_view, 17> settingsKeys = {
    "sourceDirectories", "destinationDirectory", "emailFrom", "emailTo", "gmailUsername",
    "gmailPassword", "emailFilter", "scanSubDirectories", "directoryNameInSubject",
    "filePathInMessage", "differentialBackup", "includeFilter", "excludeFilter", "autorun",
    "backupDaily", "extractFrom", "extractTo"};

// Archive base names come from file names, which never hold "/": no bare
// record can take this prefix, and the closing "/" keeps blanks at the end of
// a name, which the file reader would trim from a key.
constexpr std::string_view recordPrefix = "recordUtc/";
constexpr std::string_view legacyPrefix = "record/";
constexpr std::string_view scopePrefix = "recordScope/";
// Paths never hold a "/" at the end, nor anything a key loses on reading.
constexpr std::string_view mailedPrefix = "mailedRar/";
constexpr std::string_view recordSuffix = "/";
// Older files kept local ticks, taken at an offset no longer known. The zone
// farthest east is 14 hours ahead of UTC: read back that far, a record from
// before can only take more files once, never fewer.
constexpr std::int64_t maxZoneAhead = 14 * 3600 * tarlo::time::Ticks::perSecond;

// The home page's address, scrambled (45 bytes).
constexpr std::string_view homePageStored =
    "\x41\x7c\x17\x5a\x7e\x46\x88\x51\xc6\xc7\xdc\xbc\x64\xd1\x0a\x08"
    "\x55\x37\x84\xd4\x7e\xa3\x5a\x61\xb1\x72\x54\x06\x50\x97\x8b\x45"
    "\x66\xd8\xe6\xa6\x40\x73\xb5\x7f\xff\x38\xbf\x5f\x59"sv;

}  // namespace

// Before the owner below, so that it is still there when the owner saves.
std::function<void(const std::string&)> Config::tellSaveFailure;

namespace {

// Saves the program's Config when the program ends.
struct Owner {
    std::unique_ptr<Config> config;
    ~Owner() {
        if (config) config->save();
        Config::instance = nullptr;
    }
};
Owner owner;

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

Config* Config::instance = nullptr;

std::function<void(const std::string&)> openWith = [](const std::string& address) {
    tarlo::sys::win32::Shell32::openWithShell(address);
};

Config::Config() : Config(getConfigFilePath()) {}

Config::Config(const std::string& configFilePath) : store(configFilePath) {
    // Without its folder nothing could ever be saved: make it, for the owner only.
    try {
        PasswordProtection::makePrivateFolders(parentOf(configFilePath));
    } catch (const std::exception&) {
        // Loading then finds nothing and saving reports the failure.
    }
    store.setValueCodec("gmailPassword", PasswordProtection::codec(PasswordProtection::defaultKeyFile()));
    store.setDefault("backupDaily", std::int32_t{-1});
    load();
}

Config::~Config() = default;

Config& Config::create() {
    if (!owner.config) {
        owner.config = std::make_unique<Config>();
        instance = owner.config.get();
    }
    return *owner.config;
}

std::string Config::trimmed(const std::string& key) const { return PreferenceStore::trim(store.getString(key)); }

std::vector<std::string> Config::getSourceDirectories() {
    std::string text = trimmed("sourceDirectories");
    if (text.empty()) return {};
    std::vector<std::string> folders;
    std::string joined;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        // Pieces keep their blanks; only empty ones go.
        if (end > start) {
            folders.push_back(text.substr(start, end - start));
            if (!joined.empty()) joined += ';';
            joined += folders.back();
        }
        start = end + 1;
    }
    store.setValue("sourceDirectories", joined);
    return folders;
}

std::string Config::getDestinationDirectory() {
    std::string path = trimmed("destinationDirectory");
    if (path.empty()) return {};
    // "/" is the native separator here, so missing parents are made as well.
    makeOwnFolders(path);
    return path;
}

std::string Config::getTodayFolder() {
    std::string date = tarlo::time::WallClock::dateText(tarlo::time::Ticks::nowLocal(), true);
    std::string destination = getDestinationDirectory();
    std::string path = destination.empty() || destination.back() == '/' ? destination + date
                                                                          : destination + "/" + date;
    makeOwnFolders(path);
    return path;
}

std::string Config::getEmailFrom() { return trimmed("emailFrom"); }
std::string Config::getEmailTo() { return trimmed("emailTo"); }
std::string Config::getGmailUsername() { return trimmed("gmailUsername"); }
std::string Config::getGmailPassword() { return trimmed("gmailPassword"); }
std::string Config::getEmailFilter() { return trimmed("emailFilter"); }
bool Config::isScanSubDirectories() { return store.getBoolean("scanSubDirectories"); }
bool Config::isDirectoryNameInSubject() { return store.getBoolean("directoryNameInSubject"); }
bool Config::isFilePathInMessage() { return store.getBoolean("filePathInMessage"); }
bool Config::isDifferentialBackup() { return store.getBoolean("differentialBackup"); }
std::string Config::getIncludeFilter() { return trimmed("includeFilter"); }
std::string Config::getExcludeFilter() { return trimmed("excludeFilter"); }
bool Config::isAutorun() { return store.getBoolean("autorun"); }
std::int32_t Config::getBackupDaily() { return store.getInt("backupDaily"); }
std::string Config::getExtractFrom() { return store.getString("extractFrom"); }
std::string Config::getExtractTo() { return store.getString("extractTo"); }
PreferenceStore& Config::getPreferenceStore() { return store; }

void Config::load() {
    try {
        store.load();
    } catch (const std::exception&) {
        // No file yet: the defaults hold. A file that is there but could not
        // be read whole is kept from being saved over; the user is told why
        // the settings are missing.
        if (!store.getReadFailure().empty())
            std::cout << store.getFileName() << " could not be read (" << store.getReadFailure()
                      << "): settings in it may be missing, and it is not saved over while the program runs"
                      << std::endl;
    }
}

void Config::save() {
    try {
        store.save();
        saveFailure.clear();
    } catch (const std::exception& e) {
        saveFailure = std::string("The settings were not saved: ") + e.what();
        std::cout << saveFailure << std::endl;
        if (tellSaveFailure) tellSaveFailure(saveFailure);
    }
}

std::string Config::recordKey(const std::string& baseName) {
    return std::string(recordPrefix) + baseName + std::string(recordSuffix);
}

std::string Config::recordScopeKey(const std::string& baseName) {
    return std::string(scopePrefix) + baseName + std::string(recordSuffix);
}

bool Config::isSettingsKey(const std::string& key) {
    for (auto k : settingsKeys)
        if (k == key) return true;
    return false;
}

// Where older files kept a name's record in local ticks: under
// "record/NAME/", or before that under the bare name (never a setting's).
std::vector<std::string> Config::legacyRecordKeys(const std::string& baseName) {
    std::vector<std::string> keys{std::string(legacyPrefix) + baseName + std::string(recordSuffix)};
    if (!isSettingsKey(baseName) && baseName.rfind(legacyPrefix, 0) != 0 && baseName.rfind(recordPrefix, 0) != 0)
        keys.push_back(baseName);
    return keys;
}

std::int64_t Config::getRecord(const std::string& baseName) {
    std::string key = recordKey(baseName);
    if (!store.isDefault(key)) return store.getLong(key);
    for (const std::string& legacy : legacyRecordKeys(baseName)) {
        if (store.isDefault(legacy)) continue;
        std::int64_t local = store.getLong(legacy);
        if (local == 0) return 0;
        return local > INT64_MIN + maxZoneAhead ? local - maxZoneAhead : INT64_MIN + 1;
    }
    return 0;
}

std::string Config::getRecordScope(const std::string& baseName) { return store.getString(recordScopeKey(baseName)); }

void Config::setRecord(const std::string& baseName, std::int64_t ticks, const std::string& scope) {
    store.setValue(recordKey(baseName), ticks);
    // No scope left beside a record it does not speak for.
    if (!scope.empty())
        store.setValue(recordScopeKey(baseName), scope);
    else if (!store.isDefault(recordScopeKey(baseName)))
        store.setToDefault(recordScopeKey(baseName));
    // An older version finds no record then and takes every file once.
    for (const std::string& legacy : legacyRecordKeys(baseName))
        if (!store.isDefault(legacy)) store.setToDefault(legacy);
}

std::string Config::getMailedArchive(const std::string& path) {
    return store.getString(std::string(mailedPrefix) + path);
}

void Config::setMailedArchive(const std::string& path, const std::string& identity) {
    const std::string key = std::string(mailedPrefix) + path;
    if (identity.empty()) {
        if (!store.isDefault(key)) store.setToDefault(key);
    } else {
        store.setValue(key, identity);
    }
}

std::vector<std::string> Config::getMailedArchives() {
    std::vector<std::string> paths;
    for (const std::string& key : store.preferenceNames())
        if (key.starts_with(mailedPrefix)) paths.push_back(key.substr(mailedPrefix.size()));
    return paths;
}

std::string getSettingsFolder() {
    const std::string appData = tarlo::sys::win32::Shell32::getAppDataFolder();
    // Never the file system's root in its place.
    if (appData.empty())
        throw std::runtime_error("cannot find or make the settings folder: XDG_CONFIG_HOME or HOME must name, "
                                 "in UTF-8, a folder this user can create");
    return appData + "/Quenlow/Pelmora/";
}

std::string getConfigFilePath() { return getSettingsFolder() + "Pelmora.config"; }

std::string getDefaultBackupFolder() { return getSettingsFolder() + "backup"; }

void makeOwnFolders(const std::string& path) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) == 0) return;
    // Level by level, so that no level is ever open to others, even briefly.
    for (std::size_t end = path.find_first_not_of('/');; end = path.find_first_not_of('/', end)) {
        end = end == std::string::npos ? path.size() : std::min(path.find('/', end), path.size());
        const std::string level = path.substr(0, end);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            throw fs::filesystem_error("cannot create the folder", level, std::error_code(error, std::generic_category()));
        }
        if (end >= path.size()) break;
    }
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw fs::filesystem_error("cannot create the folder", path, std::make_error_code(std::errc::not_a_directory));
}

std::string getHomePageAddress() { return kvo::Crypt::decrypt(std::string(homePageStored)); }

void openHomePage() { openWith(getHomePageAddress()); }

void openAddress(const std::string& address) { openWith(address); }

const std::vector<std::vector<std::string>>& getProducts() {
    static const std::vector<std::vector<std::string>> products = [] {
        const std::string_view stored[3][3] = {
            {
                // name (21 bytes)
                "\x80\x25\xae\x5c\x59\x2b\xf8\x26\x1f\x97\x7f\xfe\x58\x1e\x77\xa3"
                "\x88\xd2\x29\x6d\x37"sv,
                // features (38 bytes)
                "\x8b\x9e\x47\x95\xc7\x9f\x82\x7e\x07\x63\xec\x82\xb0\xe3\xbb\xe3"
                "\x63\xab\x93\x99\x6d\x24\xa3\x35\x98\xba\x34\xdd\x4e\x78\xda\xc9"
                "\x40\x6c\xa3\x7c\x27\xf1"sv,
                // address (52 bytes)
                "\x7e\xdd\xfc\x93\xd9\xb7\xd3\x08\x89\x46\x47\x05\x63\xe0\x41\x81"
                "\x8a\xd6\xaf\x5d\x19\xf2\x21\x98\xbe\x33\xef\xdf\x97\xc6\x00\x0c"
                "\x99\xa4\x41\x71\x38\xc2\xee\x68\xfa\x34\xa4\x2a\xdb\xd9\xb7\x21"
                "\xee\xad\x15\xff"sv,
            },
            {
                // name (18 bytes)
                "\x25\x0a\xd3\xa7\x44\x6c\x3d\x8d\xd8\x2e\xed\x3a\xf0\x0c\xd3\xc0"
                "\xa3\x6a"sv,
                // features (34 bytes)
                "\x17\xe7\x69\x2e\x8b\x33\xed\x55\x0d\x23\xce\x87\xc9\x37\x6e\x36"
                "\xb4\x7e\xf6\x0d\x21\xd0\x01\x61\x9c\x85\xc7\xd1\x96\x84\xbe\x31"
                "\x81\xdd"sv,
                // address (59 bytes)
                "\x17\xc2\xbd\x58\x70\x70\x82\xb3\x30\xe9\x26\xfe\x3a\xc7\xd0\xaa"
                "\x63\xe9\xae\x56\xf0\x75\xd0\xc3\xa7\x1c\x0e\x44\xae\xe1\xb1\x67"
                "\xb0\x32\x80\xbb\x48\xc7\xaa\x5d\x12\x59\x14\x5f\x1a\x27\xbc\x07"
                "\x44\x0b\x8d\x77\xc6\xc8\xf3\xe4\x83\x63\xed"sv,
            },
            {
                // name (17 bytes)
                "\x04\x91\xca\xc8\x15\xf7\x44\x1a\x10\x6d\x1e\xe2\x21\x13\x1a\xc4"
                "\x00"sv,
                // features (32 bytes)
                "\xfb\xaf\xef\x9f\x67\xf7\xa5\x88\x02\x8a\xd8\xdb\xd6\x64\x09\x2a"
                "\xe6\xcd\xb5\xe9\xfe\xe2\x7d\xea\x9e\x99\x24\x29\xaf\x75\xdd\xa0"sv,
                // address (39 bytes)
                "\x8b\xde\xf9\x8c\x54\xc4\x1e\x1f\x5c\x65\xe2\x0a\x9e\x93\xdc\xb6"
                "\x1f\x15\xea\x62\xd4\xa1\x2c\xaf\xd6\x83\xcc\x18\x52\xc5\xa8\x4e"
                "\x66\x64\xde\xf4\x33\xf3\x3d"sv,
            },
        };
        std::vector<std::vector<std::string>> table;
        for (const auto& record : stored)
            table.push_back({std::string(record[0]), std::string(record[1]), std::string(record[2])});
        return table;
    }();
    return products;
}

}  // namespace pelmora::config
