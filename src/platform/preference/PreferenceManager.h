#pragma once
// The preference tree: an unnamed root whose sub-nodes the dialog shows.
#include "platform/preference/PreferenceNode.h"

namespace platform::preference {

class PreferenceManager {
public:
    PreferenceManager();
    // Takes ownership of `node`.
    void addToRoot(PreferenceNode* node) { root_.add(node); }
    PreferenceNode& getRoot() { return root_; }
    // Every node below the root, parents before their children.
    std::vector<PreferenceNode*> getElements() const;

private:
    PreferenceNode root_;
};

}  // namespace platform::preference
