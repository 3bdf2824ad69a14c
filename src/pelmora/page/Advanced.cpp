/*
 * Preference page for path filters, desktop-session autostart and the daily backup hour, whose
 * editors load from and store to the page's preference store. After the editors are built, the
 * page subscribes to that store, so each stored change of "autorun" reaches propertyChange, which
 * writes or deletes the autostart entry through setAutorun. The entry's path is the startup folder
 * joined with a name that is kept scrambled and decrypted on each call.
 */
#include "pelmora/page/Advanced.h"

#include <filesystem>
#include <string_view>

#include "kvo/Crypt.h"
#include "pelmora/page/PageClasses.h"
#include "tarlo/sys/win32/Shell32.h"
#include "tarlo/sys/win32/ShellLink.h"

namespace pelmora::page {

using namespace platform::preference;
using namespace std::string_view_literals;
namespace Shell32 = tarlo::sys::win32::Shell32;

namespace {

// The autostart entry's name, scrambled (32 bytes).
constexpr std::string_view shortcutNameStored =
    "\xea\xb8\xe0\x9a\x61\xf3\xa1\xdb\x0f\xc5\xf6\xde\x95\x62\x1d\x33"
    "\xaa\x99\xb3\xa7\xa7\xfe\x65\xf9\xd2\xb8\x65\x26\xaa\x7b\xd7\xab"sv;

}  // namespace

// The last constructed page; the destructor clears it only while it still points at that page, so
// destroying an older page leaves a newer one registered.
Advanced* Advanced::instance = nullptr;

Advanced::Advanced() : FieldEditorPreferencePage(FLAT) { instance = this; }

Advanced::~Advanced() {
    if (instance == this) instance = nullptr;
}

void Advanced::createFieldEditors() {
    includeFilterEditor = new StringFieldEditor("includeFilter", "Path Include Filter:", getFieldEditorParent());
    addField(includeFilterEditor);
    excludeFilterEditor = new StringFieldEditor("excludeFilter", "Path Exclude Filter:", getFieldEditorParent());
    addField(excludeFilterEditor);
    autorunEditor = new BooleanFieldEditor("autorun", "Run Pelmora when the Desktop Starts", getFieldEditorParent());
    addField(autorunEditor);
    backupDailyEditor =
        new IntegerFieldEditor("backupDaily", "Automate daily backup at(0-23):", getFieldEditorParent(), 2);
    // -1 is admitted below the hours 0-23 as the stored off value: the timer's check returns
    // whenever the configured hour is below the current one, and -1 is below every hour.
    backupDailyEditor->setValidRange(-1, 23);
    addField(backupDailyEditor);
    initializeDefaults();
    PageClasses::listenToStore(this, alive_);
}

void Advanced::initializeDefaults() {
    if (PreferenceStore* store = getPreferenceStore()) store->setDefault("backupDaily", std::int32_t{-1});
}

// The base result is ignored, so this page always reports success to the dialog.
bool Advanced::performOk() {
    FieldEditorPreferencePage::performOk();
    return true;
}

void Advanced::propertyChange(const PropertyChangeEvent& event) {
    FieldEditorPreferencePage::propertyChange(event);
    // A reset to the default reports text, not a boolean: anything but
    // "true" is off.
    if (event.property == "autorun") setAutorun(event.newValue == "true");
}

bool Advanced::validate() { return true; }

bool Advanced::showError(const std::string& message) {
    setErrorMessage(message);
    PageClasses::showBalloon("error", message);
    return false;
}

std::string Advanced::shortcutPath() {
    const std::string folder = Shell32::getStartupFolder();
    if (folder.empty()) return {};
    return folder + "/" + kvo::Crypt::decrypt(std::string(shortcutNameStored)) + ".desktop";
}

void Advanced::setAutorun(bool on) {
    const std::string path = shortcutPath();
    // Without an autostart folder there is nowhere to write or delete.
    if (path.empty()) return;
    if (!on) {
        if (std::filesystem::exists(path)) std::filesystem::remove(path);
        return;
    }
    // The entry starts the program with "--minimized", which the main window turns into a hidden
    // first showing.
    tarlo::sys::win32::ShellLink link;
    const std::string exe = Shell32::getExePath();
    link.setPath(exe);
    link.setIconLocation(exe, 0);
    link.setWorkingDirectory(Shell32::getExeFolder());
    link.setShowCmd(0);
    link.setArguments("--minimized");
    link.save(path, true);
}

}  // namespace pelmora::page
