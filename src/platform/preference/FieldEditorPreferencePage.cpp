/*
 * Builds the page in createContents. Editors are added by createFieldEditors, the shared grid is
 * widened to the widest editor, and each editor is bound to the page and the store and loaded.
 * Then checkState sets the page's validity. Editors report IS_VALID through propertyChange, which
 * rechecks; performOk stores each editor, and performDefaults loads each default.
 */
#include "platform/preference/FieldEditorPreferencePage.h"

#include <algorithm>

#include "platform/preference/PreferencePageContainer.h"
#include "platform/toolkit/SWT.h"

namespace platform::preference {

using namespace platform::toolkit;

FieldEditorPreferencePage::FieldEditorPreferencePage(int style, std::string title)
    : PreferencePage(std::move(title)), style_(style) {}

FieldEditorPreferencePage::~FieldEditorPreferencePage() {
    // Editors are destroyed with fields_ after this body; clearing first leaves none holding the
    // page pointer or the listener that captures this page.
    for (auto& field : fields_) {
        field->setPage(nullptr);
        field->setPropertyChangeListener(nullptr);
    }
}

void FieldEditorPreferencePage::addField(FieldEditor* editor) { fields_.emplace_back(editor); }

Composite* FieldEditorPreferencePage::getFieldEditorParent() {
    if (style_ == FLAT) {
        // A fresh composite on each call, filling the page's width, so each editor's createControl
        // sets its grid on its own composite and not on the shared one.
        auto* own = new Composite(fieldEditorParent_, SWT::NONE);
        own->setLayoutData(GridData(SWT::FILL, SWT::CENTER, true, false));
        return own;
    }
    return fieldEditorParent_;
}

Control* FieldEditorPreferencePage::createContents(Composite* parent) {
    fieldEditorParent_ = new Composite(parent, SWT::NONE);
    GridLayout layout(1, false);
    layout.marginWidth = layout.marginHeight = 0;
    fieldEditorParent_->setLayout(layout);
    createFieldEditors();
    // Each editor's createControl set the shared layout to its own column count; this resets it to
    // the widest. For example, editors of 1 and 2 controls give 2 columns, and adjustForNumColumns
    // lets the one-control editor span both.
    if (style_ == GRID) adjustGridLayout();
    initialize();
    checkState();
    return fieldEditorParent_;
}

void FieldEditorPreferencePage::adjustGridLayout() {
    int columns = 0;
    for (auto& field : fields_) columns = std::max(columns, field->getNumberOfControls());
    GridLayout layout(std::max(columns, 1), false);
    layout.marginWidth = layout.marginHeight = 0;
    layout.horizontalSpacing = 8;
    fieldEditorParent_->setLayout(layout);
    for (auto& field : fields_) field->adjustForNumColumns(layout.numColumns);
}

void FieldEditorPreferencePage::initialize() {
    for (auto& field : fields_) {
        field->setPage(this);
        field->setPropertyChangeListener([this](const PropertyChangeEvent& e) { propertyChange(e); });
        field->setPreferenceStore(getPreferenceStore());
        field->load();
    }
}

void FieldEditorPreferencePage::checkState() {
    bool valid = true;
    // Once one editor is invalid, the rest are not asked.
    for (auto& field : fields_) valid = valid && field->isValid();
    setValid(valid);
    // The reason shown may change though the page's state does not.
    if (getContainer()) getContainer()->updateMessage();
}

std::string FieldEditorPreferencePage::getErrorMessage() const {
    // A refused field says why for as long as it is refused: another field's
    // check or a key that clears the message does not hide it.
    for (const auto& field : fields_)
        if (!field->isValid() && !field->getInvalidReason().empty()) return field->getInvalidReason();
    return PreferencePage::getErrorMessage();
}

void FieldEditorPreferencePage::propertyChange(const PropertyChangeEvent& event) {
    // VALUE events change nothing here.
    if (event.property == FieldEditor::IS_VALID) checkState();
}

bool FieldEditorPreferencePage::performOk() {
    for (auto& field : fields_) field->store();
    return true;
}

void FieldEditorPreferencePage::reload(const std::string& preferenceName) {
    for (auto& field : fields_)
        if (field->getPreferenceName() == preferenceName) field->load();
    checkState();
}

void FieldEditorPreferencePage::performDefaults() {
    for (auto& field : fields_) field->loadDefault();
    checkState();
    PreferencePage::performDefaults();
}

}  // namespace platform::preference
