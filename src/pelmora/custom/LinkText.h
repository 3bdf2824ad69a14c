#pragma once
// pelmora/custom: small widgets and field editors the pages build on. The
// pages create them on their own parents; the field editors load from and
// store to the preference store like the framework's own, LinkText only
// shows an address and leaves its clicks to the page.
#include <string>

#include "platform/toolkit/StyledText.h"

namespace pelmora::custom {

// A styled text that looks like a link: blue (the theme's link colour on a
// dark background) on the page's own background, hand cursor, a tool tip
// naming its target; read only.
class LinkText : public platform::toolkit::StyledText {
public:
    LinkText(platform::toolkit::Composite* parent, int style, const std::string& text);
    virtual void setLink(const std::string& text);
};

}  // namespace pelmora::custom
