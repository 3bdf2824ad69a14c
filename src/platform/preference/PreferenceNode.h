#pragma once
// A node of the preference tree: id, label, image, and the page, made from
// its class name through the page factory the first time it is shown.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/preference/ImageDescriptor.h"
#include "platform/preference/PreferencePage.h"

namespace platform::preference {

class PreferenceNode {
public:
    using PageFactory = std::function<PreferencePage*()>;

    PreferenceNode(std::string id, std::string label, std::shared_ptr<ImageDescriptor> image,
                   std::string pageClassName);
    // A node whose page exists already (the node owns it).
    PreferenceNode(std::string id, PreferencePage* page);
    ~PreferenceNode();

    // Makes pages of `className` with `factory`; the UI registers its pages.
    static void registerPageClass(const std::string& className, PageFactory factory);

    const std::string& getId() const { return id_; }
    const std::string& getLabelText() const { return label_; }
    const std::shared_ptr<ImageDescriptor>& getImageDescriptor() const { return imageDescriptor_; }
    const std::string& getPageClassName() const { return className_; }
    // The tree's image, made from the descriptor on first use; null without one.
    platform::toolkit::Image* getLabelImage(platform::toolkit::Display* display);

    // Makes the page from the class name; throws for an unknown name.
    void createPage();
    PreferencePage* getPage() const { return page_.get(); }

    void add(PreferenceNode* node);
    std::vector<PreferenceNode*> getSubNodes() const;

private:
    std::string id_;
    std::string label_;
    std::shared_ptr<ImageDescriptor> imageDescriptor_;
    std::string className_;
    std::unique_ptr<platform::toolkit::Image> image_;
    std::unique_ptr<PreferencePage> page_;
    std::vector<std::unique_ptr<PreferenceNode>> children_;
};

}  // namespace platform::preference
