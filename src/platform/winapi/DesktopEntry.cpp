/*
 * Turns a shortcut into desktop-entry text: the arguments are split by the Windows rules, each
 * word is quoted for the Exec key, and every value then gets the key file's escapes. representable
 * rejects values with control characters that have no escape, and iconFor maps an icon location to
 * a picture path or an icon name.
 */
#include "platform/winapi/DesktopEntry.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace platform::winapi::DesktopEntry {

std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string current;
    bool inArg = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            std::size_t n = 0;
            // Counts the run of backslashes: before a quote, each pair becomes one backslash and
            // an odd one left over makes the quote literal, so \\" gives one backslash and toggles
            // quoting, while \\\" gives a backslash and a quote.
            while (i < line.size() && line[i] == '\\') { ++n; ++i; }
            if (i < line.size() && line[i] == '"') {
                current.append(n / 2, '\\');
                if (n % 2) current += '"';
                else quoted = !quoted;
            } else {
                current.append(n, '\\');
                // Steps back to the run's last backslash so that the loop's increment lands on the
                // character after it.
                --i;
            }
            inArg = true;
        } else if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            // Runs of blanks yield no empty words, but "" yields an empty argument, because the
            // quote set inArg.
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(current);
    return args;
}

std::string quoteArgument(const std::string& argument) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument is quoted as "" so that it stays a word of its own.
    bool needsQuotes = argument.empty() || argument.find_first_of(reserved) != std::string::npos;
    std::string out;
    if (needsQuotes) out += '"';
    for (char c : argument) {
        // Percent signs are doubled whether or not the argument is quoted.
        if (c == '%') { out += "%%"; continue; }  // a literal percent, not a field code
        // These four characters keep their meaning inside double quotes, so each is backslashed: a
        // b$c becomes "a b\$c".
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (needsQuotes) out += '"';
    return out;
}

std::string escapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && i == 0) out += "\\s";
        else out += c;
    }
    return out;
}

std::string render(const Shortcut& s) {
    std::string exec = quoteArgument(s.target);
    // With target /usr/bin/app and arguments --name "My Doc", Exec becomes /usr/bin/app --name "My
    // Doc"; escapeValue then doubles any backslashes that quoting added.
    for (const auto& a : splitCommandLine(s.arguments)) exec += ' ' + quoteArgument(a);
    std::string out = "[Desktop Entry]\nType=Application\n";
    out += "Name=" + escapeValue(s.name) + "\n";
    if (!s.description.empty()) out += "Comment=" + escapeValue(s.description) + "\n";
    out += "Exec=" + escapeValue(exec) + "\n";
    if (!s.workingDirectory.empty()) out += "Path=" + escapeValue(s.workingDirectory) + "\n";
    if (!s.icon.empty()) out += "Icon=" + escapeValue(s.icon) + "\n";
    return out;
}

bool representable(const Shortcut& s) {
    for (const std::string* v : {&s.name, &s.target, &s.arguments, &s.workingDirectory, &s.icon, &s.description})
        for (unsigned char c : *v)
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
    return true;
}

std::string iconFor(const std::string& location) {
    namespace fs = std::filesystem;
    if (location.empty()) return location;
    const fs::path path(location);
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".png" || ext == ".svg" || ext == ".svgz" || ext == ".xpm") return location;
    const std::string program = path.filename().string();
    if (program.empty()) return location;
    // For /opt/tool/bin/tool the prefix is /opt/tool, and the picture checked is
    // /opt/tool/share/icons/hicolor/32x32/apps/tool.png.
    const fs::path prefix = path.parent_path().parent_path();
    const fs::path icon = prefix / "share/icons/hicolor/32x32/apps" / (program + ".png");
    std::error_code ec;
    // A failed check sets ec instead of throwing and counts as no file, so the program name is
    // used.
    if (fs::is_regular_file(icon, ec)) return icon.lexically_normal().string();
    return program;
}

}  // namespace platform::winapi::DesktopEntry
