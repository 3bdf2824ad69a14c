/*
 * Shows a boolean preference as one check box whose text is the label, spanning every column it is
 * given. The box's selection listener fires VALUE changes and drops the default flag, while show()
 * sets the box and its remembered state without firing anything. Once the box is disposed, each
 * method here does nothing and the value reads false.
 */
#include "platform/preference/BooleanFieldEditor.h"

#include "platform/toolkit/SWT.h"

namespace platform::preference {

using namespace platform::toolkit;

BooleanFieldEditor::BooleanFieldEditor(const std::string& name, const std::string& labelText, Composite* parent)
    : FieldEditor(name, labelText) {
    // Called here rather than in FieldEditor, so that the virtual doFillIntoGrid reaches this
    // class's version.
    createControl(parent);
}

void BooleanFieldEditor::doFillIntoGrid(Composite* parent, int numColumns) {
    checkBox_ = new Button(parent, SWT::CHECK);
    checkBox_->setFont(parent->getFont());
    checkBox_->setText(getLabelText());
    checkBox_->setLayoutData(GridData(SWT::BEGINNING, SWT::CENTER, false, false, numColumns));
    checkBox_->addListener(SWT::Selection, bound([this](Event&) {
        setPresentsDefaultValue(false);
        const bool selected = checkBox_->getSelection();
        // wasSelected_ holds the last state reported or shown, so a selection event that leaves
        // the state as it was fires nothing.
        if (selected == wasSelected_) return;
        fireValueChanged(VALUE, wasSelected_ ? "true" : "false", selected ? "true" : "false");
        wasSelected_ = selected;
    }));
    // Once the box is gone, checkBox_ is null and the guards below skip it.
    checkBox_->addDisposeListener(bound([this](Event&) { checkBox_ = nullptr; }));
}

void BooleanFieldEditor::adjustForNumColumns(int numColumns) {
    if (checkBox_ && checkBox_->getLayoutData()) checkBox_->getLayoutData()->horizontalSpan = numColumns;
}

bool BooleanFieldEditor::getBooleanValue() const { return checkBox_ && checkBox_->getSelection(); }

void BooleanFieldEditor::show(bool value) {
    if (!checkBox_) return;
    checkBox_->setSelection(value);
    wasSelected_ = value;
}

void BooleanFieldEditor::doLoad() { show(getPreferenceStore()->getBoolean(getPreferenceName())); }

void BooleanFieldEditor::doLoadDefault() { show(getPreferenceStore()->getDefaultBoolean(getPreferenceName())); }

void BooleanFieldEditor::doStore() {
    if (checkBox_) getPreferenceStore()->setValue(getPreferenceName(), checkBox_->getSelection());
}

void BooleanFieldEditor::setFocus() {
    if (checkBox_) checkBox_->setFocus();
}

void BooleanFieldEditor::setEnabled(bool enabled, Composite*) {
    if (checkBox_) checkBox_->setEnabled(enabled);
}

}  // namespace platform::preference
