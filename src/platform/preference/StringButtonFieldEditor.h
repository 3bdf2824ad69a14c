#pragma once
// A string field with a push button beside it; the button asks
// changePressed() for a new value.
#include <optional>

#include "platform/preference/StringFieldEditor.h"
#include "platform/toolkit/Button.h"

namespace platform::preference {

class StringButtonFieldEditor : public StringFieldEditor {
public:
    StringButtonFieldEditor(const std::string& name, const std::string& labelText,
                            platform::toolkit::Composite* parent);

    void setChangeButtonText(const std::string& text);
    platform::toolkit::Button* getChangeControl(platform::toolkit::Composite* parent);
    int getNumberOfControls() const override { return 3; }
    void adjustForNumColumns(int numColumns) override;
    void setEnabled(bool enabled, platform::toolkit::Composite* parent) override;

protected:
    StringButtonFieldEditor();
    // The new value, or nothing to leave the field as it is.
    virtual std::optional<std::string> changePressed() = 0;
    void doFillIntoGrid(platform::toolkit::Composite* parent, int numColumns) override;

private:
    platform::toolkit::Button* changeButton_ = nullptr;
    std::string changeButtonText_;
};

}  // namespace platform::preference
