#pragma once
// A bare page that field editors under test report their messages to.
#include "platform/preference/PreferencePage.h"

namespace customtest {

class MessagePage : public platform::preference::PreferencePage {
protected:
    platform::toolkit::Control* createContents(platform::toolkit::Composite*) override { return nullptr; }
};

}  // namespace customtest
