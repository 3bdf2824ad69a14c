#include "pelmora/page/Restore.h"

#include <filesystem>

#include "pelmora/backup/Zip.h"
#include "pelmora/config/Config.h"
#include "pelmora/config/ImageManager.h"
#include "pelmora/page/PageClasses.h"
#include "pelmora/window/DisabledWhileRunning.h"
#include "platform/toolkit/GridLayout.h"
#include "platform/toolkit/SWT.h"

namespace pelmora::page {

namespace fs = std::filesystem;
using namespace platform::preference;
using namespace platform::toolkit;
using config::Config;

namespace {

// Characters, not bytes, as the user counts them in the path.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

bool isArchiveName(const std::string& path) {
    return characters(path) >= 8 && (path.ends_with(".rar") || path.ends_with(".zip"));
}

}  // namespace

Restore* Restore::instance = nullptr;

Restore::Restore() : FieldEditorPreferencePage(GRID) { instance = this; }

Restore::~Restore() {
    if (instance == this) instance = nullptr;
}

void Restore::createFieldEditors() {
    extractFromEditor = new custom::MyFileFieldEditor("extractFrom", "Extract From:", true, getFieldEditorParent());
    extractFromEditor->setFileExtensions({"*.zip", "*.rar"});
    addField(extractFromEditor);
    extractToEditor = new DirectoryFieldEditor("extractTo", "Extract To:", getFieldEditorParent());
    addField(extractToEditor);
    initializeDefaults();
}

void Restore::initializeDefaults() {}

void Restore::contributeButtons(Composite* parent) {
    extractButton = new Button(parent, SWT::PUSH);
    extractButton->setText("&Extract");
    if (config::ImageManager::instance) extractButton->setImage(config::ImageManager::instance->getImage("zip16.gif"));
    extractButton->addListener(SWT::Selection, [this](Event& event) { onExtract(event); });
    ++parent->getLayout()->numColumns;
}

void Restore::onExtract(Event&) {
    window::DisabledWhileRunning<Button> busy(extractButton);
    // The paths the fields show are the ones acted on: stored first, as
    // Apply would store them, so the checks below and the run see them.
    extractFromEditor->store();
    extractToEditor->store();
    const std::string from = Config::instance->getExtractFrom();
    const std::string to = Config::instance->getExtractTo();
    if (!isArchiveName(from)) {
        showError("Please select a backuped zip file to extract\r\n" + from);
        return;
    }
    std::error_code ec;
    if (!fs::exists(from, ec)) {
        showError(from + " not exists");
        return;
    }
    if (to.empty() || !fs::is_directory(to, ec)) {
        showError("Please select a destination directory for extract");
        return;
    }
    // A refused or damaged archive is shown like the other messages, not only
    // written to standard error.
    try {
        backup::Zip::extract(from, to);
    } catch (const std::exception& e) {
        showError(e.what());
    }
}

bool Restore::validate() { return true; }

bool Restore::showError(const std::string& message) {
    backup::Zip::logError(message);
    setErrorMessage(message);
    PageClasses::showBalloon("Pelmora error", message);
    return false;
}

}  // namespace pelmora::page
