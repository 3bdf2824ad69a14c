#pragma once
// The system's folder chooser with a message; open() gives the chosen folder,
// or nothing when cancelled.
#include <optional>
#include <string>

namespace platform::toolkit {

class Shell;

class DirectoryDialog {
public:
    DirectoryDialog(Shell* parent, int style = 0);

    void setText(const std::string& title) { title_ = title; }
    void setMessage(const std::string& message) { message_ = message; }
    std::string getMessage() const { return message_; }
    void setFilterPath(const std::string& path) { filterPath_ = path; }
    std::string getFilterPath() const { return filterPath_; }
    std::optional<std::string> open();

private:
    Shell* parent_;
    std::string title_;
    std::string message_;
    std::string filterPath_;
};

}  // namespace platform::toolkit
