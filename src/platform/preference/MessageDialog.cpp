#include "platform/preference/MessageDialog.h"

#include <QMessageBox>
#include <iostream>

#include "platform/preference/JFaceResources.h"
#include "platform/preference/PreferenceStore.h"
#include "platform/toolkit/Shell.h"

namespace platform::preference {

void MessageDialog::openError(platform::toolkit::Shell* parent, const std::string& title, const std::string& message) {
    QWidget* owner = parent && !parent->isDisposed() ? parent->handle() : nullptr;
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(message),
                    QMessageBox::Ok, owner);
    box.exec();
}

void MessageDialog::reportStoreListenerErrors() {
    PreferenceStore::listenerErrorHandler = [](const std::string& error) {
        // The details go to the log; the user sees the fixed text.
        std::cerr << "Error notifying a preference change listener: " << error << std::endl;
        openError(nullptr, JFaceResources::getString("error"),
                  JFaceResources::getString("PreferenceStore.listenerError"));
    };
}

}  // namespace platform::preference
