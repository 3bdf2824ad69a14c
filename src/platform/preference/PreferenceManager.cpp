/*
 * Flattens the tree depth-first by splicing each node's children right after it in the pending
 * list, so parents come before their descendants. For root children A (with child B) and C, the
 * result is A, B, C.
 */
#include "platform/preference/PreferenceManager.h"

namespace platform::preference {

PreferenceManager::PreferenceManager() : root_("", "", nullptr, "") {}

std::vector<PreferenceNode*> PreferenceManager::getElements() const {
    std::vector<PreferenceNode*> all;
    std::vector<PreferenceNode*> pending = root_.getSubNodes();
    for (std::size_t i = 0; i < pending.size(); ++i) {
        all.push_back(pending[i]);
        auto children = pending[i]->getSubNodes();
        pending.insert(pending.begin() + static_cast<long>(i) + 1, children.begin(), children.end());
    }
    return all;
}

}  // namespace platform::preference
