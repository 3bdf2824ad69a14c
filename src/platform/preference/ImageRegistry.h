#pragma once
// Images by key: descriptors are registered, each image is made on its first
// request and kept until the display is disposed (or the registry goes).
#include <map>
#include <memory>
#include <string>

#include "platform/preference/ImageDescriptor.h"

namespace platform::preference {

class ImageRegistry {
public:
    explicit ImageRegistry(platform::toolkit::Display* display);
    ~ImageRegistry();
    ImageRegistry(const ImageRegistry&) = delete;
    ImageRegistry& operator=(const ImageRegistry&) = delete;

    void put(const std::string& key, std::shared_ptr<ImageDescriptor> descriptor);
    // The image for `key`, or null for an unknown key.
    platform::toolkit::Image* get(const std::string& key);
    std::shared_ptr<ImageDescriptor> getDescriptor(const std::string& key) const;

private:
    struct Entry {
        std::shared_ptr<ImageDescriptor> descriptor;
        std::unique_ptr<platform::toolkit::Image> image;
    };
    platform::toolkit::Display* display_;
    // Shared with the display's dispose work, which may outlive the registry.
    std::shared_ptr<std::map<std::string, Entry>> entries_;
};

}  // namespace platform::preference
