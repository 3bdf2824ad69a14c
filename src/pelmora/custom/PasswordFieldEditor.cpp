/*
 * A string field editor whose text field masks its input. Each constructor sets the name, width
 * and validate strategy, then calls createControl, which reaches the getTextControl(parent)
 * override here and builds a single-line password Text instead of the plain one. The field is
 * created on the first request, wired to the editor's validation and text limit, and forgotten by
 * a dispose listener so a later request builds a new one.
 */
#include "pelmora/custom/PasswordFieldEditor.h"

#include "platform/toolkit/SWT.h"

namespace pelmora::custom {

using namespace platform::toolkit;

PasswordFieldEditor::PasswordFieldEditor() = default;

PasswordFieldEditor::PasswordFieldEditor(const std::string& name, const std::string& labelText, int width,
                                         int strategy, Composite* parent) {
    init(name, labelText);
    widthInChars_ = width;
    setValidateStrategy(strategy);
    // Here, not in the base constructor, so that the masked field is the one made.
    createControl(parent);
}

PasswordFieldEditor::PasswordFieldEditor(const std::string& name, const std::string& labelText, int width,
                                         Composite* parent)
    : PasswordFieldEditor(name, labelText, width, VALIDATE_ON_KEY_STROKE, parent) {}

PasswordFieldEditor::PasswordFieldEditor(const std::string& name, const std::string& labelText, Composite* parent)
    : PasswordFieldEditor(name, labelText, UNLIMITED, parent) {}

Text* PasswordFieldEditor::getTextControl(Composite* parent) {
    if (passwordText) {
        checkParent(passwordText, parent);
        return passwordText;
    }
    passwordText = new Text(parent, SWT::SINGLE | SWT::BORDER | SWT::PASSWORD);
    passwordText->setFont(parent->getFont());
    installValidation(passwordText);
    // The pointer is cleared on disposal so it never refers to a destroyed field.
    passwordText->addDisposeListener(bound([this](Event&) { passwordText = nullptr; }));
    // A limit of zero or below leaves the field without one.
    if (getTextLimit() > 0) passwordText->setTextLimit(getTextLimit());
    return passwordText;
}

}  // namespace pelmora::custom
