/*
 * Looks up fixed English texts by key and fills in their numbered {n} places. An unknown key comes
 * back as the key itself, so a missing text shows its key instead of failing.
 */
#include "platform/preference/JFaceResources.h"

#include <map>

namespace platform::preference {

namespace {
const std::map<std::string, std::string>& texts() {
    // A function-local static, built once on first use.
    static const std::map<std::string, std::string> bundle = {
        {"openBrowse", "&Browse..."},
        {"openChange", "&Change..."},
        {"FileFieldEditor.errorMessage", "Value must be an existing file"},
        {"FileFieldEditor.errorMessage2", "Value must be an absolute path"},
        {"DirectoryFieldEditor.errorMessage", "Value must be an existing directory"},
        {"IntegerFieldEditor.errorMessage", "Value must be an Integer"},
        {"IntegerFieldEditor.errorMessageRange", "Value must be an Integer between {0} and {1}"},
        {"StringFieldEditor.errorMessage", "Field contains an invalid value"},
        {"PreferenceDialog.saveErrorMessage", "A problem was encountered saving the page {0}."},
        {"PreferenceDialog.saveErrorTitle", "Problem Saving Preferences"},
        {"PreferenceDialog.title", "Preferences"},
        {"PreferenceStore.listenerError", "Error notifying a preference change listener. Check the log for details."},
        {"error", "Error"},
        {"ok", "OK"},
        {"cancel", "Cancel"},
        {"defaults", "Restore Defaults"},
        {"apply", "Apply"},
        {"ListEditor.add", "New..."},
        {"ListEditor.remove", "Remove"},
        {"ListEditor.up", "Up"},
        {"ListEditor.down", "Down"},
    };
    return bundle;
}
}  // namespace

std::string JFaceResources::getString(const std::string& key) {
    auto it = texts().find(key);
    return it == texts().end() ? key : it->second;
}

std::string JFaceResources::format(const std::string& key, const std::vector<std::string>& args) {
    std::string text = getString(key);
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Each argument replaces every occurrence of its own mark, taken in argument order.
        const std::string mark = "{" + std::to_string(i) + "}";
        // Searching resumes after the inserted text, so an argument that contains its own mark is
        // not replaced again. For example, IntegerFieldEditor.errorMessageRange with {"1", "99"}
        // gives "Value must be an Integer between 1 and 99".
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + args[i].size()))
            text.replace(at, mark.size(), args[i]);
    }
    return text;
}

}  // namespace platform::preference
