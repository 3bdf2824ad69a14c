/*
 * Adds a push button after the text of a string field editor. Pressing the button asks
 * changePressed() for a value, and a value that comes back is put into the field through
 * setStringValue, which reports it. The button is made on first use in getChangeControl, and its
 * pointer is cleared when it is disposed, so the next call makes a new one. In the grid, the label
 * and text get one column fewer, so the button takes the last column.
 */
#include "platform/preference/StringButtonFieldEditor.h"

#include "platform/preference/JFaceResources.h"
#include "platform/toolkit/SWT.h"

namespace platform::preference {

using namespace platform::toolkit;

// Sets only the button text. A subclass that starts here calls init() and createControl() itself.
StringButtonFieldEditor::StringButtonFieldEditor() : changeButtonText_(JFaceResources::getString("openChange")) {}

StringButtonFieldEditor::StringButtonFieldEditor(const std::string& name, const std::string& labelText,
                                                 Composite* parent)
    : StringButtonFieldEditor() {
    init(name, labelText);
    // This runs in this class's own constructor, so the virtual calls made while the controls are
    // built reach this class's doFillIntoGrid.
    createControl(parent);
}

void StringButtonFieldEditor::setChangeButtonText(const std::string& text) {
    changeButtonText_ = text;
    // Before the button exists, the text is only kept; getChangeControl applies it when it makes
    // the button.
    if (changeButton_ && !changeButton_->isDisposed()) changeButton_->setText(text);
}

Button* StringButtonFieldEditor::getChangeControl(Composite* parent) {
    if (changeButton_ && !changeButton_->isDisposed()) {
        checkParent(changeButton_, parent);
        return changeButton_;
    }
    changeButton_ = new Button(parent, SWT::PUSH);
    changeButton_->setText(changeButtonText_);
    changeButton_->setFont(parent->getFont());
    changeButton_->addListener(SWT::Selection, bound([this](Event&) {
        // An empty optional leaves the field untouched. An equal value is also dropped by
        // setStringValue, so no change is reported.
        if (auto value = changePressed()) setStringValue(*value);
    }));
    // Without this, a disposed button would be handed out again instead of being made anew.
    changeButton_->addDisposeListener(bound([this](Event&) { changeButton_ = nullptr; }));
    return changeButton_;
}

void StringButtonFieldEditor::doFillIntoGrid(Composite* parent, int numColumns) {
    // For example, with 3 columns the label and text get 2 and the text spans 1, leaving the third
    // column for the button.
    StringFieldEditor::doFillIntoGrid(parent, numColumns - 1);
    Button* button = getChangeControl(parent);
    button->setLayoutData(GridData(SWT::FILL, SWT::CENTER, false, false));
}

void StringButtonFieldEditor::adjustForNumColumns(int numColumns) {
    StringFieldEditor::adjustForNumColumns(numColumns - 1);
}

void StringButtonFieldEditor::setEnabled(bool enabled, Composite* parent) {
    StringFieldEditor::setEnabled(enabled, parent);
    // Makes the button when none exists yet.
    getChangeControl(parent)->setEnabled(enabled);
}

}  // namespace platform::preference
