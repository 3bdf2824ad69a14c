#pragma once
// A tree of text items with images; items are told apart by index, in the
// order they were added. Selection when the user picks one.
#include <string>

#include "platform/toolkit/Control.h"

namespace platform::toolkit {

class Image;

class Tree : public Control {
public:
    Tree(Composite* parent, int style);
    // Adds an item under `parentItem` (-1: at the top); gives its index.
    int addItem(const std::string& text, Image* image, int parentItem = -1);
    int getItemCount() const;
    std::string getItemText(int index) const;
    // -1 when nothing is selected.
    int getSelectionIndex() const;
    void select(int index);

private:
    bool quiet_ = false;
};

}  // namespace platform::toolkit
