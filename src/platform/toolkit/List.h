#pragma once
// A list of texts with one selected item; Selection when the user picks one.
#include <string>
#include <vector>

#include "platform/toolkit/Control.h"

namespace platform::toolkit {

class List : public Control {
public:
    List(Composite* parent, int style);
    void add(const std::string& item);
    void add(const std::string& item, int index);
    void remove(int index);
    void removeAll();
    void setItems(const std::vector<std::string>& items);
    std::vector<std::string> getItems() const;
    int getItemCount() const;
    // -1 when nothing is selected.
    int getSelectionIndex() const;
    void select(int index);
    void deselectAll();

private:
    template <class F>
    void quietly(F change) {  // no Selection for changes the program makes
        quiet_ = true;
        change();
        quiet_ = false;
    }
    bool quiet_ = false;
};

}  // namespace platform::toolkit
