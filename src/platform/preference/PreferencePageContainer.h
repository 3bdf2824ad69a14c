#pragma once
// What a page asks of the dialog that shows it.
namespace platform::preference {

class PreferenceStore;

class PreferencePageContainer {
public:
    virtual ~PreferencePageContainer() = default;
    virtual PreferenceStore* getPreferenceStore() = 0;
    // The page's valid state changed: OK follows every page's state.
    virtual void updateButtons() = 0;
    // The page's error message, message or title changed.
    virtual void updateMessage() = 0;
};

}  // namespace platform::preference
