/*
 * Tests for the Products page. Each test opens a dialog holding only that node, finds the page and
 * the grid of its rows, then checks the rows or presses their links. The fixture swaps the global
 * openWith hook for one that records each address in opened, so a press is observed without
 * opening anything. Every test must call open() first, because page and grid start as null.
 */
#include "pelmora/page/Products.h"

#include "pelmora/page/InfoPagesHelpers.h"
#include "pelmora/page/PageFixture.h"

namespace pagetest {
namespace {

using pelmora::page::Products;

class ProductsTest : public PageTest {
protected:
    ProductsTest() {
        // The hook captures this, so it is only usable while the fixture lives; the destructor
        // puts savedOpen back before the fixture goes away.
        pelmora::config::openWith = [this](const std::string& address) { opened.push_back(address); };
    }
    ~ProductsTest() override { pelmora::config::openWith = savedOpen; }
    void open() {
        addNode("Products");
        dialog.create();
        page = dynamic_cast<Products*>(dialog.getCurrentPage());
        ASSERT_NE(page, nullptr);
        grid = gridOf(page);
        ASSERT_NE(grid, nullptr);
    }

    // This member is initialised before the constructor body runs, so it holds the hook as it was
    // before the constructor replaces it.
    decltype(pelmora::config::openWith) savedOpen = pelmora::config::openWith;
    std::vector<std::string> opened;
    Products* page = nullptr;
    platform::toolkit::Composite* grid = nullptr;
};

TEST_F(ProductsTest, ThreeGroupsEachFollowedByALine) {
    open();
    const std::vector<std::string> expected = {
        "label Name:", "field Quenlow Folder Mirror",
        "label Features:", "field Keeps two folders alike, in both ways.",
        "label Home:", "link https://www.quenlow.com/products/mirror/details.html",
        "separator",
        "label Name:", "field Quenlow Disk Gauge",
        "label Features:", "field Shows what fills a disk, by folder",
        "label Home:", "link https://www.quenlow.com/products/disk-gauge/quick-tour.html",
        "separator",
        "label Name:", "field Quenlow Mail Safe",
        "label Features:", "field Archives old mail in small files",
        "label Home:", "link https://www.quenlow.com/mail-safe.shtml",
        "separator",
    };
    // describe gives each grid child as its kind and text. The page shows three groups of name,
    // features and home link, and each group ends with a separator.
    EXPECT_EQ(describe(grid), expected);
    // The last separator spans both grid columns and has a height hint of 15.
    auto* last = grid->getChildren().back();
    EXPECT_EQ(last->getLayoutData()->horizontalSpan, 2);
    EXPECT_EQ(last->getLayoutData()->heightHint, 15);
    // The page has no Apply button.
    EXPECT_EQ(page->getApplyButton(), nullptr);
    EXPECT_EQ(page->getTitle(), "Products");
}

TEST_F(ProductsTest, EachLinkOpensItsOwnAddress) {
    open();
    auto links = linksOf(grid);
    ASSERT_EQ(links.size(), 3u);
    // The links are pressed out of order, each with a different mouse button, so each press must
    // open its own link's address, whichever button is used.
    pressMouse(links[1], Qt::RightButton);
    pressMouse(links[2], Qt::MiddleButton);
    pressMouse(links[0], Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://www.quenlow.com/products/disk-gauge/quick-tour.html",
                                                "https://www.quenlow.com/mail-safe.shtml",
                                                "https://www.quenlow.com/products/mirror/details.html"}));
    // A link changed later opens its new text.
    links[0]->setLink("https://example.org/other");
    // The address is read when the link is pressed, not fixed when the link was made.
    pressMouse(links[0], Qt::LeftButton);
    EXPECT_EQ(opened.back(), "https://example.org/other");
}

}  // namespace
}  // namespace pagetest
