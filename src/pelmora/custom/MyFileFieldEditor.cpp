/*
 * A path field with a browse button. checkState validates the trimmed text: empty passes only when
 * allowed, an existing non-folder passes unless enforceAbsolute rejects a relative path, and
 * anything else shows the editor's error message. The button calls changePressed, which calls
 * getFile to open a FileDialog at the current path's folder or at the configured destination
 * folder, filtered by setFileExtensions. It returns an absolute, normalized path, or nullopt when
 * the dialog is cancelled or gives a blank name.
 */
#include "pelmora/custom/MyFileFieldEditor.h"

#include <filesystem>

#include "pelmora/config/Config.h"
#include "platform/preference/JFaceResources.h"
#include "platform/toolkit/FileDialog.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace pelmora::custom {

namespace fs = std::filesystem;
using platform::preference::JFaceResources;
using platform::preference::PreferenceStore;
using namespace platform::toolkit;

MyFileFieldEditor::MyFileFieldEditor() = default;

MyFileFieldEditor::MyFileFieldEditor(const std::string& name, const std::string& labelText, bool enforceAbsolute,
                                     int strategy, Composite* parent)
    : enforceAbsolute(enforceAbsolute) {
    init(name, labelText);
    setErrorMessage(JFaceResources::getString("FileFieldEditor.errorMessage"));
    setChangeButtonText(JFaceResources::getString("openBrowse"));
    setValidateStrategy(strategy);
    createControl(parent);
}

// By default the field is checked when it loses focus, not on every key.
MyFileFieldEditor::MyFileFieldEditor(const std::string& name, const std::string& labelText, bool enforceAbsolute,
                                     Composite* parent)
    : MyFileFieldEditor(name, labelText, enforceAbsolute, VALIDATE_ON_FOCUS_LOST, parent) {}

void MyFileFieldEditor::setFileExtensions(const std::vector<std::string>& patterns) { extensions = patterns; }

bool MyFileFieldEditor::checkState() {
    Text* text = getTextControl();
    // A missing or disposed text control is treated as an empty field.
    const std::string path = PreferenceStore::trim(text && !text->isDisposed() ? text->getText() : std::string());
    std::string error;
    // The error_code overloads do not throw. A failed check counts as false, so the path is
    // rejected.
    std::error_code ec;
    if (path.empty()) {
        if (!isEmptyStringAllowed()) error = getErrorMessage();
    } else if (fs::exists(path, ec) && !fs::is_directory(path, ec)) {
        // Existence is tested relative to the working directory, so a relative path can pass the
        // first test and fail only here.
        if (enforceAbsolute && !fs::path(path).is_absolute())
            error = JFaceResources::getString("FileFieldEditor.errorMessage2");
    } else {
        error = getErrorMessage();
    }
    if (!error.empty()) {
        showErrorMessage(error);
        return false;
    }
    clearErrorMessage();
    return true;
}

std::optional<std::string> MyFileFieldEditor::changePressed() {
    Text* text = getTextControl();
    const std::string current = text && !text->isDisposed() ? text->getText() : std::string();
    std::error_code ec;
    std::optional<std::string> start;
    // The dialog starts from the field's value only when that value exists on disk.
    if (!current.empty() && fs::exists(current, ec)) start = current;
    auto file = getFile(start);
    if (!file) return std::nullopt;
    // A relative choice is anchored to the working directory, and "." and ".." are folded:
    // "/a/./b/../c.zip" becomes "/a/c.zip".
    return fs::absolute(*file).lexically_normal().string();
}

std::optional<std::string> MyFileFieldEditor::getFile(const std::optional<std::string>& startingPoint) {
    Text* text = getTextControl();
    FileDialog dialog(text && !text->isDisposed() ? text->getShell() : nullptr, SWT::OPEN);
    if (startingPoint) {
        // The folder that holds the current file or folder, with its separator.
        fs::path path = fs::absolute(*startingPoint).lexically_normal();
        // "/u/x.zip" keeps "x.zip" as its filename and yields "/u/". "/u/dir/" has no filename, so
        // it is first trimmed to "/u/dir" and also yields "/u/".
        if (!path.has_filename()) path = path.parent_path();
        std::string folder = path.parent_path().string();
        if (folder.empty() || folder.back() != '/') folder += '/';
        dialog.setFileName(folder);
    } else {
        // Without a Config instance the dialog gets an empty name.
        dialog.setFileName(config::Config::instance ? config::Config::instance->getDestinationDirectory() : "");
    }
    if (!extensions.empty()) dialog.setFilterExtensions(extensions);
    auto chosen = dialog.open();
    if (!chosen) return std::nullopt;
    // A name of blanks only is treated like a cancel.
    std::string file = PreferenceStore::trim(*chosen);
    if (file.empty()) return std::nullopt;
    return file;
}

}  // namespace pelmora::custom
