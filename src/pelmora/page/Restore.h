#pragma once
#include <string>

#include "pelmora/custom/MyFileFieldEditor.h"
#include "platform/preference/DirectoryFieldEditor.h"
#include "platform/preference/FieldEditorPreferencePage.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Event.h"

namespace pelmora::page {

// The archive to extract and the folder to extract into, and "&Extract",
// which works on the applied values, not on pending edits.
class Restore : public platform::preference::FieldEditorPreferencePage {
public:
    static Restore* instance;

    Restore();
    ~Restore() override;

    virtual void initializeDefaults();
    virtual void onExtract(platform::toolkit::Event& event);
    virtual bool validate();
    virtual bool showError(const std::string& message);

    custom::MyFileFieldEditor* extractFromEditor = nullptr;
    platform::preference::DirectoryFieldEditor* extractToEditor = nullptr;
    platform::toolkit::Button* extractButton = nullptr;

protected:
    void contributeButtons(platform::toolkit::Composite* parent) override;
    void createFieldEditors() override;
};

}  // namespace pelmora::page
