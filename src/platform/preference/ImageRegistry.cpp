/*
 * Maps keys to descriptors and to images made on first request. The map sits behind a shared
 * pointer, and the display's dispose hook holds only a weak one. So the hook disposes the images
 * while the registry lives and does nothing once it is gone.
 */
#include "platform/preference/ImageRegistry.h"

#include "platform/toolkit/Display.h"

namespace platform::preference {

ImageRegistry::ImageRegistry(platform::toolkit::Display* display)
    : display_(display), entries_(std::make_shared<std::map<std::string, Entry>>()) {
    std::weak_ptr<std::map<std::string, Entry>> weak = entries_;
    display->disposeExec([weak] {
        if (auto entries = weak.lock())
            for (auto& [key, entry] : *entries)
                if (entry.image) entry.image->dispose();
    });
}

ImageRegistry::~ImageRegistry() = default;

void ImageRegistry::put(const std::string& key, std::shared_ptr<ImageDescriptor> descriptor) {
    (*entries_)[key] = Entry{std::move(descriptor), nullptr};
}

platform::toolkit::Image* ImageRegistry::get(const std::string& key) {
    auto it = entries_->find(key);
    if (it == entries_->end() || !it->second.descriptor) return nullptr;
    // When createImage throws, the entry keeps no image and the next get tries again.
    if (!it->second.image) it->second.image = it->second.descriptor->createImage(display_);
    return it->second.image.get();
}

std::shared_ptr<ImageDescriptor> ImageRegistry::getDescriptor(const std::string& key) const {
    auto it = entries_->find(key);
    return it == entries_->end() ? nullptr : it->second.descriptor;
}

}  // namespace platform::preference
