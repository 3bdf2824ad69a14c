#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/preference/StringButtonFieldEditor.h"

namespace pelmora::custom {

// A file field with "&Browse...": valid when it names an existing file
// (absolute, if asked), or is empty while empty is allowed. The chooser
// opens in the folder of what the field names, else in the destination
// folder of the backups.
class MyFileFieldEditor : public platform::preference::StringButtonFieldEditor {
public:
    MyFileFieldEditor();
    MyFileFieldEditor(const std::string& name, const std::string& labelText, bool enforceAbsolute, int strategy,
                      platform::toolkit::Composite* parent);
    MyFileFieldEditor(const std::string& name, const std::string& labelText, bool enforceAbsolute,
                      platform::toolkit::Composite* parent);

    // Filter patterns for the next file dialog, such as "*.zip".
    virtual void setFileExtensions(const std::vector<std::string>& patterns);

protected:
    bool checkState() override;
    std::optional<std::string> changePressed() override;

private:
    std::optional<std::string> getFile(const std::optional<std::string>& startingPoint);

    std::vector<std::string> extensions;
    bool enforceAbsolute = false;
};

}  // namespace pelmora::custom
