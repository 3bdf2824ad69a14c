/*
 * Wraps a single-selection QListWidget. The widget's selection signal raises Selection only while
 * quiet_ is false, and every method that changes the list runs its change inside quietly(), so
 * only the user's picks notify. Each method first casts the handle to QListWidget and does
 * nothing, or returns an empty list, 0 or -1, when that fails.
 */
#include "platform/toolkit/List.h"

#include <QListWidget>

#include "platform/toolkit/Composite.h"

namespace platform::toolkit {

namespace {
QListWidget* listOf(QWidget* w) { return qobject_cast<QListWidget*>(w); }
}  // namespace

List::List(Composite* parent, int style) : Control(parent, style) {
    auto* list = new QListWidget(parent->handle());
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The lambda holds this; it is checked against quiet_ at the moment Qt emits the signal.
    QObject::connect(list, &QListWidget::itemSelectionChanged, [this] {
        if (!quiet_) notifyListeners(SWT::Selection);
    });
    setHandle(list);
    watch(list->viewport());
}

// Appends, since the index equals the current count.
void List::add(const std::string& item) { add(item, getItemCount()); }

void List::add(const std::string& item, int index) {
    if (auto* list = listOf(handle())) {
        quietly([&] { list->insertItem(index, QString::fromStdString(item)); });
    }
}

void List::remove(int index) {
    if (auto* list = listOf(handle()); list && index >= 0 && index < list->count()) {
        // takeItem only detaches the item from the list; the delete frees it.
        quietly([&] { delete list->takeItem(index); });
    }
}

void List::removeAll() {
    if (auto* list = listOf(handle())) {
        // Clearing can also change the selection; quietly keeps that from raising Selection.
        quietly([&] { list->clear(); });
    }
}

void List::setItems(const std::vector<std::string>& items) {
    removeAll();
    // Each add is silent on its own, so the whole refill raises no Selection.
    for (const auto& item : items) add(item);
}

std::vector<std::string> List::getItems() const {
    std::vector<std::string> items;
    if (auto* list = listOf(handle()))
        for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
    return items;
}

int List::getItemCount() const {
    auto* list = listOf(handle());
    return list ? list->count() : 0;
}

int List::getSelectionIndex() const {
    auto* list = listOf(handle());
    if (!list) return -1;
    auto selected = list->selectedItems();
    // In single selection at most one item is selected, so the first one is the selection.
    return selected.empty() ? -1 : list->row(selected.front());
}

// Out-of-range indexes are ignored; setCurrentRow also makes the row the selected one in
// single-selection mode.
void List::select(int index) {
    if (auto* list = listOf(handle()); list && index >= 0 && index < list->count()) {
        quietly([&] { list->setCurrentRow(index); });
    }
}

void List::deselectAll() {
    if (auto* list = listOf(handle())) {
        quietly([&] { list->clearSelection(); });
    }
}

}  // namespace platform::toolkit
