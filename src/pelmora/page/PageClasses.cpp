#include "pelmora/page/PageClasses.h"

#include "pelmora/backup/Backup.h"
#include "pelmora/page/Basic.h"
#include "platform/preference/PreferenceNode.h"

namespace pelmora::page::PageClasses {

using platform::preference::PreferenceNode;

void registerAll() {
    PreferenceNode::registerPageClass("pelmora.page.Basic.Basic", [] { return new Basic(); });
}

void listenToStore(platform::preference::FieldEditorPreferencePage* page, const std::shared_ptr<int>& alive) {
    auto* store = page->getPreferenceStore();
    if (!store) return;
    std::weak_ptr<int> token = alive;
    store->addPropertyChangeListener([page, token](const platform::preference::PropertyChangeEvent& event) {
        if (token.lock()) page->propertyChange(event);
    });
}

void showBalloon(const std::string& title, const std::string& message) {
    auto& balloon = backup::Backup::services.showBalloon;
    if (balloon) balloon(title, message);
}

}  // namespace pelmora::page::PageClasses
