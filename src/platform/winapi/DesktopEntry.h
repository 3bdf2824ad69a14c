#pragma once
// The text of a freedesktop desktop entry for one shortcut.
#include <string>
#include <vector>

namespace platform::winapi::DesktopEntry {

struct Shortcut {
    std::string name;          // shown name
    std::string target;        // program to start
    std::string arguments;     // a command line, split by the Windows rules
    std::string workingDirectory;
    std::string icon;
    std::string description;
};

// Splits a command line as Windows programs do: blanks separate, double
// quotes group, backslashes escape only a quote.
std::vector<std::string> splitCommandLine(const std::string& line);
// One argument as the Exec key wants it (before the key file's own escapes).
std::string quoteArgument(const std::string& argument);
// A value with the key file's escapes (\\ \n \t \r, \s for a leading blank).
std::string escapeValue(const std::string& value);
// The whole "[Desktop Entry]" group.
std::string render(const Shortcut& shortcut);

}  // namespace platform::winapi::DesktopEntry
