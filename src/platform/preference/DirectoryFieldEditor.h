#pragma once
// A folder field: text and "&Browse..."; a non-empty value must name an
// existing folder, checked when the text loses the focus.
#include "platform/preference/StringButtonFieldEditor.h"

namespace platform::preference {

class DirectoryFieldEditor : public StringButtonFieldEditor {
public:
    DirectoryFieldEditor(const std::string& name, const std::string& labelText,
                         platform::toolkit::Composite* parent);

protected:
    std::optional<std::string> changePressed() override;
    bool doCheckState() override;
};

}  // namespace platform::preference
