#pragma once
// The framework's message bundle: texts by key, "{0}"-style placeholders.
#include <string>
#include <vector>

namespace platform::preference {

class JFaceResources {
public:
    // The text for `key`; the key itself when there is none.
    static std::string getString(const std::string& key);
    // The text with "{0}", "{1}"... replaced by the arguments.
    static std::string format(const std::string& key, const std::vector<std::string>& args);
};

}  // namespace platform::preference
