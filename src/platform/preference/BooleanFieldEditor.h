/*
 * A field editor for a true/false preference, made of a single check box and so taking one grid
 * column.
 */
#pragma once
// A check box whose text is the label.
#include "platform/preference/FieldEditor.h"
#include "platform/toolkit/Button.h"

namespace platform::preference {

class BooleanFieldEditor : public FieldEditor {
public:
    BooleanFieldEditor(const std::string& name, const std::string& labelText, platform::toolkit::Composite* parent);

    bool getBooleanValue() const;
    platform::toolkit::Button* getChangeControl() const { return checkBox_; }
    int getNumberOfControls() const override { return 1; }
    void adjustForNumColumns(int numColumns) override;
    void setFocus() override;
    void setEnabled(bool enabled, platform::toolkit::Composite* parent) override;

protected:
    void doFillIntoGrid(platform::toolkit::Composite* parent, int numColumns) override;
    void doLoad() override;
    void doLoadDefault() override;
    void doStore() override;

private:
    void show(bool value);

    // Null before the grid is filled and after the box is disposed.
    platform::toolkit::Button* checkBox_ = nullptr;
    // The state last shown or reported, used to tell a real change from a repeated selection
    // event.
    bool wasSelected_ = false;
};

}  // namespace platform::preference
