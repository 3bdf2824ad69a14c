/*
 * Handles a folder preference. Browse opens a folder dialog that starts at the current text when
 * that text is a folder. The check accepts empty text only when that is allowed, and otherwise
 * only an existing folder.
 */
#include "platform/preference/DirectoryFieldEditor.h"

#include <filesystem>

#include "platform/preference/JFaceResources.h"
#include "platform/toolkit/DirectoryDialog.h"
#include "platform/toolkit/Shell.h"

namespace platform::preference {

DirectoryFieldEditor::DirectoryFieldEditor(const std::string& name, const std::string& labelText,
                                           platform::toolkit::Composite* parent) {
    init(name, labelText);
    setErrorMessage(JFaceResources::getString("DirectoryFieldEditor.errorMessage"));
    setChangeButtonText(JFaceResources::getString("openBrowse"));
    setValidateStrategy(VALIDATE_ON_FOCUS_LOST);
    // Last, so the controls are made with the message, the button text and the strategy already
    // set.
    createControl(parent);
}

std::optional<std::string> DirectoryFieldEditor::changePressed() {
    std::error_code ec;
    std::string current = PreferenceStore::trim(getTextControl() ? getTextControl()->getText() : std::string());
    platform::toolkit::DirectoryDialog dialog(getTextControl() ? getTextControl()->getShell() : nullptr);
    // The error_code form returns false for a path that cannot be examined, instead of throwing.
    if (!current.empty() && std::filesystem::is_directory(current, ec)) dialog.setFilterPath(current);
    auto chosen = dialog.open();
    if (!chosen) return std::nullopt;
    std::string folder = PreferenceStore::trim(*chosen);
    // A choice made only of spaces counts as cancelled, just as a cancel does.
    if (folder.empty()) return std::nullopt;
    return folder;
}

bool DirectoryFieldEditor::doCheckState() {
    std::string fileName = PreferenceStore::trim(getTextControl() ? getTextControl()->getText() : std::string());
    if (fileName.empty() && isEmptyStringAllowed()) return true;
    std::error_code ec;
    return std::filesystem::is_directory(fileName, ec);
}

}  // namespace platform::preference
