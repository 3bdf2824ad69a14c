/*
 * Checks how Config finds, loads, reads and saves its settings file, how it protects the mail
 * password, and how it keeps differential backup records. Each test points XDG_CONFIG_HOME and
 * XDG_DATA_HOME at a fresh temporary folder before any Config is built, because Config resolves
 * its paths from those variables. Tests then drive Config through its preference store and check
 * the file text, permission bits and console output that result. The helpers count change events
 * around one action, read a path's permission bits, and compute the name the day folder should
 * get.
 */
#include "pelmora/config/Config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "kvo/Crypt.h"
#include "support/OrdinaryUser.h"
#include "support/TempDir.h"
#include "tarlo/time/Ticks.h"
#include "tarlo/time/WallClock.h"

using pelmora::config::Config;
using platform::preference::PropertyChangeEvent;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace cfg = pelmora::config;
namespace fs = std::filesystem;

namespace {

// Points the settings and key folders into a temporary folder for one test.
class ConfigTest : public testing::Test {
protected:
    // Each value is saved before it is overwritten, so TearDown can put it back; the config and
    // data folders under dir do not exist yet, and several tests check that Config makes them
    // itself.
    void SetUp() override {
        saveEnv("XDG_CONFIG_HOME");
        saveEnv("XDG_DATA_HOME");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    // Restores every variable saveEnv recorded, including HOME when a test saved it too, and
    // unsets those that had no value, so one test's environment never leaks into the next.
    void TearDown() override {
        for (const auto& [name, value] : savedEnv_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

    // Ends in a slash, to match the exact text the first test expects from getSettingsFolder.
    std::string settingsFolder() const { return dir / "config/Quenlow/Pelmora/"; }
    std::string configFile() const { return settingsFolder() + "Pelmora.config"; }
    void writeSettings(const std::string& text) { writeFile(configFile(), text); }

    TempDir dir;

    // Protected so a test can also save HOME; nullopt marks a variable that was unset, which
    // TearDown must unset rather than set to an empty string.
    void saveEnv(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        savedEnv_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

// Masks with 07777 so the setuid, setgid and sticky bits count along with the permission bits;
// 0xFFFF cannot come out of that mask, so a path that cannot be stat'ed never equals an expected
// mode such as 0700.
unsigned modeOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// The listener captures events by reference, so it is removed by its id before the counter goes
// out of scope; only events fired during action are counted.
int countEvents(Config& config, const std::function<void()>& action) {
    int events = 0;
    int id = config.getPreferenceStore().addPropertyChangeListener([&](const PropertyChangeEvent&) { ++events; });
    action();
    config.getPreferenceStore().removePropertyChangeListener(id);
    return events;
}

// Later tests expect this text to name the day folder under the destination, and expect it to be
// eight characters long.
std::string today() {
    return tarlo::time::WallClock::dateText(tarlo::time::Ticks::nowLocal(), true);
}

}  // namespace

// ---- paths and the settings folder ----

TEST_F(ConfigTest, PathsLiveUnderTheApplicationDataFolder) {
    EXPECT_EQ(cfg::getSettingsFolder(), settingsFolder());
    EXPECT_EQ(cfg::getConfigFilePath(), settingsFolder() + "Pelmora.config");
    EXPECT_EQ(cfg::getDefaultBackupFolder(), settingsFolder() + "backup");
}

// Without an application-data folder the settings would be at the file
// system's root: no settings folder is given instead, and none is made.
TEST_F(ConfigTest, NoSettingsFolderWithoutAnApplicationDataFolder) {
    // HOME is saved so TearDown restores it; with XDG_CONFIG_HOME empty the folder must come from
    // HOME, which is made unusable here. Both the free function and the constructor must throw,
    // and nothing may be created at the root.
    saveEnv("HOME");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    ::setenv("HOME", (dir / std::string(5000, 'h')).c_str(), 1);  // past any path Linux takes
    EXPECT_THROW(cfg::getSettingsFolder(), std::runtime_error);
    EXPECT_THROW(Config(), std::runtime_error);
    EXPECT_FALSE(fs::exists("/Quenlow"));
}

// Both folders Config creates, the vendor folder and the program folder under it, must get mode
// 0700; the store must use the config file inside them.
TEST_F(ConfigTest, MakesItsSettingsFolderForTheOwnerOnly) {
    ASSERT_FALSE(fs::exists(settingsFolder()));
    Config config;
    EXPECT_EQ(modeOf(settingsFolder()), 0700u);
    EXPECT_EQ(modeOf(dir / "config/Quenlow"), 0700u);
    EXPECT_EQ(config.getPreferenceStore().getFileName(), configFile());

    // So the first save on a fresh machine keeps the settings.
    config.getPreferenceStore().setValue("emailTo", "me@example.org");
    config.save();
    // A second Config reads what the first saved, which shows the folder was usable; the saved
    // file itself must be 0600.
    Config again;
    EXPECT_EQ(again.getEmailTo(), "me@example.org");
    EXPECT_EQ(modeOf(configFile()), 0600u);
}

// A regular file at the vendor folder's path blocks the folders from being made. Neither load nor
// save may throw; backupDaily keeps its default of -1, and needsSaving stays true because the
// failed save left the change pending.
TEST_F(ConfigTest, UnusableSettingsFolderIsNotAnError) {
    writeFile(dir / "config/Quenlow", "a file where the folder should be");
    Config config;  // load fails quietly
    config.getPreferenceStore().setValue("emailTo", "x");
    config.save();  // and so does the save
    EXPECT_EQ(config.getBackupDaily(), -1);
    EXPECT_TRUE(config.getPreferenceStore().needsSaving());
}

TEST_F(ConfigTest, CreateMakesTheOneInstanceThatSavesAtExit) {
    // EXPECT_EXIT runs the block in a child process. std::_Exit(2) skips exit handlers, so a
    // failed singleton check writes nothing, while std::exit(0) runs them; the parent then reads
    // the file to see that the save at exit wrote the one changed value.
    EXPECT_EXIT(
        {
            Config& config = Config::create();
            if (Config::instance != &config || &Config::create() != &config) std::_Exit(2);
            config.getPreferenceStore().setValue("emailTo", "exit@example.org");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(configFile()), "emailTo=exit@example.org\n");
}

// ---- settings files the program cannot read or write ----

TEST_F(ConfigTest, UnreadableSettingsFileIsNeverWipedAtExit) {
    // The whole file is kept for a byte-for-byte comparison after the run, to show the save at
    // exit did not overwrite it.
    const std::string full =
        "emailTo=me@example.org\ngmailUsername=me\ngmailPassword=enc1\\:c2VhbGVk\n"
        "sourceDirectories=/home/me/docs\nrecord/docs/=638700000000000000\n";
    writeSettings(full);
    // Mode 0 makes the file unreadable, and the temporary tree is handed to an ordinary user,
    // since root would read the file anyway.
    ASSERT_EQ(::chmod(configFile().c_str(), 0), 0);
    ASSERT_TRUE(testsupport::giveToOrdinaryUser(dir.str()));
    // Root reads a file whatever its mode: the program runs as an ordinary user.
    auto run = testsupport::runAsOrdinaryUser([]() -> int {
        Config& config = Config::create();
        // Exit code 2 marks a file that was read in spite of mode 0.
        if (!config.getEmailTo().empty()) std::_Exit(2);
        config.getPreferenceStore().setValue("autorun", true);
        std::exit(0);  // the exit saves, as the program's does
    });
    // Skips the test where no ordinary user could be run, rather than failing it.
    if (!run.ran) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Said at start-up, and again when the save at exit is refused.
    EXPECT_NE(run.output.find(configFile() + " could not be read (Permission denied)"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("The settings were not saved: "), std::string::npos) << run.output;
    ASSERT_EQ(::chmod(configFile().c_str(), 0600), 0);
    EXPECT_EQ(readFile(configFile()), full);
    // Exactly one entry must remain in the settings folder: no temporary or replacement file may
    // be left beside the original.
    EXPECT_EQ(std::distance(fs::directory_iterator(settingsFolder()), fs::directory_iterator()), 1);
}

// Runs two ways of making the key unusable against three file shapes: one with a sealed password
// of 56 'A's after the prefix, one with a plain password from an older file, and one with no
// password at all.
TEST_F(ConfigTest, WithoutAUsableKeyEverythingButThePasswordIsSaved) {
    const std::string sealedElsewhere = "gmailPassword=enc1\\:" + std::string(56, 'A') + "\n";
    struct Case {
        std::string file;
        std::string keptLine;  // the password's line after the save; empty: none
    };
    const std::vector<Case> cases = {
        {sealedElsewhere + "emailTo=old@example.org\nrecord/docs/=5\n", sealedElsewhere},
        {"gmailPassword=oldplain\nemailTo=old@example.org\nrecord/docs/=5\n", "gmailPassword=oldplain\n"},
        {"emailTo=old@example.org\nrecord/docs/=5\n", ""},
    };
    // No key can be made or read: the data folder under a regular file, or
    // a folder where the key should be (never replaced by a new key).
    const std::vector<std::function<void()>> unusableKeys = {
        [&] { writeFile(dir / "data", "a file where the data folder should be"); },
        [&] { fs::create_directories(dir / "data/Quenlow/Pelmora/key/inside"); },
    };
    // Together the nested loops give six runs, each starting from a cleared data folder.
    for (const auto& makeKeyUnusable : unusableKeys) {
        for (const auto& c : cases) {
            // Removes whatever the previous run left, including the regular file the first way
            // puts at the data path.
            fs::remove_all(dir / "data");
            makeKeyUnusable();
            writeSettings(c.file);
            // Output from loading is captured only so that it stays out of the test log; it is not
            // checked.
            testing::internal::CaptureStderr();
            Config config;
            testing::internal::GetCapturedStderr();
            auto& store = config.getPreferenceStore();
            store.setValue("gmailPassword", "brand new pw");
            store.setValue("emailTo", "new@example.org");
            store.setValue("autorun", true);
            // The save reports on stdout. The report must name the key and the reason, and must
            // never show the new password.
            testing::internal::CaptureStdout();
            config.save();
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("gmailPassword"), std::string::npos) << out;
            EXPECT_NE(out.find("could not be protected"), std::string::npos) << out;
            EXPECT_EQ(out.find("brand new pw"), std::string::npos) << out;

            std::string text = readFile(configFile());
            EXPECT_NE(text.find("emailTo=new@example.org\n"), std::string::npos) << text;
            EXPECT_NE(text.find("autorun=true\n"), std::string::npos) << text;
            EXPECT_NE(text.find("record/docs/=5\n"), std::string::npos) << text;
            EXPECT_EQ(text.find("brand new pw"), std::string::npos) << text;
            // With no old password line, none may be written; otherwise the old line must come
            // back unchanged, and the new password is dropped.
            if (c.keptLine.empty()) EXPECT_EQ(text.find("gmailPassword"), std::string::npos) << text;
            else EXPECT_NE(text.find(c.keptLine), std::string::npos) << text;
            // In the folder case the folder must still be there, never replaced by a newly made
            // key file.
            EXPECT_FALSE(fs::is_regular_file(dir / "data/Quenlow/Pelmora/key"));
        }
    }
}

// First seals a real password with a fresh key, so that the cuts below come from a genuine sealed
// line.
TEST_F(ConfigTest, DamagedLinesGiveNoPasswordAndTheRestIsSavedBack) {
    std::string sealed;
    {
        Config config;
        config.getPreferenceStore().setValue("gmailPassword", "abcd efgh ijkl mnop");
        config.save();
        sealed = readFile(configFile());
    }
    // The password's line cut at several places, beside good lines and junk.
    const std::string good = "emailTo=me@example.org\nsourceDirectories=/home/me/docs\nrecord/docs/=5\n";
    std::vector<std::string> cuts = {"gmailPassword=e", "gmailPassword=enc", "gmailPassword=enc1",
                                     "gmailPassword=enc1\\:", "gmailPassword=enc1\\:c2Vh"};
    // Also cuts the whole saved text at 20, 40 and 60 bytes; 20 bytes is exactly the prefix up to
    // and including the escaped colon.
    for (std::size_t n : {20u, 40u, 60u}) cuts.push_back(sealed.substr(0, n));
    for (const auto& cut : cuts) {
        // Every file has one junk line holding control bytes, which is the single skipped line the
        // load must report; the cut password line sits between good lines.
        writeSettings("emailTo=me@example.org\n\x01\x7f junk=1\n" + cut + "\nsourceDirectories=/home/me/docs\n"
                      "record/docs/=5\n");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Config config;
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.getGmailPassword(), "") << cut;
        EXPECT_NE(out.find("1 line was skipped"), std::string::npos) << out;
        // Only cuts with more than four characters past the 20-character prefix are checked, and
        // that part must never appear on stderr.
        if (cut.size() > 24) {
            EXPECT_EQ(err.find(cut.substr(20)), std::string::npos) << err;  // never shown
        }
        config.getPreferenceStore().setValue("autorun", true);
        config.save();
        std::string text = readFile(configFile());
        for (const auto& line : {"emailTo=me@example.org\n", "sourceDirectories=/home/me/docs\n",
                                 "record/docs/=5\n", "autorun=true\n"})
            EXPECT_NE(text.find(line), std::string::npos) << cut << "\n" << text;
        // The damaged line must be written back exactly as read, while the junk line is dropped on
        // save.
        EXPECT_NE(text.find(cut + "\n"), std::string::npos) << text;  // kept as it was, never read as plain
        EXPECT_EQ(text.find("junk"), std::string::npos) << text;
    }
}

// ---- getters ----

TEST_F(ConfigTest, TextGettersTrimExceptTheRestorePaths) {
    // In the file, "\\t", "\\n" and "\\r" are escapes, while \f and \v are literal bytes. The
    // getters must trim all of them from both ends.
    writeSettings(
        "emailFrom=\\t a@b.c \\n\n"
        "emailTo=  d@e.f\\r\n"
        "gmailUsername=\f user\v\n"
        "emailFilter=[x] \n"
        "includeFilter=\\t*.doc|*.txt\\t\n"
        "excludeFilter=  *.tmp  \n");
    Config config;
    EXPECT_EQ(config.getEmailFrom(), "a@b.c");
    EXPECT_EQ(config.getEmailTo(), "d@e.f");
    EXPECT_EQ(config.getGmailUsername(), "user");
    EXPECT_EQ(config.getEmailFilter(), "[x]");
    EXPECT_EQ(config.getIncludeFilter(), "*.doc|*.txt");
    EXPECT_EQ(config.getExcludeFilter(), "*.tmp");

    auto& store = config.getPreferenceStore();
    store.setValue("gmailUsername", "\v\f user \t");
    // The restore paths come back exactly as stored, with leading and trailing blanks kept.
    store.setValue("extractFrom", " C:\\b.zip ");
    store.setValue("extractTo", "\tout ");
    EXPECT_EQ(config.getGmailUsername(), "user");
    EXPECT_EQ(config.getExtractFrom(), " C:\\b.zip ");
    EXPECT_EQ(config.getExtractTo(), "\tout ");
}

// No getter caches: values set after construction, and a changed default, show up at once.
TEST_F(ConfigTest, EveryGetterReadsTheStoreAfresh) {
    Config config;
    auto& store = config.getPreferenceStore();
    EXPECT_FALSE(config.isScanSubDirectories());
    EXPECT_FALSE(config.isDirectoryNameInSubject());
    EXPECT_FALSE(config.isFilePathInMessage());
    EXPECT_FALSE(config.isDifferentialBackup());
    EXPECT_FALSE(config.isAutorun());
    for (const char* key : {"scanSubDirectories", "directoryNameInSubject", "filePathInMessage",
                            "differentialBackup", "autorun"})
        store.setValue(key, true);
    EXPECT_TRUE(config.isScanSubDirectories());
    EXPECT_TRUE(config.isDirectoryNameInSubject());
    EXPECT_TRUE(config.isFilePathInMessage());
    EXPECT_TRUE(config.isDifferentialBackup());
    EXPECT_TRUE(config.isAutorun());
    store.setDefault("emailFilter", "[backup]");
    EXPECT_EQ(config.getEmailFilter(), "[backup]");
}

// "True" and "TRUE" read as false; only "true" counts.
TEST_F(ConfigTest, BooleansAreTrueOnlyForLowerCaseTrue) {
    writeSettings("scanSubDirectories=True\ndifferentialBackup=true\nautorun=TRUE\n");
    Config config;
    EXPECT_FALSE(config.isScanSubDirectories());
    EXPECT_TRUE(config.isDifferentialBackup());
    EXPECT_FALSE(config.isAutorun());
}

// Worked cases: a missing key gives -1; leading zeros, a leading blank and trailing letters are
// ignored ("007" and "7x" give 7, " 23" gives 23); "0x10" is read as hex, giving 16; "x" and the
// empty text give 0.
TEST_F(ConfigTest, BackupDailyDefaultsToMinusOneAndFollowsTheNumberRule) {
    const std::vector<std::pair<std::optional<std::string>, std::int32_t>> cases = {
        {std::nullopt, -1}, {"7", 7}, {"007", 7}, {"7x", 7}, {"x", 0}, {"0x10", 16}, {"-1", -1},
        {" 23", 23}, {"", 0},
    };
    for (const auto& [stored, expected] : cases) {
        // For the missing case another key is written, so the file exists and only backupDaily is
        // absent.
        writeSettings(stored ? "backupDaily=" + *stored + "\n" : std::string("emailTo=x\n"));
        Config config;
        EXPECT_EQ(config.getBackupDaily(), expected) << stored.value_or("(absent)");
        // The Advanced page registers the same default again: no change.
        config.getPreferenceStore().setDefault("backupDaily", std::int32_t{-1});
        EXPECT_EQ(config.getBackupDaily(), expected);
    }
}

// -1 given as a number and as text both equal the default, so nothing is written and the file ends
// up empty.
TEST_F(ConfigTest, AnHourLeftAtMinusOneIsNotWritten) {
    Config config;
    config.getPreferenceStore().setValue("backupDaily", std::int32_t{-1});
    config.getPreferenceStore().setValue("backupDaily", std::string("-1"));
    config.save();
    EXPECT_EQ(readFile(configFile()), "");
}

// ---- source folders ----

TEST_F(ConfigTest, SourceDirectoriesAreNormalisedAndWrittenBackOnce) {
    // events counts the change events getSourceDirectories fires when it writes the normalised
    // text back; after is what the store holds afterwards.
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> folders;
        std::optional<std::string> after;  // nullopt: nothing stored
        int events;
    };
    // The whole text is trimmed and empty entries are dropped, but blanks inside an entry stay:
    // "C:\\a ; C:\\b" keeps both inner blanks and is not rewritten. ";;" becomes an empty list and
    // an empty stored text, with one event.
    const std::vector<Case> cases = {
        {"  C:\\a;;C:\\b;  ", {"C:\\a", "C:\\b"}, "C:\\a;C:\\b", 1},
        {";;", {}, "", 1},
        {"C:\\a ; C:\\b", {"C:\\a ", " C:\\b"}, "C:\\a ; C:\\b", 0},
        {"/home/me/docs;/srv/data", {"/home/me/docs", "/srv/data"}, "/home/me/docs;/srv/data", 0},
        {";/x;", {"/x"}, "/x", 1},
        {std::nullopt, {}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        Config config;
        auto& store = config.getPreferenceStore();
        if (c.stored) store.setValue("sourceDirectories", *c.stored);
        std::vector<std::string> folders;
        int events = countEvents(config, [&] { folders = config.getSourceDirectories(); });
        std::string label = c.stored.value_or("(absent)");
        EXPECT_EQ(folders, c.folders) << label;
        EXPECT_EQ(events, c.events) << label;
        if (c.after) EXPECT_EQ(store.getString("sourceDirectories"), *c.after) << label;
        else EXPECT_TRUE(store.isDefault("sourceDirectories")) << label;
        // A second call changes nothing.
        EXPECT_EQ(countEvents(config, [&] { EXPECT_EQ(config.getSourceDirectories(), c.folders); }), 0) << label;
    }
}

// Unlike ";;", a value of only blanks yields no folders and is not rewritten.
TEST_F(ConfigTest, BlankSourceDirectoriesAreLeftAsStored) {
    Config config;
    config.getPreferenceStore().setValue("sourceDirectories", "  ");
    EXPECT_EQ(countEvents(config, [&] { EXPECT_TRUE(config.getSourceDirectories().empty()); }), 0);
    EXPECT_EQ(config.getPreferenceStore().getString("sourceDirectories"), "  ");
}

// ---- destination and today's folder ----

TEST_F(ConfigTest, BlankDestinationIsNoneAndCreatesNothing) {
    // A blank destination gives "", and the count of entries under dir must not change, so nothing
    // is created.
    Config config;
    EXPECT_EQ(config.getDestinationDirectory(), "");
    config.getPreferenceStore().setValue("destinationDirectory", " \t ");
    auto before = std::distance(fs::recursive_directory_iterator(dir.path()), fs::recursive_directory_iterator());
    EXPECT_EQ(config.getDestinationDirectory(), "");
    auto after = std::distance(fs::recursive_directory_iterator(dir.path()), fs::recursive_directory_iterator());
    EXPECT_EQ(before, after);
}

TEST_F(ConfigTest, DestinationIsCreatedWithItsMissingParents) {
    Config config;
    auto& store = config.getPreferenceStore();
    // The path is trimmed before it is used and created.
    store.setValue("destinationDirectory", "  " + (dir / "backups") + " ");
    EXPECT_EQ(config.getDestinationDirectory(), dir / "backups");
    EXPECT_TRUE(fs::is_directory(dir / "backups"));

    // "/" is the separator here, so missing parents are made too.
    store.setValue("destinationDirectory", dir / "deep/er/dest");
    EXPECT_EQ(config.getDestinationDirectory(), dir / "deep/er/dest");
    EXPECT_TRUE(fs::is_directory(dir / "deep/er/dest"));

    // The default destination inside the settings folder works on a fresh machine.
    store.setDefault("destinationDirectory", cfg::getDefaultBackupFolder());
    store.setToDefault("destinationDirectory");
    EXPECT_EQ(config.getDestinationDirectory(), cfg::getDefaultBackupFolder());
    EXPECT_TRUE(fs::is_directory(cfg::getDefaultBackupFolder()));
}

// A path through a regular file throws filesystem_error on every call, not just the first.
// getTodayFolder throws as well, since it builds on the destination.
TEST_F(ConfigTest, DestinationBehindAFileRaisesOnEveryCall) {
    writeFile(dir / "file", "x");
    Config config;
    config.getPreferenceStore().setValue("destinationDirectory", dir / "file/dest");
    EXPECT_THROW(config.getDestinationDirectory(), fs::filesystem_error);
    EXPECT_THROW(config.getDestinationDirectory(), fs::filesystem_error);
    EXPECT_THROW(config.getTodayFolder(), fs::filesystem_error);

    // An existing file at the path itself is taken as it is.
    config.getPreferenceStore().setValue("destinationDirectory", dir / "file");
    EXPECT_EQ(config.getDestinationDirectory(), dir / "file");
}

TEST_F(ConfigTest, TodayFolderIsMadeUnderTheDestination) {
    Config config;
    auto& store = config.getPreferenceStore();
    // One destination has a trailing slash, so base adds a slash only when it is missing; this
    // catches a doubled separator.
    for (const std::string& destination : {dir / "dest", dir / "dest2/"}) {
        store.setValue("destinationDirectory", destination);
        // Today's text is taken before and after the call, so a run that crosses midnight still
        // passes.
        std::string before = today();
        std::string folder = config.getTodayFolder();
        std::string base = destination.back() == '/' ? destination : destination + "/";
        EXPECT_TRUE(folder == base + before || folder == base + today()) << folder;
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(folder.size(), base.size() + 8);
        // The second call finds the folder already there and returns the same path.
        EXPECT_EQ(config.getTodayFolder(), folder);  // existing: taken as it is
    }
}

// With no destination, an eight-character relative folder is made under the current directory.
TEST_F(ConfigTest, TodayFolderWithoutDestinationIsRelative) {
    Config config;
    auto cwd = fs::current_path();
    // The working directory is moved into dir and restored before the expectations run; made is
    // computed first, because folder is relative.
    fs::current_path(dir.path());
    std::string folder = config.getTodayFolder();
    bool made = fs::is_directory(dir / folder);
    fs::current_path(cwd);
    EXPECT_EQ(folder.size(), 8u);
    EXPECT_TRUE(made);
}

// ---- the file ----

TEST_F(ConfigTest, LineEndingsAndFileRulesReadAlike) {
    // The text covers blanks around the equals sign, an escaped colon and backslash (read as
    // "C:\\x"), a line with no equals sign, an empty key, and a trailing backslash that joins the
    // next line with its leading blanks dropped, giving "/a;/b".
    const std::string lf =
        "destinationDirectory = C\\:\\\\x \nemailTo=a@b.c\nletters only\n=v\nsourceDirectories=/a;\\\n  /b\n";
    std::string crlf;
    // The same text with every newline turned into CR LF must read exactly alike.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& text : {lf, crlf}) {
        writeSettings(text);
        testing::internal::CaptureStdout();
        Config config;
        testing::internal::GetCapturedStdout();
        auto& store = config.getPreferenceStore();
        EXPECT_EQ(store.getString("destinationDirectory"), "C:\\x");
        EXPECT_EQ(config.getEmailTo(), "a@b.c");
        EXPECT_EQ(store.getString(""), "v");
        EXPECT_EQ(config.getSourceDirectories(), (std::vector<std::string>{"/a", "/b"}));
        // Loading alone must not mark the store as needing a save.
        EXPECT_FALSE(store.needsSaving());
    }
}

// Setting the default's text while the file holds a different value stores it as a real value;
// setToDefault then removes it, so the saved file is empty.
TEST_F(ConfigTest, DefaultsRestoredAreDroppedFromTheFile) {
    writeSettings("emailFilter=[mine]\n");
    Config config;
    auto& store = config.getPreferenceStore();
    store.setDefault("emailFilter", "[backup]");
    store.setValue("emailFilter", "[backup]");  // differs from "[mine]": stored
    EXPECT_FALSE(store.isDefault("emailFilter"));
    store.setToDefault("emailFilter");
    config.save();
    EXPECT_EQ(readFile(configFile()), "");

    // With no file value, setting the default's text leaves the key at its default.
    Config fresh;
    fresh.getPreferenceStore().setDefault("emailFilter", "[backup]");
    fresh.getPreferenceStore().setValue("emailFilter", "[backup]");
    EXPECT_TRUE(fresh.getPreferenceStore().isDefault("emailFilter"));
}

// ---- the password ----

TEST_F(ConfigTest, PasswordIsNeverWrittenInTheClear) {
    {
        // The getter trims the password; the saved line starts with the sealed prefix and contains
        // no part of the plain text.
        Config config;
        config.getPreferenceStore().setValue("gmailPassword", " abcd efgh ijkl ");
        EXPECT_EQ(config.getGmailPassword(), "abcd efgh ijkl");
        config.save();
    }
    std::string text = readFile(configFile());
    EXPECT_EQ(text.find("abcd"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("gmailPassword=enc1\\:", 0), 0u) << text;
    // The key lives in the data folder with mode 0600, inside a folder of mode 0700, and never in
    // the settings folder.
    EXPECT_EQ(modeOf(dir / "data/Quenlow/Pelmora/key"), 0600u);
    EXPECT_EQ(modeOf(dir / "data/Quenlow/Pelmora"), 0700u);
    // The key is kept apart from the settings.
    EXPECT_FALSE(fs::exists(settingsFolder() + "key"));

    Config again;
    EXPECT_EQ(again.getGmailPassword(), "abcd efgh ijkl");
}

// A plain password from an older file is returned as it is, and loading does not mark the store
// dirty, yet the save must still write it sealed.
TEST_F(ConfigTest, PlainPasswordFromAnOlderFileIsReadThenProtected) {
    writeSettings("gmailPassword=oldplainpw\nemailTo=a@b.c\n");
    {
        Config config;
        EXPECT_EQ(config.getGmailPassword(), "oldplainpw");
        EXPECT_FALSE(config.getPreferenceStore().needsSaving());
        config.save();
    }
    std::string text = readFile(configFile());
    EXPECT_EQ(text.find("oldplainpw"), std::string::npos) << text;
    EXPECT_NE(text.find("gmailPassword=enc1\\:"), std::string::npos);
    Config again;
    EXPECT_EQ(again.getGmailPassword(), "oldplainpw");
}

// Deleting the key leaves the sealed value unopenable, as another user's key would.
TEST_F(ConfigTest, PasswordThatCannotBeOpenedIsKeptAndReadsEmpty) {
    std::string stored;
    {
        Config config;
        config.getPreferenceStore().setValue("gmailPassword", "pw");
        config.save();
        stored = readFile(configFile());
    }
    // Another user's key: the value cannot be opened.
    fs::remove(dir / "data/Quenlow/Pelmora/key");
    testing::internal::CaptureStderr();
    Config config;
    std::string err = testing::internal::GetCapturedStderr();
    // The password reads empty, while the sealed line, here the whole saved text, is written back
    // unchanged with the next save.
    EXPECT_EQ(config.getGmailPassword(), "");
    config.getPreferenceStore().setValue("emailTo", "a@b.c");
    config.save();
    std::string text = readFile(configFile());
    EXPECT_NE(text.find(stored), std::string::npos) << text;  // written back unchanged
    // Nothing past the 20-character prefix may reach stderr.
    EXPECT_EQ(err.find(stored.substr(20)), std::string::npos);
}

// ---- differential records ----

TEST_F(ConfigTest, RecordsRoundTripUnderTheirOwnKeys) {
    // The names include separators, escape characters, an empty name, non-ASCII text and names
    // equal to setting keys. Names that differ only by blanks at the ends must stay distinct,
    // since the reader trims keys.
    const std::vector<std::pair<std::string, std::int64_t>> records = {
        {"Docs", 638700000000000000LL}, {"backupDaily", 638700000000000001LL},
        {"Mail.2024", -123456789012345678LL}, {"a=b", 1}, {"#hash", 2}, {"c:d\\e", 3},
        {"", 4}, {"Zürich", 5}, {"record", 6},
        // Blanks at either end, which the reader trims from keys, stay apart.
        {"Trailing ", 7}, {"Trailing", 8}, {" lead", 9}, {"tab\t", 10}, {"line\n", 11},
    };
    {
        Config config;
        for (const auto& [name, ticks] : records) config.setRecord(name, ticks);
        // A record named backupDaily must not change the setting of that name.
        EXPECT_EQ(config.getBackupDaily(), -1);  // a folder named like a setting leaves it alone
        config.save();
    }
    Config config;
    for (const auto& [name, ticks] : records) EXPECT_EQ(config.getRecord(name), ticks) << name;
    EXPECT_EQ(config.getBackupDaily(), -1);
    // A name with no record gives 0; the tick count is written as plain decimal.
    EXPECT_EQ(config.getRecord("never mailed"), 0);
    EXPECT_NE(readFile(configFile()).find("638700000000000000\n"), std::string::npos);
}

// Old local records are read 14 hours' worth of ticks earlier (14 * 3600 * perSecond less),
// whether stored under "record/NAME/" or the bare name; a stored 0 stays 0.
TEST_F(ConfigTest, LocalRecordsFromOlderFilesAreReadFourteenHoursEarlierUntilReplaced) {
    // Older files kept local ticks, under "record/NAME/" or the bare name.
    writeSettings("record/Docs/=638700000000000000\nMusic=638700000000000000\nbackupDaily=7\n"
                  "Photos=5\nrecord/Empty/=0\n");
    Config config;
    const std::int64_t fourteenHours = 14 * 3600 * tarlo::time::Ticks::perSecond;
    EXPECT_EQ(config.getRecord("Docs"), 638700000000000000LL - fourteenHours);
    EXPECT_EQ(config.getRecord("Music"), 638700000000000000LL - fourteenHours);
    EXPECT_EQ(config.getRecord("Empty"), 0);
    EXPECT_EQ(config.getRecord("backupDaily"), 0);  // a setting, not a record
    EXPECT_EQ(config.getBackupDaily(), 7);
    // A new record takes over, in UTC, and the local ones go, so that an
    // older version takes every file once rather than misreading it.
    config.setRecord("Photos", 9);
    config.setRecord("Docs", 638700000000000000LL);
    EXPECT_EQ(config.getRecord("Photos"), 9);
    EXPECT_EQ(config.getRecord("Docs"), 638700000000000000LL);
    config.save();
    const std::string file = readFile(configFile());
    EXPECT_NE(file.find("recordUtc/Docs/=638700000000000000"), std::string::npos) << file;
    EXPECT_EQ(file.find("record/Docs/"), std::string::npos) << file;
    EXPECT_EQ(file.find("\nPhotos="), std::string::npos) << file;
    EXPECT_NE(file.find("Music=638700000000000000"), std::string::npos) << file;
    // recordKey builds the UTC key, and isSettingsKey tells setting keys from bare record names.
    EXPECT_EQ(Config::recordKey("Photos"), "recordUtc/Photos/");
    EXPECT_TRUE(Config::isSettingsKey("extractTo"));
    EXPECT_FALSE(Config::isSettingsKey("Photos"));
}

// The scope is stored under its own key beside the record. Setting a record without a scope resets
// that scope to its default, so an old scope never pairs with a newer record.
TEST_F(ConfigTest, RecordScopeIsKeptBesideItsRecordAndGoesWithARecordWithout) {
    const std::string scope = "folder=5,/a/b subfolders=on include=0 exclude=0;";
    {
        Config config;
        config.setRecord("Docs", 5, scope);
        config.setRecord("Music", 6, scope);
        config.setRecord("Music", 7);  // no scope known: none may stay
        EXPECT_TRUE(config.getPreferenceStore().isDefault(Config::recordScopeKey("Music")));
        config.save();
    }
    Config config;
    EXPECT_EQ(config.getRecordScope("Docs"), scope);
    EXPECT_EQ(config.getRecordScope("Music"), "");
    EXPECT_EQ(config.getRecord("Music"), 7);
    EXPECT_EQ(config.getRecordScope("never mailed"), "");
    // The scope text is written as it is after its key, spaces and equals signs included.
    EXPECT_NE(readFile(configFile()).find("recordScope/Docs/=folder=5,/a/b subfolders=on"), std::string::npos);
}

// Setting a record fires one event. Setting the same value again fires none, and 0 for a new name
// fires none because it equals having no record.
TEST_F(ConfigTest, RecordWritesFollowTheStoreRule) {
    Config config;
    EXPECT_EQ(countEvents(config, [&] { config.setRecord("Docs", 5); }), 1);
    EXPECT_EQ(countEvents(config, [&] { config.setRecord("Docs", 5); }), 0);
    EXPECT_EQ(countEvents(config, [&] { config.setRecord("New", 0); }), 0);  // equal to "no record"
}

// ---- addresses and constant texts ----

TEST_F(ConfigTest, HomePageAndAddressesOpenThroughTheShell) {
    // openWith is a replaceable hook. It is swapped for a recorder and restored before the
    // assertions, which check that the address is passed through unchanged, the space included.
    std::vector<std::string> opened;
    auto saved = cfg::openWith;
    cfg::openWith = [&](const std::string& address) { opened.push_back(address); };
    cfg::openHomePage();
    cfg::openAddress("https://example.org/a b");
    cfg::openWith = saved;
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "https://www.quenlow.com/products/pelmora.html");
    EXPECT_EQ(opened[1], "https://example.org/a b");
    EXPECT_EQ(cfg::getHomePageAddress(), "https://www.quenlow.com/products/pelmora.html");
}

// The stored texts must differ from the plain ones, have the listed lengths, and decrypt back to
// them, row by row and text by text.
TEST(ConfigProducts, ThreeScrambledRecordsOfNameFeaturesAndAddress) {
    const std::size_t lengths[3][3] = {{21, 38, 52}, {18, 34, 59}, {17, 32, 39}};
    const char* const plain[3][3] = {
        {"Quenlow Folder Mirror", "Keeps two folders alike, in both ways.",
         "https://www.quenlow.com/products/mirror/details.html"},
        {"Quenlow Disk Gauge", "Shows what fills a disk, by folder",
         "https://www.quenlow.com/products/disk-gauge/quick-tour.html"},
        {"Quenlow Mail Safe", "Archives old mail in small files", "https://www.quenlow.com/mail-safe.shtml"},
    };
    const auto& products = cfg::getProducts();
    ASSERT_EQ(products.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        ASSERT_EQ(products[r].size(), 3u);
        for (std::size_t t = 0; t < 3; ++t) {
            EXPECT_EQ(products[r][t].size(), lengths[r][t]) << r << "," << t;
            EXPECT_NE(products[r][t], plain[r][t]);  // stored scrambled
            EXPECT_EQ(kvo::Crypt::decrypt(products[r][t]), plain[r][t]) << r << "," << t;
        }
    }
}
