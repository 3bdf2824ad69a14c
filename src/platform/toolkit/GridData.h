#pragma once
// Layout data of a control inside a GridLayout.
#include "platform/toolkit/SWT.h"

namespace platform::toolkit {

struct GridData {
    GridData() = default;
    GridData(int hAlign, int vAlign, bool grabH, bool grabV, int hSpan = 1, int vSpan = 1)
        : horizontalAlignment(hAlign), verticalAlignment(vAlign), grabExcessHorizontalSpace(grabH),
          grabExcessVerticalSpace(grabV), horizontalSpan(hSpan), verticalSpan(vSpan) {}

    int horizontalAlignment = SWT::BEGINNING;
    int verticalAlignment = SWT::CENTER;
    bool grabExcessHorizontalSpace = false;
    bool grabExcessVerticalSpace = false;
    int horizontalSpan = 1;
    int verticalSpan = 1;
    int widthHint = SWT::DEFAULT;
    int heightHint = SWT::DEFAULT;
    // Left out of the layout: takes no cell and no space.
    bool exclude = false;
};

}  // namespace platform::toolkit
