#pragma once
// A string field editor whose text field masks what is typed. Everything the
// string editor does (load, store, checks, focus) works on the masked field,
// because the editor keeps whatever getTextControl(parent) hands back.
#include <string>

#include "platform/preference/StringFieldEditor.h"

namespace pelmora::custom {

class PasswordFieldEditor : public platform::preference::StringFieldEditor {
public:
    PasswordFieldEditor();
    PasswordFieldEditor(const std::string& name, const std::string& labelText, int width, int strategy,
                        platform::toolkit::Composite* parent);
    PasswordFieldEditor(const std::string& name, const std::string& labelText, int width,
                        platform::toolkit::Composite* parent);
    PasswordFieldEditor(const std::string& name, const std::string& labelText, platform::toolkit::Composite* parent);

    // Made once in `parent`; asked again with another parent it fails the
    // framework's parent check. A disposed field is made anew on request.
    platform::toolkit::Text* getTextControl(platform::toolkit::Composite* parent) override;
    using StringFieldEditor::getTextControl;

private:
    platform::toolkit::Text* passwordText = nullptr;
};

}  // namespace pelmora::custom
