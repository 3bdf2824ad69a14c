#pragma once
#include "platform/preference/PreferencePage.h"
#include "platform/toolkit/Event.h"

namespace pelmora::page {

// The product's name, version, update line, home page, support line and
// description; its link opens the home page.
class About : public platform::preference::PreferencePage {
public:
    About();
    virtual void onHomeClick(platform::toolkit::Event& event);

protected:
    platform::toolkit::Control* createContents(platform::toolkit::Composite* parent) override;
};

}  // namespace pelmora::page
