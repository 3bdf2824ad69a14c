/*
 * Builds descriptors that hold image bytes, and turns them into a new toolkit image on each
 * request.
 */
#include "platform/preference/ImageDescriptor.h"

namespace platform::preference {

std::shared_ptr<ImageDescriptor> ImageDescriptor::createFromData(std::string bytes, std::string name) {
    // Uses new instead of make_shared, which cannot reach the protected constructor.
    return std::shared_ptr<ImageDescriptor>(new ImageDescriptor(std::move(bytes), std::move(name)));
}

std::unique_ptr<platform::toolkit::Image> ImageDescriptor::createImage(platform::toolkit::Display* display) const {
    return std::make_unique<platform::toolkit::Image>(display, bytes_);
}

}  // namespace platform::preference
