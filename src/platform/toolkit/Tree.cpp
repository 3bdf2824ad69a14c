/*
 * Backs the tree control with a QTreeWidget whose items each carry their addition index as
 * UserRole data in column 0. Every lookup walks the whole tree with an iterator to match that
 * index, so finding and counting items take time that grows with the item count. Selection changes
 * reach listeners as Selection unless select() is making them, which quiet_ marks.
 */
#include "platform/toolkit/Tree.h"

#include <QTreeWidget>

#include "platform/toolkit/Composite.h"
#include "platform/toolkit/Image.h"

namespace platform::toolkit {

namespace {

QTreeWidget* treeOf(QWidget* w) { return qobject_cast<QTreeWidget*>(w); }

// Items are numbered by the order they were added, kept as item data.
QTreeWidgetItem* findItem(QTreeWidget* tree, int index) {
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == index) return *it;
    return nullptr;
}

int countItems(QTreeWidget* tree) {
    int n = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) ++n;
    return n;
}

}  // namespace

Tree::Tree(Composite* parent, int style) : Control(parent, style) {
    auto* tree = new QTreeWidget(parent->handle());
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, [this] {
        if (!quiet_) notifyListeners(SWT::Selection);
    });
    setHandle(tree);
    watch(tree->viewport());
}

int Tree::addItem(const std::string& text, Image* image, int parentItem) {
    QTreeWidget* tree = treeOf(handle());
    if (!tree) return -1;
    // The new index is the count before adding, nested items included: with items 0, 1 and 2
    // present, the next one gets 3.
    const int index = countItems(tree);
    // A parent index that no item carries makes the new item a top-level one.
    QTreeWidgetItem* parent = parentItem >= 0 ? findItem(tree, parentItem) : nullptr;
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdString(text));
    item->setData(0, Qt::UserRole, index);
    if (image) item->setIcon(0, image->icon());
    // Expanding the parent keeps the new child in view.
    if (parent) parent->setExpanded(true);
    return index;
}

int Tree::getItemCount() const {
    QTreeWidget* tree = treeOf(handle());
    return tree ? countItems(tree) : 0;
}

std::string Tree::getItemText(int index) const {
    QTreeWidget* tree = treeOf(handle());
    QTreeWidgetItem* item = tree ? findItem(tree, index) : nullptr;
    return item ? item->text(0).toStdString() : std::string();
}

int Tree::getSelectionIndex() const {
    QTreeWidget* tree = treeOf(handle());
    // In single-selection mode at most one item is selected, so the front item is the selection.
    if (!tree || tree->selectedItems().empty()) return -1;
    return tree->selectedItems().front()->data(0, Qt::UserRole).toInt();
}

void Tree::select(int index) {
    QTreeWidget* tree = treeOf(handle());
    if (!tree) return;
    // quiet_ stops the selection signal raised by the change below from reaching listeners, so
    // that Selection comes only from the user's picks.
    quiet_ = true;
    if (QTreeWidgetItem* item = findItem(tree, index)) tree->setCurrentItem(item);
    else tree->clearSelection();
    quiet_ = false;
}

}  // namespace platform::toolkit
