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
// False when a value holds a control character the key file has no escape
// for (only tab, line feed and carriage return have one): such an entry
// would be refused by desktops, so it is not written at all.
bool representable(const Shortcut& shortcut);

// What an icon location names on a desktop. A picture file (.png, .svg,
// .svgz, .xpm) is named as it is. Anything else is taken for a program, whose
// icon on Windows lives inside it: here it is the 32-pixel picture installed
// with it, <prefix>/share/icons/hicolor/32x32/apps/<program>.png for a
// program in <prefix>/bin, when that file exists; otherwise the icon theme's
// name <program>.
std::string iconFor(const std::string& location);

}  // namespace platform::winapi::DesktopEntry
