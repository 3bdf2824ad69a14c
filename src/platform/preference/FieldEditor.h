#pragma once
// One preference shown by controls in a grid: bound by name to a store, it
// loads, loads the default and stores; it reports its validity and value
// changes (IS_VALID, VALUE) to its listener, the page.
#include <memory>
#include <string>

#include "platform/preference/PreferenceStore.h"
#include "platform/toolkit/Composite.h"
#include "platform/toolkit/Label.h"

namespace platform::preference {

class PreferencePage;

class FieldEditor {
public:
    static inline const std::string IS_VALID = "field_editor_is_valid";
    static inline const std::string VALUE = "field_editor_value";

    virtual ~FieldEditor();
    FieldEditor(const FieldEditor&) = delete;
    FieldEditor& operator=(const FieldEditor&) = delete;

    const std::string& getPreferenceName() const { return name_; }
    void setPreferenceName(const std::string& name) { name_ = name; }
    const std::string& getLabelText() const { return labelText_; }
    platform::toolkit::Label* getLabelControl() const { return label_; }

    void setPreferenceStore(PreferenceStore* store) { store_ = store; }
    PreferenceStore* getPreferenceStore() const { return store_; }
    void setPage(PreferencePage* page) { page_ = page; }
    PreferencePage* getPage() const { return page_; }
    void setPropertyChangeListener(PropertyChangeListener listener) { listener_ = std::move(listener); }

    // Shows the stored value (or default), then checks it.
    void load();
    // Shows the default; the next store() removes the stored value.
    void loadDefault();
    void store();
    bool presentsDefaultValue() const { return isDefaultPresented_; }

    virtual bool isValid() { return true; }
    virtual int getNumberOfControls() const = 0;
    virtual void adjustForNumColumns(int numColumns) = 0;
    virtual void setFocus() {}
    virtual void setEnabled(bool enabled, platform::toolkit::Composite* parent);

    void showErrorMessage(const std::string& message);
    // Takes the message off the page; the reason stays the editor's.
    void clearErrorMessage();
    // Why the last check refused the value: what the page says while the
    // editor is not valid.
    const std::string& getInvalidReason() const { return invalidReason_; }

protected:
    FieldEditor() = default;
    FieldEditor(std::string name, std::string labelText);
    void init(std::string name, std::string labelText);
    // Gives `parent` a grid of this editor's columns and fills it; call from
    // the concrete editor's constructor.
    void createControl(platform::toolkit::Composite* parent);
    virtual void doFillIntoGrid(platform::toolkit::Composite* parent, int numColumns) = 0;
    virtual void doLoad() = 0;
    virtual void doLoadDefault() = 0;
    virtual void doStore() = 0;
    virtual void refreshValidState() {}
    platform::toolkit::Label* getLabelControl(platform::toolkit::Composite* parent);
    void setPresentsDefaultValue(bool presents) { isDefaultPresented_ = presents; }
    void fireStateChanged(const std::string& property, bool oldValue, bool newValue);
    void fireValueChanged(const std::string& property, const std::string& oldValue, const std::string& newValue);
    // A listener that does nothing once this editor is gone: its controls
    // may outlive it.
    platform::toolkit::Listener bound(platform::toolkit::Listener listener) const;
    // A control asked for again must be asked for with the same parent.
    static void checkParent(platform::toolkit::Control* control, platform::toolkit::Composite* parent);

private:
    std::string name_;
    std::string labelText_;
    platform::toolkit::Label* label_ = nullptr;
    PreferenceStore* store_ = nullptr;
    PreferencePage* page_ = nullptr;
    PropertyChangeListener listener_;
    std::string invalidReason_;
    bool isDefaultPresented_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform::preference
