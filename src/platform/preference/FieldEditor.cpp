/*
 * Base of every field editor. It lays out the parent grid, makes the label, and wraps the concrete
 * editor's doLoad, doLoadDefault and doStore in load, loadDefault and store. The default flag
 * decides whether store writes the shown value or resets it. Errors go to the page and are kept as
 * the invalid reason, and listeners made with bound outlive the editor without effect.
 */
#include "platform/preference/FieldEditor.h"

#include "platform/preference/Assert.h"
#include "platform/preference/PreferencePage.h"
#include "platform/toolkit/SWT.h"

namespace platform::preference {

using namespace platform::toolkit;

FieldEditor::FieldEditor(std::string name, std::string labelText) { init(std::move(name), std::move(labelText)); }

FieldEditor::~FieldEditor() = default;

void FieldEditor::init(std::string name, std::string labelText) {
    name_ = std::move(name);
    labelText_ = std::move(labelText);
}

void FieldEditor::createControl(Composite* parent) {
    // Replaces any layout the parent had: one column per control and no margins.
    GridLayout layout(getNumberOfControls(), false);
    layout.marginWidth = layout.marginHeight = 0;
    layout.horizontalSpacing = 8;
    parent->setLayout(layout);
    doFillIntoGrid(parent, layout.numColumns);
}

Label* FieldEditor::getLabelControl(Composite* parent) {
    if (label_ && !label_->isDisposed()) {
        // Throws AssertionFailedException when the live label was made under another parent.
        checkParent(label_, parent);
        return label_;
    }
    label_ = new Label(parent, SWT::LEFT);
    label_->setFont(parent->getFont());
    label_->setText(labelText_);
    label_->addDisposeListener(bound([this](Event&) { label_ = nullptr; }));
    return label_;
}

void FieldEditor::load() {
    if (!store_) return;
    // Cleared before doLoad, because a stored value on show is not the default.
    isDefaultPresented_ = false;
    doLoad();
    refreshValidState();
}

void FieldEditor::loadDefault() {
    if (!store_) return;
    doLoadDefault();
    // After: showing the default counts as an edit, which clears the flag.
    isDefaultPresented_ = true;
    refreshValidState();
}

void FieldEditor::store() {
    if (!store_) return;
    // A shown default removes the stored value rather than writing one.
    if (isDefaultPresented_) store_->setToDefault(name_);
    else doStore();
}

void FieldEditor::setEnabled(bool enabled, Composite* parent) {
    // Makes the label in parent when the editor has no live one.
    if (Label* label = getLabelControl(parent)) label->setEnabled(enabled);
}

void FieldEditor::showErrorMessage(const std::string& message) {
    invalidReason_ = message;
    if (page_) page_->setErrorMessage(message);
}

void FieldEditor::clearErrorMessage() {
    if (page_) page_->setErrorMessage("");
}

void FieldEditor::fireStateChanged(const std::string& property, bool oldValue, bool newValue) {
    // Equal states fire nothing.
    if (oldValue != newValue) fireValueChanged(property, oldValue ? "true" : "false", newValue ? "true" : "false");
}

void FieldEditor::fireValueChanged(const std::string& property, const std::string& oldValue,
                                   const std::string& newValue) {
    if (listener_) listener_(PropertyChangeEvent{property, oldValue, newValue});
}

Listener FieldEditor::bound(Listener listener) const {
    std::weak_ptr<int> alive = alive_;
    return [alive, listener](Event& e) {
        // alive_ dies with the editor, so after that the lock fails and the call is skipped.
        if (alive.lock()) listener(e);
    };
}

void FieldEditor::checkParent(Control* control, Composite* parent) {
    assertTrue(control->getParent() == parent, "Different parents");
}

}  // namespace platform::preference
