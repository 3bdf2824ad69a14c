/*
 * Main backup settings page, and the check that backup runs ask for. Its editors bind store keys
 * for sources, destination, mail account and options; initializeDefaults fills in defaults and
 * creates the default backup folder, then the page listens to its store like the other pages.
 * validate reads the stored values through Config::instance rather than the editors, so only
 * applied settings count. It reports the first missing one through showError, which sets the page
 * message and raises a tray balloon.
 */
#include "pelmora/page/Basic.h"

#include <filesystem>

#include "pelmora/config/Config.h"
#include "pelmora/page/PageClasses.h"

namespace pelmora::page {

using namespace platform::preference;
using config::Config;

const std::string Basic::placeholderAddress = "yourname@gmail.com";
// Points at the most recently built page and is cleared only by that page's own destructor.
Basic* Basic::instance = nullptr;

Basic::Basic() : FieldEditorPreferencePage(GRID) { instance = this; }

Basic::~Basic() {
    if (instance == this) instance = nullptr;
}

void Basic::createFieldEditors() {
    sourceDirectoriesEditor = new PathEditor("sourceDirectories", "Source Directories:",
                                             "Select The source directory for the backup", getFieldEditorParent());
    addField(sourceDirectoriesEditor);
    destinationDirectoryEditor =
        new DirectoryFieldEditor("destinationDirectory", "Destination Directory:", getFieldEditorParent());
    addField(destinationDirectoryEditor);
    emailFromEditor = new StringFieldEditor("emailFrom", "EMail From:", getFieldEditorParent());
    addField(emailFromEditor);
    emailToEditor = new StringFieldEditor("emailTo", "EMail To:", getFieldEditorParent());
    addField(emailToEditor);
    gmailUsernameEditor = new StringFieldEditor("gmailUsername", "GMail Username:", getFieldEditorParent());
    addField(gmailUsernameEditor);
    gmailPasswordEditor = new custom::PasswordFieldEditor("gmailPassword", "GMail Password:", getFieldEditorParent());
    addField(gmailPasswordEditor);
    emailFilterEditor = new StringFieldEditor("emailFilter", "Email Filter:", getFieldEditorParent());
    addField(emailFilterEditor);
    scanSubDirectoriesEditor =
        new BooleanFieldEditor("scanSubDirectories", "Scan sub Directories", getFieldEditorParent());
    addField(scanSubDirectoriesEditor);
    directoryNameInSubjectEditor =
        new BooleanFieldEditor("directoryNameInSubject", "Directory-name in EMail Subject", getFieldEditorParent());
    addField(directoryNameInSubjectEditor);
    filePathInMessageEditor =
        new BooleanFieldEditor("filePathInMessage", "File-path in EMail Message", getFieldEditorParent());
    addField(filePathInMessageEditor);
    differentialBackupEditor = new BooleanFieldEditor(
        "differentialBackup",
        "Keeps track of the backed up files and only does differential backup the second time you run it.",
        getFieldEditorParent());
    addField(differentialBackupEditor);
    initializeDefaults();
    PageClasses::listenToStore(this, alive_);
}

void Basic::initializeDefaults() {
    PreferenceStore* store = getPreferenceStore();
    if (!store) return;
    store->setDefault("emailFilter", "[backup]");
    // The same folder is created below only while the stored destination is still the default, so
    // a folder the user chose is never created here.
    store->setDefault("destinationDirectory", config::getDefaultBackupFolder());
    store->setDefault("directoryNameInSubject", true);
    store->setDefault("filePathInMessage", true);
    // The destination field accepts only an existing folder; the default one
    // is the program's own and made on first use anyway, so make it now
    // rather than open the page invalid on a fresh machine.
    if (store->isDefault("destinationDirectory")) {
        try {
            config::makeOwnFolders(config::getDefaultBackupFolder());
        } catch (const std::exception&) {
            // the field then shows why it is not valid
        }
    }
}

void Basic::propertyChange(const PropertyChangeEvent& event) {
    // Only the editors' validity matters here: the page follows it.
    FieldEditorPreferencePage::propertyChange(event);
}

bool Basic::validate() {
    // Config::instance must be set. Checks run in a fixed order and stop at the first failure:
    // with sources and destination set and an empty sender, the message asks for Email From and
    // the recipient is never examined.
    Config& config = *Config::instance;
    if (config.getSourceDirectories().empty()) return showError("Please select Source Directories first");
    if (config.getDestinationDirectory().empty()) return showError("Please select Destination Directory");
    const std::string from = config.getEmailFrom();
    // The placeholder counts as missing, just like an empty address, for both sender and
    // recipient.
    if (from.empty() || from == placeholderAddress) return showError("Please Enter Email From");
    const std::string to = config.getEmailTo();
    if (to.empty() || to == placeholderAddress) return showError("Please Enter Ematil To");
    if (config.getGmailUsername().empty()) return showError("Please Enter GMail Username");
    if (config.getGmailPassword().empty()) return showError("Please Enter GMail Password");
    return true;
}

bool Basic::showError(const std::string& message) {
    setErrorMessage(message);
    // The balloon appears only when the tray window exists; the page message is set either way.
    PageClasses::showBalloon("Pelmora error", message);
    return false;
}

}  // namespace pelmora::page
