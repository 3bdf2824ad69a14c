#pragma once
// The images the program shows, carried inside the executable and handed out
// by file name: descriptors are registered at start-up, each image is decoded
// on its first request and shared from then on.
#include <memory>
#include <string>
#include <vector>

#include "platform/preference/ImageDescriptor.h"
#include "platform/preference/ImageRegistry.h"

namespace platform::toolkit {
class Display;
class Image;
}  // namespace platform::toolkit

namespace pelmora::config {

class ImageManager {
public:
    explicit ImageManager(platform::toolkit::Display* display);
    virtual ~ImageManager();
    ImageManager(const ImageManager&) = delete;
    ImageManager& operator=(const ImageManager&) = delete;

    virtual void registerImages();
    // Null for a key that was never registered.
    virtual platform::toolkit::Image* getImage(const std::string& key);
    virtual std::shared_ptr<platform::preference::ImageDescriptor> getImageDescriptor(const std::string& key);

    static ImageManager* instance;
    static std::unique_ptr<platform::preference::ImageRegistry> registry;
    // The embedded file names, in registration order.
    static const std::vector<std::string>& names();
};

}  // namespace pelmora::config
