/*
 * Holds an int preference as text. parse reads the text, and checkState accepts only a parsed
 * number within min_..max_. By default that range runs from 0 to the largest int, so negatives are
 * refused until setValidRange is called. Loads and defaults go through the store's int values,
 * written as decimal text.
 */
#include "platform/preference/IntegerFieldEditor.h"

#include <cstdint>

#include "platform/preference/JFaceResources.h"

namespace platform::preference {

IntegerFieldEditor::IntegerFieldEditor(const std::string& name, const std::string& labelText,
                                       platform::toolkit::Composite* parent, int textLimit) {
    init(name, labelText);
    // As wide as the longest number it takes, not as the page.
    widthInChars_ = textLimit;
    setTextLimit(textLimit);
    setEmptyStringAllowed(false);
    setErrorMessage(JFaceResources::getString("IntegerFieldEditor.errorMessage"));
    createControl(parent);
}

void IntegerFieldEditor::setValidRange(int min, int max) {
    min_ = min;
    max_ = max;
    setErrorMessage(JFaceResources::format("IntegerFieldEditor.errorMessageRange",
                                           {std::to_string(min), std::to_string(max)}));
}

std::optional<int> IntegerFieldEditor::parse(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Empty text, or a sign alone, is refused.
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // The magnitude may reach 2^31 only for "-2147483648"; stopping once past it keeps value
        // from overflowing on long inputs.
        if (value > 0x80000000LL) return std::nullopt;
    }
    if (negative) value = -value;
    // "2147483648" passes the loop but is refused here, while its negative fits.
    if (value > 0x7fffffffLL) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<int> IntegerFieldEditor::getIntValue() const { return parse(getStringValue()); }

bool IntegerFieldEditor::checkState() {
    if (!getTextControl() || getTextControl()->isDisposed()) return false;
    // The raw control text is checked, so spaces around the digits make it refused.
    auto number = parse(getTextControl()->getText());
    if (number && *number >= min_ && *number <= max_) {
        clearErrorMessage();
        return true;
    }
    // showErrorMessage also records the message as the reason the page shows.
    showErrorMessage(getErrorMessage());
    return false;
}

void IntegerFieldEditor::doLoad() {
    showLoadedValue(std::to_string(getPreferenceStore()->getInt(getPreferenceName())));
}

void IntegerFieldEditor::doLoadDefault() {
    showDefaultValue(std::to_string(getPreferenceStore()->getDefaultInt(getPreferenceName())));
}

void IntegerFieldEditor::doStore() {
    // A field that holds no number is never stored (OK is off while it shows).
    if (auto number = getIntValue()) getPreferenceStore()->setValue(getPreferenceName(), static_cast<std::int32_t>(*number));
}

}  // namespace platform::preference
