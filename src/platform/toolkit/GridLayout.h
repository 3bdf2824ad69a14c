#pragma once
// Lays a composite's children out in a grid, row by row in creation order.
namespace platform::toolkit {

class Composite;

class GridLayout {
public:
    GridLayout() = default;
    GridLayout(int columns, bool equalWidth) : numColumns(columns), makeColumnsEqualWidth(equalWidth) {}

    int numColumns = 1;
    bool makeColumnsEqualWidth = false;
    int marginWidth = 5;
    int marginHeight = 5;
    int marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
    int horizontalSpacing = 5;
    int verticalSpacing = 5;

    // Places the children of `composite` on its native widget.
    void apply(Composite& composite) const;
};

}  // namespace platform::toolkit
