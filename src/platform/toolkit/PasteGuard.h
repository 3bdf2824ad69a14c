#pragma once
#include <QMimeData>

namespace platform::toolkit {

// Qt's text areas crash on a paste with nothing in it (a middle click or
// Ctrl+V while no program owns the X selection): such a paste does nothing.
template <class Edit>
class PasteGuard : public Edit {
public:
    using Edit::Edit;

protected:
    void insertFromMimeData(const QMimeData* source) override {
        if (source && this->canInsertFromMimeData(source)) Edit::insertFromMimeData(source);
    }
};

}  // namespace platform::toolkit
