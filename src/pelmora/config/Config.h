#pragma once
// pelmora/config: the program's settings and embedded images. Config wraps
// the preference store on "Pelmora.config": the file is read once at
// start-up, pages and the backup job read every setting through Config on
// each use and write through the store, and the store goes back to the file
// on OK and at exit. The mail password is sealed in the file
// (PasswordProtection); the backup job's mailing times live beside the
// settings under keys of their own.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/preference/PreferenceStore.h"

namespace pelmora::config {

class Config {
public:
    // On getConfigFilePath(); the settings folder is created (0700) when
    // missing, the password codec and the default of "backupDaily" are set,
    // and the file is loaded: no file is not an error; a file that could not
    // be read whole is reported on standard output and never saved over.
    Config();
    explicit Config(const std::string& configFilePath);

    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    virtual std::vector<std::string> getSourceDirectories();
    virtual std::string getDestinationDirectory();
    virtual std::string getTodayFolder();
    virtual std::string getEmailFrom();
    virtual std::string getEmailTo();
    virtual std::string getGmailUsername();
    virtual std::string getGmailPassword();
    virtual std::string getEmailFilter();
    virtual bool isScanSubDirectories();
    virtual bool isDirectoryNameInSubject();
    virtual bool isFilePathInMessage();
    virtual bool isDifferentialBackup();
    virtual std::string getIncludeFilter();
    virtual std::string getExcludeFilter();
    virtual bool isAutorun();
    virtual std::int32_t getBackupDaily();
    virtual std::string getExtractFrom();
    virtual std::string getExtractTo();
    virtual platform::preference::PreferenceStore& getPreferenceStore();
    virtual void load();
    // Errors are not raised: they are written to standard output and handed
    // to tellSaveFailure; lastSaveFailure() keeps the message until a save
    // succeeds.
    virtual void save();
    const std::string& lastSaveFailure() const { return saveFailure; }
    // Where a failed save is told while the program runs (its error
    // balloon); empty, standard output alone tells it.
    static std::function<void(const std::string& message)> tellSaveFailure;
    virtual ~Config();

    // The differential record: UTC ticks of the scan whose files were last
    // mailed under an archive base name, 0 when none. Kept under
    // recordKey(baseName) ("recordUtc/" + name + "/") so a folder named like
    // a setting cannot overwrite it and any name comes back from the file
    // whole. A record an older file kept in local ticks (under "record/" +
    // name + "/" or the bare name) is read 14 hours earlier, so that it takes
    // more files once rather than fewer; a new record replaces it.
    //
    // Beside it, under recordScopeKey(baseName) ("recordScope/" + name + "/"),
    // what the scan behind the record covered (PathScan::scopeOf): a record
    // speaks only for that scope. Empty when unknown (a record kept before
    // scopes were, or from a packing that did not say): such a record is
    // taken as it is.
    std::int64_t getRecord(const std::string& baseName);
    std::string getRecordScope(const std::string& baseName);
    void setRecord(const std::string& baseName, std::int64_t ticks, const std::string& scope = "");
    static std::string recordKey(const std::string& baseName);
    static std::string recordScopeKey(const std::string& baseName);
    static std::vector<std::string> legacyRecordKeys(const std::string& baseName);
    static bool isSettingsKey(const std::string& key);

    // Archives the server took that kept their ".rar" name (the rename to
    // ".zip" failed), by path: what the file was when it was mailed, so that
    // no later run mails it again. Empty when none; setting it empty forgets.
    std::string getMailedArchive(const std::string& path);
    void setMailedArchive(const std::string& path, const std::string& identity);
    std::vector<std::string> getMailedArchives();

    // The one Config of the program, made by create().
    static Config* instance;
    // Makes Config::instance on the settings file, once; that Config saves
    // the file when the program ends (errors ignored).
    static Config& create();

private:
    std::string trimmed(const std::string& key) const;

    platform::preference::PreferenceStore store;
    std::string saveFailure;
};

std::string getSettingsFolder();       // application-data folder + "/Quenlow/Pelmora/"; raises when none
std::string getConfigFilePath();       // settings folder + "Pelmora.config"
std::string getDefaultBackupFolder();  // settings folder + "backup"
// Creates a folder and its missing parents, each for the user alone
// (backups are private whatever the umask); raises naming what failed.
void makeOwnFolders(const std::string& path);

// Opens the product's home page / an address with the desktop's handler.
void openHomePage();
void openAddress(const std::string& address);
// How addresses are opened: the shell's default handler; tests replace it.
extern std::function<void(const std::string& address)> openWith;

// The home page's address in plain text (the About page shows it too).
std::string getHomePageAddress();
// The Products page's table: three records of name, features and web
// address, each text stored scrambled (kvo::Crypt::decrypt gives it back).
const std::vector<std::vector<std::string>>& getProducts();

}  // namespace pelmora::config
