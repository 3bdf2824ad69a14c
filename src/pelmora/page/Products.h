#pragma once
#include "platform/preference/PreferencePage.h"
#include "platform/toolkit/Event.h"

namespace pelmora::page {

// The maker's other products: name, features and a link to each one's page.
class Products : public platform::preference::PreferencePage {
public:
    Products();
    // Opens the address of the link that was pressed.
    virtual void onLinkClick(platform::toolkit::Event& event);

protected:
    platform::toolkit::Control* createContents(platform::toolkit::Composite* parent) override;
};

}  // namespace pelmora::page
