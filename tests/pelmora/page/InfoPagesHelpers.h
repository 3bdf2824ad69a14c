/*
 * gridOf takes a page's first child composite, and describe turns each control of that grid into a
 * short tagged string in child order. linksOf collects the grid's link controls, so tests can
 * compare strings and click links without walking the widgets themselves.
 */
#pragma once
// Reading the information pages back: their grid, row by row.
#include <string>
#include <vector>

#include "pelmora/custom/LinkText.h"
#include "platform/preference/PreferencePage.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Text.h"

namespace pagetest {

// Returns null when the page control has no children or its first child is not a composite.
inline platform::toolkit::Composite* gridOf(platform::preference::PreferencePage* page) {
    auto children = page->getControl()->getChildren();
    return children.empty() ? nullptr : dynamic_cast<platform::toolkit::Composite*>(children.front());
}

// Each control as "label <text>", "field <text>", "link <text>", "separator"
// or "text <text>" for the description.
inline std::vector<std::string> describe(platform::toolkit::Composite* grid) {
    using namespace platform::toolkit;
    std::vector<std::string> out;
    for (Control* c : grid->getChildren()) {
        // The link check comes first, so a link is tagged as a link even if its type also derives
        // from Label or Text.
        if (auto* link = dynamic_cast<pelmora::custom::LinkText*>(c)) {
            out.push_back("link " + link->getText());
        } else if (auto* label = dynamic_cast<Label*>(c)) {
            out.push_back(label->getStyle() & SWT::SEPARATOR ? "separator" : "label " + label->getText());
        } else if (auto* text = dynamic_cast<Text*>(c)) {
            out.push_back((text->getStyle() & SWT::MULTI ? "text " : "field ") + text->getText());
        } else {
            // Any control of another type is still listed, so positions in the result keep
            // matching child order.
            out.push_back("other");
        }
    }
    return out;
}

inline std::vector<pelmora::custom::LinkText*> linksOf(platform::toolkit::Composite* grid) {
    std::vector<pelmora::custom::LinkText*> links;
    for (auto* c : grid->getChildren())
        if (auto* link = dynamic_cast<pelmora::custom::LinkText*>(c)) links.push_back(link);
    return links;
}

}  // namespace pagetest
