#pragma once
#include <memory>
#include <string>

#include "pelmora/custom/PasswordFieldEditor.h"
#include "platform/preference/BooleanFieldEditor.h"
#include "platform/preference/DirectoryFieldEditor.h"
#include "platform/preference/FieldEditorPreferencePage.h"
#include "platform/preference/PathEditor.h"
#include "platform/preference/StringFieldEditor.h"

namespace pelmora::page {

// Sources, destination, mail account, subject and options; and the check of
// the stored settings that every backup run asks for first.
class Basic : public platform::preference::FieldEditorPreferencePage {
public:
    // The example address of the mail service, refused as a real one.
    static const std::string placeholderAddress;
    static Basic* instance;

    Basic();
    ~Basic() override;

    void propertyChange(const platform::preference::PropertyChangeEvent& event) override;
    virtual void initializeDefaults();
    // The stored settings (through Config) hold all a backup needs; else the
    // first missing one is shown on the page and as an error balloon.
    virtual bool validate();
    // Shows `message` on the page and in a balloon; always false.
    virtual bool showError(const std::string& message);

    platform::preference::PathEditor* sourceDirectoriesEditor = nullptr;
    platform::preference::DirectoryFieldEditor* destinationDirectoryEditor = nullptr;
    platform::preference::StringFieldEditor* emailFromEditor = nullptr;
    platform::preference::StringFieldEditor* emailToEditor = nullptr;
    platform::preference::StringFieldEditor* gmailUsernameEditor = nullptr;
    custom::PasswordFieldEditor* gmailPasswordEditor = nullptr;
    platform::preference::StringFieldEditor* emailFilterEditor = nullptr;
    platform::preference::BooleanFieldEditor* scanSubDirectoriesEditor = nullptr;
    platform::preference::BooleanFieldEditor* directoryNameInSubjectEditor = nullptr;
    platform::preference::BooleanFieldEditor* filePathInMessageEditor = nullptr;
    platform::preference::BooleanFieldEditor* differentialBackupEditor = nullptr;

protected:
    void createFieldEditors() override;

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for the store's listener
};

}  // namespace pelmora::page
