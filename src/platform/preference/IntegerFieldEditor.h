#pragma once
// A string field that accepts a whole number within a range; empty refused.
#include <optional>

#include "platform/preference/StringFieldEditor.h"

namespace platform::preference {

class IntegerFieldEditor : public StringFieldEditor {
public:
    IntegerFieldEditor(const std::string& name, const std::string& labelText, platform::toolkit::Composite* parent,
                       int textLimit = 10);

    // Also sets the error message to the range message.
    void setValidRange(int min, int max);
    // The number in the field, or nothing when it is not one.
    std::optional<int> getIntValue() const;

    // Decimal digits with an optional sign that fit in 32 bits.
    static std::optional<int> parse(const std::string& text);

protected:
    bool checkState() override;
    void doLoad() override;
    void doLoadDefault() override;
    void doStore() override;

private:
    int min_ = 0;
    int max_ = 0x7fffffff;
};

}  // namespace platform::preference
