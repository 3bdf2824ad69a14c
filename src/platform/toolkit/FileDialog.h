#pragma once
// The system's file chooser (OPEN or SAVE): starting file name, filter
// patterns; open() gives the chosen path, or nothing when cancelled.
#include <optional>
#include <string>
#include <vector>

namespace platform::toolkit {

class Shell;

class FileDialog {
public:
    FileDialog(Shell* parent, int style);

    void setText(const std::string& title) { title_ = title; }
    void setFileName(const std::string& name) { fileName_ = name; }
    std::string getFileName() const { return fileName_; }
    void setFilterPath(const std::string& path) { filterPath_ = path; }
    std::string getFilterPath() const { return filterPath_; }
    void setFilterExtensions(const std::vector<std::string>& patterns) { extensions_ = patterns; }
    std::vector<std::string> getFilterExtensions() const { return extensions_; }
    std::optional<std::string> open();

private:
    Shell* parent_;
    int style_;
    std::string title_;
    std::string fileName_;
    std::string filterPath_;
    std::vector<std::string> extensions_;
};

}  // namespace platform::toolkit
