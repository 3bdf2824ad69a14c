#include "platform/toolkit/DirectoryDialog.h"

#include <QFileDialog>

#include "platform/toolkit/Shell.h"

namespace platform::toolkit {

DirectoryDialog::DirectoryDialog(Shell* parent, int) : parent_(parent) {}

std::optional<std::string> DirectoryDialog::open() {
    QFileDialog dialog(parent_ ? parent_->handle() : nullptr);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    // The folder chooser has no message line; the message heads the window.
    dialog.setWindowTitle(QString::fromStdString(title_.empty() ? message_ : title_));
    if (!filterPath_.empty()) dialog.setDirectory(QString::fromStdString(filterPath_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().empty()) return std::nullopt;
    filterPath_ = dialog.selectedFiles().front().toStdString();
    return filterPath_;
}

}  // namespace platform::toolkit
