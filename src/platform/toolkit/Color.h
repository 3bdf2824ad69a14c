#pragma once
// A system colour: plain red, green and blue values.
namespace platform::toolkit {

struct Color {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Color&) const = default;
    // Darker than middle grey as the eye sees it (relative luminance).
    bool isDark() const { return 2126 * red + 7152 * green + 722 * blue < 10000 * 128; }
};

}  // namespace platform::toolkit
