#pragma once
// pelmora/page: the pages of the main window's preference tree. The dialog
// makes each page by class name the first time its node is shown; field
// editors load from Config's preference store and write back on OK/Apply.
// Basic also validates the stored settings for the backup job, Advanced
// keeps the autostart entry in step with "autorun", Restore extracts an
// archive, About and Products only show texts and links.
#include <memory>
#include <string>

#include "platform/preference/FieldEditorPreferencePage.h"

namespace pelmora::page::PageClasses {

// Registers the five pages under "pelmora.page.<Name>.<Name>".
void registerAll();

// Makes `page` hear the changes of its preference store for as long as
// `alive` lasts.
void listenToStore(platform::preference::FieldEditorPreferencePage* page, const std::shared_ptr<int>& alive);

// The pages' error balloon, shown by the notification-area icon.
void showBalloon(const std::string& title, const std::string& message);

}  // namespace pelmora::page::PageClasses
