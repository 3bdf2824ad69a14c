/*
 * Edits a string preference with a label and a one-line text. The text is made on first use in
 * getTextControl, which installs the listeners of the validate strategy. Edits go through
 * valueChanged, which checks validity again and fires VALUE only when the text differs from
 * oldValue_. checkState joins the empty-text rule with doCheckState and shows or clears
 * errorMessage_. doLoad shows the stored value without a report, doLoadDefault reports the default
 * as a change, and doStore writes the text back. Every use of textField_ first checks for null or
 * disposal, because the dispose listener clears it.
 */
#include "platform/preference/StringFieldEditor.h"

#include "platform/preference/Assert.h"
#include "platform/preference/JFaceResources.h"
#include "platform/toolkit/SWT.h"

namespace platform::preference {

using namespace platform::toolkit;

StringFieldEditor::StringFieldEditor() { errorMessage_ = JFaceResources::getString("StringFieldEditor.errorMessage"); }

StringFieldEditor::StringFieldEditor(const std::string& name, const std::string& labelText, int width, int strategy,
                                     Composite* parent)
    : StringFieldEditor() {
    init(name, labelText);
    widthInChars_ = width;
    setValidateStrategy(strategy);
    // The editor stays invalid until the first check runs.
    isValid_ = false;
    // This comes after the width and strategy are set, because building the controls reads
    // widthInChars_ and, through installValidation, validateStrategy_.
    createControl(parent);
}

StringFieldEditor::StringFieldEditor(const std::string& name, const std::string& labelText, int width,
                                     Composite* parent)
    : StringFieldEditor(name, labelText, width, VALIDATE_ON_KEY_STROKE, parent) {}

StringFieldEditor::StringFieldEditor(const std::string& name, const std::string& labelText, Composite* parent)
    : StringFieldEditor(name, labelText, UNLIMITED, parent) {}

Text* StringFieldEditor::getTextControl(Composite* parent) {
    if (textField_ && !textField_->isDisposed()) {
        checkParent(textField_, parent);
        return textField_;
    }
    textField_ = new Text(parent, SWT::SINGLE | SWT::BORDER);
    textField_->setFont(parent->getFont());
    installValidation(textField_);
    textField_->addDisposeListener(bound([this](Event&) { textField_ = nullptr; }));
    // A limit set before the text existed is applied here; UNLIMITED (-1) and 0 leave the
    // control's own limit.
    if (textLimit_ > 0) textField_->setTextLimit(textLimit_);
    return textField_;
}

void StringFieldEditor::installValidation(Text* text) {
    if (validateStrategy_ == VALIDATE_ON_KEY_STROKE) {
        text->addListener(SWT::KeyUp, bound([this](Event&) { valueChanged(); }));
    } else if (validateStrategy_ == VALIDATE_ON_FOCUS_LOST) {
        // With the focus-lost strategy, typing only clears the error, and entering the field
        // checks again, since the value may have become good or bad meanwhile.
        text->addListener(SWT::KeyDown, bound([this](Event&) { clearErrorMessage(); }));
        text->addListener(SWT::FocusIn, bound([this](Event&) { recheck(); }));
        // On leaving the field, the value is checked and reported, then the message is cleared;
        // isValid_ keeps the result.
        text->addListener(SWT::FocusOut, bound([this](Event&) {
            valueChanged();
            clearErrorMessage();
        }));
    } else {
        throw AssertionFailedException("Unknown validate strategy");
    }
}

void StringFieldEditor::setValidateStrategy(int strategy) {
    assertTrue(strategy == VALIDATE_ON_KEY_STROKE || strategy == VALIDATE_ON_FOCUS_LOST, "Unknown validate strategy");
    validateStrategy_ = strategy;
}

std::string StringFieldEditor::getStringValue() const {
    if (textField_ && !textField_->isDisposed()) return textField_->getText();
    // With no live text, the value comes from the store, or else from the last value known.
    return getPreferenceStore() ? getPreferenceStore()->getString(getPreferenceName()) : oldValue_;
}

void StringFieldEditor::setStringValue(const std::string& value) {
    if (!textField_ || textField_->isDisposed()) return;
    // Setting an equal text would fire a VALUE event for nothing.
    if (textField_->getText() == value) return;
    textField_->setText(value);
    valueChanged();
}

void StringFieldEditor::setTextLimit(int limit) {
    textLimit_ = limit;
    if (textField_ && !textField_->isDisposed()) textField_->setTextLimit(limit);
}

bool StringFieldEditor::checkState() {
    if (!textField_ || textField_->isDisposed()) return false;
    // Whitespace counts as empty, so with empty strings turned off "  " fails. doCheckState runs
    // only when this first test passes.
    bool result = emptyStringAllowed_ || !PreferenceStore::trim(textField_->getText()).empty();
    result = result && doCheckState();
    if (result) clearErrorMessage();
    else showErrorMessage(errorMessage_);
    return result;
}

void StringFieldEditor::recheck() {
    // The old state is taken before refreshing, so that listeners get both states.
    const bool oldState = isValid_;
    refreshValidState();
    fireStateChanged(IS_VALID, oldState, isValid_);
}

void StringFieldEditor::valueChanged() {
    setPresentsDefaultValue(false);
    recheck();
    std::string newValue = getStringValue();
    if (newValue != oldValue_) {
        // A copy is needed because oldValue_ is overwritten before the event is fired.
        std::string previous = oldValue_;
        oldValue_ = newValue;
        fireValueChanged(VALUE, previous, newValue);
    }
}

void StringFieldEditor::doFillIntoGrid(Composite* parent, int numColumns) {
    getLabelControl(parent);
    Text* text = getTextControl(parent);
    textField_ = text;
    // The label takes one column and the text the rest. With a fixed width, say 10 characters, the
    // text keeps left, grabs no spare room, and asks for the width of 10 characters.
    GridData data(SWT::FILL, SWT::CENTER, true, false, numColumns - 1);
    if (widthInChars_ != UNLIMITED) {
        data.horizontalAlignment = SWT::BEGINNING;
        data.grabExcessHorizontalSpace = false;
        data.widthHint = text->widthForCharacters(widthInChars_);
    }
    text->setLayoutData(data);
}

void StringFieldEditor::adjustForNumColumns(int numColumns) {
    // The layout data is missing until doFillIntoGrid has run.
    if (textField_ && textField_->getLayoutData()) textField_->getLayoutData()->horizontalSpan = numColumns - 1;
}

void StringFieldEditor::showLoadedValue(const std::string& value) {
    if (!textField_ || textField_->isDisposed()) return;
    textField_->setText(value);
    // Setting oldValue_ means the next edit is compared with the loaded value; nothing is fired
    // here.
    oldValue_ = value;
}

void StringFieldEditor::doLoad() { showLoadedValue(getPreferenceStore()->getString(getPreferenceName())); }

void StringFieldEditor::doLoadDefault() { showDefaultValue(getPreferenceStore()->getDefaultString(getPreferenceName())); }

void StringFieldEditor::showDefaultValue(const std::string& value) {
    if (textField_ && !textField_->isDisposed()) textField_->setText(value);
    // This runs even without a text; getStringValue then reads from the store.
    valueChanged();
}

void StringFieldEditor::doStore() {
    if (textField_ && !textField_->isDisposed()) getPreferenceStore()->setValue(getPreferenceName(), textField_->getText());
}

void StringFieldEditor::setFocus() {
    if (textField_ && !textField_->isDisposed()) textField_->setFocus();
}

void StringFieldEditor::setEnabled(bool enabled, Composite* parent) {
    FieldEditor::setEnabled(enabled, parent);
    // Makes the text control if none exists.
    getTextControl(parent)->setEnabled(enabled);
}

}  // namespace platform::preference
