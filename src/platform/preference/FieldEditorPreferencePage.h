#pragma once
// A page made of field editors: in GRID style they share one grid whose
// column count is the largest any editor needs; in FLAT style each lays out
// in a composite of its own. Editors are bound to the page's store, loaded
// when the controls are made, stored on OK/Apply; the page is valid while
// every editor is, and while it is not, the first refused editor's reason
// is its error message.
#include <memory>
#include <vector>

#include "platform/preference/FieldEditor.h"
#include "platform/preference/PreferencePage.h"

namespace platform::preference {

class FieldEditorPreferencePage : public PreferencePage {
public:
    static constexpr int FLAT = 0;
    static constexpr int GRID = 1;

    explicit FieldEditorPreferencePage(int style, std::string title = {});
    ~FieldEditorPreferencePage() override;

    bool performOk() override;
    // Shows the store's value of `preferenceName` in the editor bound to it,
    // when one is: for a value stored from outside the page while it is open,
    // so that OK or Apply does not store the shown, older one over it.
    void reload(const std::string& preferenceName);
    std::string getErrorMessage() const override;
    // The editors' events, and the store's for a page that listens to it.
    virtual void propertyChange(const PropertyChangeEvent& event);

protected:
    virtual void createFieldEditors() = 0;
    // The page takes ownership of `editor`.
    void addField(FieldEditor* editor);
    platform::toolkit::Composite* getFieldEditorParent();
    platform::toolkit::Control* createContents(platform::toolkit::Composite* parent) override;
    void performDefaults() override;
    // The page's valid state from its editors'.
    void checkState();

private:
    void adjustGridLayout();
    void initialize();

    int style_;
    platform::toolkit::Composite* fieldEditorParent_ = nullptr;
    std::vector<std::unique_ptr<FieldEditor>> fields_;
};

}  // namespace platform::preference
