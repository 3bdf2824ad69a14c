/*
 * Loads every file that names() lists from the Qt resources under ":/images/" into one registry
 * that all ManagerImage objects share, and serves images and descriptors from it by file name. The
 * constructor replaces that registry, fills it and only then becomes instance, so the getters read
 * whatever the last construction registered.
 */
#include "pelmora/config/ImageManager.h"

#include <QFile>
#include <stdexcept>

namespace pelmora::config {

using platform::preference::ImageDescriptor;
using platform::preference::ImageRegistry;

ImageManager* ImageManager::instance = nullptr;
std::unique_ptr<ImageRegistry> ImageManager::registry;

const std::vector<std::string>& ImageManager::names() {
    static const std::vector<std::string> files = {
        "soft32.ico",     "soft16.png",  "soft32.png", "about16.png",
        "zip16.gif",      "schedule16.png", "showApp16.png", "exit16.png",
        "goDown16.png",   "home16.png",  "preferencesSystem16.png", "applicationsSystem16.png"};
    return files;
}

ImageManager::ImageManager(platform::toolkit::Display* display) {
    // Assigning here destroys any registry an earlier object built, along with its images.
    registry = std::make_unique<ImageRegistry>(display);
    registerImages();
    instance = this;
}

ImageManager::~ImageManager() {
    // Only the current instance clears the pointer, so destroying an older object leaves a newer
    // one reachable.
    if (instance == this) instance = nullptr;
}

void ImageManager::registerImages() {
    for (const std::string& name : names()) {
        // The files are compiled into the program as Qt resources.
        QFile file(QString::fromStdString(":/images/" + name));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("embedded image missing: " + name);
        QByteArray bytes = file.readAll();
        registry->put(name, ImageDescriptor::createFromData(bytes.toStdString(), name));
    }
}

platform::toolkit::Image* ImageManager::getImage(const std::string& key) { return registry->get(key); }

std::shared_ptr<ImageDescriptor> ImageManager::getImageDescriptor(const std::string& key) {
    return registry->getDescriptor(key);
}

}  // namespace pelmora::config
