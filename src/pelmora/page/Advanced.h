#pragma once
#include <memory>
#include <string>

#include "platform/preference/BooleanFieldEditor.h"
#include "platform/preference/FieldEditorPreferencePage.h"
#include "platform/preference/IntegerFieldEditor.h"
#include "platform/preference/StringFieldEditor.h"

namespace pelmora::page {

// Path filters, start with the desktop session and the daily hour. Listens to
// the store so that the autostart entry follows every stored change of
// "autorun".
class Advanced : public platform::preference::FieldEditorPreferencePage {
public:
    static Advanced* instance;

    Advanced();
    ~Advanced() override;

    bool performOk() override;
    void propertyChange(const platform::preference::PropertyChangeEvent& event) override;
    virtual void initializeDefaults();
    virtual bool validate();
    virtual bool showError(const std::string& message);

    // Writes the autostart entry (on) or deletes it (off, when present).
    void setAutorun(bool on);
    // Where the entry lives: the autostart folder and the program's fixed name.
    static std::string shortcutPath();

    platform::preference::StringFieldEditor* includeFilterEditor = nullptr;
    platform::preference::StringFieldEditor* excludeFilterEditor = nullptr;
    platform::preference::BooleanFieldEditor* autorunEditor = nullptr;
    platform::preference::IntegerFieldEditor* backupDailyEditor = nullptr;

protected:
    void createFieldEditors() override;

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for the store's listener
};

}  // namespace pelmora::page
