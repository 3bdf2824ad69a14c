/*
 * Page registry and shared page helpers: registerAll binds each page's class name to a factory for
 * the preference dialog, listenToStore forwards store changes to a page, and showBalloon routes
 * page errors to the tray icon when one exists.
 */
#include "pelmora/page/PageClasses.h"

#include "pelmora/page/About.h"
#include "pelmora/page/Advanced.h"
#include "pelmora/page/Basic.h"
#include "pelmora/page/Products.h"
#include "pelmora/page/Restore.h"
#include "pelmora/window/TrayWindow.h"
#include "platform/preference/PreferenceNode.h"

namespace pelmora::page::PageClasses {

using platform::preference::PreferenceNode;

void registerAll() {
    PreferenceNode::registerPageClass("pelmora.page.Basic.Basic", [] { return new Basic(); });
    PreferenceNode::registerPageClass("pelmora.page.Advanced.Advanced", [] { return new Advanced(); });
    PreferenceNode::registerPageClass("pelmora.page.Restore.Restore", [] { return new Restore(); });
    PreferenceNode::registerPageClass("pelmora.page.About.About", [] { return new About(); });
    PreferenceNode::registerPageClass("pelmora.page.Products.Products", [] { return new Products(); });
}

void listenToStore(platform::preference::FieldEditorPreferencePage* page, const std::shared_ptr<int>& alive) {
    auto* store = page->getPreferenceStore();
    if (!store) return;
    // The listener holds only a weak reference to the page's token, so once the page and its token
    // are gone, later store events are dropped instead of reaching a destroyed page. The listener
    // itself stays registered.
    std::weak_ptr<int> token = alive;
    store->addPropertyChangeListener([page, token](const platform::preference::PropertyChangeEvent& event) {
        if (token.lock()) page->propertyChange(event);
    });
}

void showBalloon(const std::string& title, const std::string& message) {
    if (window::TrayWindow::instance) window::TrayWindow::instance->showBalloon(title, message);
}

}  // namespace pelmora::page::PageClasses
