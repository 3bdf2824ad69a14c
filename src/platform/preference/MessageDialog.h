#pragma once
// The framework's error dialog: a modal message box with an OK button.
#include <string>

namespace platform::toolkit {
class Shell;
}

namespace platform::preference {

class MessageDialog {
public:
    static void openError(platform::toolkit::Shell* parent, const std::string& title, const std::string& message);
    // Shows store listener errors in this dialog from now on.
    static void reportStoreListenerErrors();
};

}  // namespace platform::preference
