/*
 * Page classes are registered by name in one registry that all nodes share. A node built from a
 * class name makes its page there on the first createPage, while the other constructor takes a
 * page that already exists. Each node owns its page, its image and its children through unique
 * pointers.
 */
#include "platform/preference/PreferenceNode.h"

#include <stdexcept>

namespace platform::preference {

namespace {
// Built on the first call, so registrations made from static initializers find it ready.
std::map<std::string, PreferenceNode::PageFactory>& factories() {
    static std::map<std::string, PreferenceNode::PageFactory> registry;
    return registry;
}
}  // namespace

PreferenceNode::PreferenceNode(std::string id, std::string label, std::shared_ptr<ImageDescriptor> image,
                               std::string pageClassName)
    : id_(std::move(id)), label_(std::move(label)), imageDescriptor_(std::move(image)),
      className_(std::move(pageClassName)) {}

// The id serves as the label too; id_ is copied before label_ takes the moved string, because
// members are initialized in declaration order.
PreferenceNode::PreferenceNode(std::string id, PreferencePage* page) : id_(id), label_(std::move(id)), page_(page) {}

PreferenceNode::~PreferenceNode() = default;

void PreferenceNode::registerPageClass(const std::string& className, PageFactory factory) {
    // A later registration under the same name replaces the earlier one.
    factories()[className] = std::move(factory);
}

platform::toolkit::Image* PreferenceNode::getLabelImage(platform::toolkit::Display* display) {
    // Makes the image at most once per node, and only when there is a descriptor.
    if (!image_ && imageDescriptor_) image_ = imageDescriptor_->createImage(display);
    return image_.get();
}

void PreferenceNode::createPage() {
    if (page_) return;
    auto it = factories().find(className_);
    if (it == factories().end()) throw std::runtime_error("No preference page class named " + className_);
    page_.reset(it->second());
    // A page without a title takes the node's label; a factory that returns null leaves the node
    // without a page.
    if (page_ && page_->getTitle().empty()) page_->setTitle(label_);
}

void PreferenceNode::add(PreferenceNode* node) { children_.emplace_back(node); }

std::vector<PreferenceNode*> PreferenceNode::getSubNodes() const {
    std::vector<PreferenceNode*> nodes;
    for (const auto& child : children_) nodes.push_back(child.get());
    return nodes;
}

}  // namespace platform::preference
