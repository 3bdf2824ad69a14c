#pragma once
// A system colour: plain red, green and blue values.
namespace platform::toolkit {

struct Color {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Color&) const = default;
};

}  // namespace platform::toolkit
