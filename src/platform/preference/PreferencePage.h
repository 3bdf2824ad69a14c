#pragma once
// One page of the preference dialog: its contents, an optional row of
// contributed buttons before "Restore Defaults" and "Apply", a title, an
// error message and message for the dialog's message line, a valid state.
#include <memory>
#include <string>

#include "platform/toolkit/Button.h"
#include "platform/toolkit/Composite.h"

namespace platform::preference {

class PreferencePageContainer;
class PreferenceStore;

class PreferencePage {
public:
    explicit PreferencePage(std::string title = {});
    virtual ~PreferencePage();
    PreferencePage(const PreferencePage&) = delete;
    PreferencePage& operator=(const PreferencePage&) = delete;

    // Builds the page's control in `parent`: contents, then the button row.
    virtual void createControl(platform::toolkit::Composite* parent);
    platform::toolkit::Composite* getControl() const { return control_; }
    platform::toolkit::Shell* getShell() const;

    void setTitle(const std::string& title);
    const std::string& getTitle() const { return title_; }
    void setErrorMessage(const std::string& message);
    // What the message line shows as the page's error.
    virtual std::string getErrorMessage() const { return errorMessage_; }
    void setMessage(const std::string& message);
    const std::string& getMessage() const { return message_; }
    void setValid(bool valid);
    bool isValid() const { return valid_; }
    virtual bool okToLeave() { return isValid(); }

    void setContainer(PreferencePageContainer* container) { container_ = container; }
    PreferencePageContainer* getContainer() const { return container_; }
    // The page's own store, else the dialog's.
    PreferenceStore* getPreferenceStore() const;
    void setPreferenceStore(PreferenceStore* store) { store_ = store; }

    virtual bool performOk() { return true; }
    virtual bool performCancel() { return true; }
    virtual void setVisible(bool visible);

    platform::toolkit::Button* getDefaultsButton() const { return defaultsButton_; }
    platform::toolkit::Button* getApplyButton() const { return applyButton_; }

protected:
    virtual platform::toolkit::Control* createContents(platform::toolkit::Composite* parent) = 0;
    // Buttons placed before "Restore Defaults"; add one column per button.
    virtual void contributeButtons(platform::toolkit::Composite*) {}
    // Called before createControl: the page gets no default and apply buttons.
    void noDefaultAndApplyButton() { createDefaultAndApplyButton_ = false; }
    virtual void performDefaults();
    // Stores the page's values and saves its store at once, not only on OK:
    // a program left running would lose what was applied to a crash.
    virtual void performApply();
    void updateApplyButton();

private:
    std::string title_;
    std::string errorMessage_;
    std::string message_;
    bool valid_ = true;
    bool createDefaultAndApplyButton_ = true;
    PreferencePageContainer* container_ = nullptr;
    PreferenceStore* store_ = nullptr;
    platform::toolkit::Composite* control_ = nullptr;
    platform::toolkit::Button* defaultsButton_ = nullptr;
    platform::toolkit::Button* applyButton_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for listeners that outlive the page
};

}  // namespace platform::preference
