/*
 * Builds a Qt (non-native) file dialog from the stored title, style, start name, folder and
 * patterns, and runs it through the display's modal loop. On acceptance it stores the chosen
 * file's name and folder back, so a following open() starts there.
 */
#include "platform/toolkit/FileDialog.h"

#include <QFileDialog>
#include <QPointer>
#include <filesystem>

#include "platform/toolkit/Display.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace platform::toolkit {

FileDialog::FileDialog(Shell* parent, int style) : parent_(parent), style_(style) {}

std::optional<std::string> FileDialog::open() {
    QWidget* owner = parent_ && !parent_->isDisposed() ? parent_->handle() : nullptr;
    // On the heap: should the owner go during the loop, it takes the chooser along.
    QPointer<QFileDialog> chooser = new QFileDialog(owner, QString::fromStdString(title_));
    QFileDialog& dialog = *chooser;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // SAVE lets any name be typed; otherwise only an existing file can be chosen.
    const bool save = style_ & SWT::SAVE;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!filterPath_.empty()) dialog.setDirectory(QString::fromStdString(filterPath_));
    if (!fileName_.empty()) {
        std::filesystem::path name(fileName_);
        // A name ending in a separator, or naming a folder, only sets the folder.
        if (fileName_.back() == '/' || std::filesystem::is_directory(name)) {
            dialog.setDirectory(QString::fromStdString(fileName_));
        } else {
            // So "/tmp/a.txt" opens /tmp with a.txt selected, while a bare "a.txt" keeps the
            // folder from the filter path.
            if (name.has_parent_path()) dialog.setDirectory(QString::fromStdString(name.parent_path().string()));
            dialog.selectFile(QString::fromStdString(name.filename().string()));
        }
    }
    QStringList filters;
    for (const auto& pattern : extensions_) filters << QString::fromStdString(pattern);
    if (!filters.empty()) dialog.setNameFilters(filters);
    Display* display = parent_ ? parent_->getDisplay() : Display::getDefault();
    const int result = display->runModal(chooser);
    // If the owner was deleted during the loop, it took the chooser with it; the QPointer then
    // reads null and no files are returned.
    const QStringList files = chooser ? chooser->selectedFiles() : QStringList();
    delete chooser.data();
    if (result != QDialog::Accepted || files.empty()) return std::nullopt;
    std::string chosen = files.front().toStdString();
    std::filesystem::path path(chosen);
    fileName_ = path.filename().string();
    filterPath_ = path.parent_path().string();
    return chosen;
}

}  // namespace platform::toolkit
