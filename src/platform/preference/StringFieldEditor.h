#pragma once
// A label and a one-line text. Checked on every key stroke or when the text
// loses the focus; an empty text is accepted unless turned off.
// A subclass that makes its own text control starts from the default
// constructor and calls init() and createControl() itself, since a base
// constructor cannot reach the subclass's getTextControl().
#include <string>

#include "platform/preference/FieldEditor.h"
#include "platform/toolkit/Text.h"

namespace platform::preference {

class StringFieldEditor : public FieldEditor {
public:
    static constexpr int VALIDATE_ON_KEY_STROKE = 0;
    static constexpr int VALIDATE_ON_FOCUS_LOST = 1;
    static constexpr int UNLIMITED = -1;

    StringFieldEditor(const std::string& name, const std::string& labelText, int width, int strategy,
                      platform::toolkit::Composite* parent);
    StringFieldEditor(const std::string& name, const std::string& labelText, int width,
                      platform::toolkit::Composite* parent);
    StringFieldEditor(const std::string& name, const std::string& labelText, platform::toolkit::Composite* parent);

    // The text control, made in `parent` on the first call; a subclass may
    // make another kind. The editor keeps what this returns.
    virtual platform::toolkit::Text* getTextControl(platform::toolkit::Composite* parent);
    platform::toolkit::Text* getTextControl() const { return textField_; }

    std::string getStringValue() const;
    void setStringValue(const std::string& value);
    void setTextLimit(int limit);
    int getTextLimit() const { return textLimit_; }
    void setEmptyStringAllowed(bool allowed) { emptyStringAllowed_ = allowed; }
    bool isEmptyStringAllowed() const { return emptyStringAllowed_; }
    void setErrorMessage(const std::string& message) { errorMessage_ = message; }
    const std::string& getErrorMessage() const { return errorMessage_; }
    // Throws AssertionFailedException("Unknown validate strategy") for other values.
    void setValidateStrategy(int strategy);
    int getValidateStrategy() const { return validateStrategy_; }

    bool isValid() override { return isValid_; }
    int getNumberOfControls() const override { return 2; }
    void adjustForNumColumns(int numColumns) override;
    void setFocus() override;
    void setEnabled(bool enabled, platform::toolkit::Composite* parent) override;

protected:
    StringFieldEditor();
    // Installs the listeners of the validate strategy on `text`.
    void installValidation(platform::toolkit::Text* text);
    virtual bool checkState();
    virtual bool doCheckState() { return true; }
    void valueChanged();
    void refreshValidState() override { isValid_ = checkState(); }
    // Checks again and tells the page when the validity changed: a value
    // may become good or bad without an edit (a folder made or unplugged).
    void recheck();
    void doFillIntoGrid(platform::toolkit::Composite* parent, int numColumns) override;
    void doLoad() override;
    void doLoadDefault() override;
    void doStore() override;
    // Shows `value` as loaded: no value change is reported for it.
    void showLoadedValue(const std::string& value);
    // Shows a default: reported as a value change.
    void showDefaultValue(const std::string& value);

    int widthInChars_ = UNLIMITED;

private:
    platform::toolkit::Text* textField_ = nullptr;
    int textLimit_ = UNLIMITED;
    int validateStrategy_ = VALIDATE_ON_KEY_STROKE;
    bool emptyStringAllowed_ = true;
    bool isValid_ = false;
    std::string errorMessage_;
    std::string oldValue_;
};

}  // namespace platform::preference
