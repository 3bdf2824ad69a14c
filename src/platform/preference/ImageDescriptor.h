#pragma once
// How to make an image: here, from the bytes of an image file.
#include <memory>
#include <string>

#include "platform/toolkit/Image.h"

namespace platform::preference {

class ImageDescriptor {
public:
    virtual ~ImageDescriptor() = default;
    static std::shared_ptr<ImageDescriptor> createFromData(std::string bytes, std::string name = {});
    // A new image the caller owns; throws when the bytes are no picture.
    virtual std::unique_ptr<platform::toolkit::Image> createImage(platform::toolkit::Display* display) const;
    const std::string& getName() const { return name_; }

protected:
    ImageDescriptor(std::string bytes, std::string name) : bytes_(std::move(bytes)), name_(std::move(name)) {}

private:
    std::string bytes_;
    std::string name_;
};

}  // namespace platform::preference
