#include "pelmora/page/Products.h"

#include "kvo/Crypt.h"
#include "pelmora/page/InfoPagesHelpers.h"
#include "pelmora/page/PageFixture.h"

namespace pagetest {
namespace {

using pelmora::page::Products;

class ProductsTest : public PageTest {
protected:
    ProductsTest() {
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

    decltype(pelmora::config::openWith) savedOpen = pelmora::config::openWith;
    std::vector<std::string> opened;
    Products* page = nullptr;
    platform::toolkit::Composite* grid = nullptr;
};

TEST_F(ProductsTest, ThreeGroupsEachFollowedByALine) {
    open();
    std::vector<std::string> expected;
    for (const auto& record : pelmora::config::getProducts()) {
        expected.insert(expected.end(), {"label Name:", "field " + kvo::Crypt::decrypt(record[0]),
                                         "label Features:", "field " + kvo::Crypt::decrypt(record[1]),
                                         "label Home:", "link " + kvo::Crypt::decrypt(record[2]), "separator"});
    }
    EXPECT_EQ(describe(grid), expected);
    EXPECT_EQ(expected.size(), 21u);
    auto* last = grid->getChildren().back();
    EXPECT_EQ(last->getLayoutData()->horizontalSpan, 2);
    EXPECT_EQ(last->getLayoutData()->heightHint, 15);
    EXPECT_EQ(page->getApplyButton(), nullptr);
    EXPECT_EQ(page->getTitle(), "Products");
}

TEST_F(ProductsTest, EachLinkOpensItsOwnAddress) {
    open();
    auto links = linksOf(grid);
    ASSERT_EQ(links.size(), 3u);
    pressMouse(links[1], Qt::RightButton);
    pressMouse(links[2], Qt::MiddleButton);
    pressMouse(links[0], Qt::LeftButton);
    const auto& products = pelmora::config::getProducts();
    EXPECT_EQ(opened, (std::vector<std::string>{kvo::Crypt::decrypt(products[1][2]), kvo::Crypt::decrypt(products[2][2]),
                                                kvo::Crypt::decrypt(products[0][2])}));
    // A link changed later opens its new text.
    links[0]->setLink("https://example.org/other");
    pressMouse(links[0], Qt::LeftButton);
    EXPECT_EQ(opened.back(), "https://example.org/other");
}

}  // namespace
}  // namespace pagetest
