#include "pelmora/Pelmora.h"

#include <gtest/gtest.h>

namespace {

struct NumericCase {
    const char* text;
    bool expected;
};

class IsNumericTest : public ::testing::TestWithParam<NumericCase> {};

TEST_P(IsNumericTest, AcceptsOnlyDecimalDigits) {
    EXPECT_EQ(pelmora::Pelmora::isNumeric(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, IsNumericTest, ::testing::Values(
    NumericCase{"0123", true},
    NumericCase{"7", true},
    NumericCase{"\xd9\xa0\xd9\xa1\xd9\xa9", true},          // Arabic-Indic 0 1 9
    NumericCase{"\xdb\xb0\xdb\xb9", true},                  // Extended Arabic-Indic 0 9
    NumericCase{"\xe0\xa5\xa6\xe0\xa5\xaf", true},          // Devanagari 0 9
    NumericCase{"\xef\xbc\x91\xef\xbc\x99", true},          // fullwidth 1 9
    NumericCase{"\xf0\x9d\x9f\x8e\xf0\x9d\x9f\xbf", true},  // mathematical bold 0, monospace 9
    NumericCase{"\xf0\x9f\xaf\xb0", true},                  // segmented digit zero
    NumericCase{"12\xd9\xa3", true},                        // scripts may mix
    NumericCase{"", false},
    NumericCase{"+1", false},
    NumericCase{"-1", false},
    NumericCase{"1 ", false},
    NumericCase{" 1", false},
    NumericCase{"1.5", false},
    NumericCase{"7x", false},
    NumericCase{"\xc2\xbd", false},                         // one half
    NumericCase{"\xc2\xb2", false},                         // superscript two (No, not Nd)
    NumericCase{"\xe2\x85\xa0", false},                     // Roman numeral one (Nl)
    NumericCase{"\xd9\xaa", false},                         // after the Arabic-Indic run
    NumericCase{"/", false},                                // just below "0"
    NumericCase{":", false},                                // just above "9"
    NumericCase{"\xef\xbc\x9a", false},                     // just above fullwidth 9
    NumericCase{"\xc0\xb0", false},                         // overlong "0"
    NumericCase{"\xe0\x80\xb0", false},                     // overlong "0"
    NumericCase{"1\xd9", false},                            // cut short
    NumericCase{"\xd9\xa0\xa0", false},                     // stray continuation byte
    NumericCase{"\xed\xa0\x80", false},                     // surrogate
    NumericCase{"\xf4\x90\x80\x80", false},                 // beyond U+10FFFF
    NumericCase{"\xff", false}));

TEST(IsNumericTest, EmbeddedNulIsNotADigit) {
    EXPECT_FALSE(pelmora::Pelmora::isNumeric(std::string("1\0" "2", 3)));
}

}  // namespace
