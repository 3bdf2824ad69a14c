#include "platform/toolkit/DirectoryDialog.h"

#include <QFileDialog>
#include <QPointer>

#include "platform/toolkit/Display.h"
#include "platform/toolkit/Shell.h"

namespace platform::toolkit {

DirectoryDialog::DirectoryDialog(Shell* parent, int) : parent_(parent) {}

std::optional<std::string> DirectoryDialog::open() {
    QWidget* owner = parent_ && !parent_->isDisposed() ? parent_->handle() : nullptr;
    // On the heap: should the owner go during the loop, it takes the chooser along.
    QPointer<QFileDialog> chooser = new QFileDialog(owner);
    QFileDialog& dialog = *chooser;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    // The folder chooser has no message line; the message heads the window.
    dialog.setWindowTitle(QString::fromStdString(title_.empty() ? message_ : title_));
    if (!filterPath_.empty()) dialog.setDirectory(QString::fromStdString(filterPath_));
    Display* display = parent_ ? parent_->getDisplay() : Display::getDefault();
    const int result = display->runModal(chooser);
    const QStringList folders = chooser ? chooser->selectedFiles() : QStringList();
    delete chooser.data();
    if (result != QDialog::Accepted || folders.empty()) return std::nullopt;
    filterPath_ = folders.front().toStdString();
    return filterPath_;
}

}  // namespace platform::toolkit
