#pragma once
#include <string>

#include "pelmora/custom/LinkText.h"
#include "platform/toolkit/Composite.h"
#include "platform/toolkit/Event.h"
#include "platform/toolkit/Text.h"

// The rows the information pages are made of: a label, then a value field or
// a link, in a grid of two columns.
namespace pelmora::page::InfoLayout {

platform::toolkit::Composite* createGrid(platform::toolkit::Composite* parent);
// A label and an editable one-line field holding `value`; nothing reads it back.
platform::toolkit::Text* addField(platform::toolkit::Composite* grid, const std::string& label,
                                  const std::string& value);
// A label and a link; `onMouseDown` hears any mouse button pressed on it.
custom::LinkText* addLink(platform::toolkit::Composite* grid, const std::string& label, const std::string& address,
                          platform::toolkit::Listener onMouseDown);

}  // namespace pelmora::page::InfoLayout
