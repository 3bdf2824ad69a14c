// The settings reader on arbitrary bytes, with the password codec the
// program uses: load, save, load the saved text again, and read the same
// values from both stores.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "pelmora/config/PasswordProtection.h"
#include "platform/preference/PreferenceStore.h"

namespace fs = std::filesystem;
using platform::preference::PreferenceStore;
namespace PasswordProtection = pelmora::config::PasswordProtection;

namespace {

// Aborting makes the fuzzer keep the input as a crash.
[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "fuzz_settings: %s\n", what.c_str());
    std::abort();
}

const std::string& keyFile() {
    // The folder is made once per process; if mkdtemp fails, the run aborts.
    static const std::string path = [] {
        std::string tmpl = (fs::temp_directory_path() / "pelmora-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) fault("no scratch folder");
        return tmpl + "/key";
    }();
    return path;
}

void prepare(PreferenceStore& store) {
    // Both stores get a codec on the same key file, so a password written by the first store's
    // save can be read by the second.
    store.setValueCodec("gmailPassword", PasswordProtection::codec(keyFile()));
    // A static handler, set again on every prepare; listener errors are ignored.
    PreferenceStore::listenerErrorHandler = [](const std::string&) {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PreferenceStore first;
    prepare(first);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        first.load(in);
    } catch (const std::exception&) {
        // Input that will not load is not a fault.
        return 0;  // a file that cannot be read is refused
    }
    std::ostringstream saved;
    // Once the first load has succeeded, the saved text must load again; if it does not, the run
    // aborts.
    first.save(saved);

    PreferenceStore second;
    prepare(second);
    std::istringstream again(saved.str());
    try {
        second.load(again);
    } catch (const std::exception& e) {
        fault(std::string("a saved file does not load again: ") + e.what());
    }
    // The union of both stores' names, so a key lost or gained on the way through the file is
    // caught, by its value and by whether it is present.
    std::set<std::string> keys;
    for (const std::string& k : first.preferenceNames()) keys.insert(k);
    for (const std::string& k : second.preferenceNames()) keys.insert(k);
    for (const std::string& k : keys)
        if (first.getString(k) != second.getString(k) || first.contains(k) != second.contains(k))
            fault("value of \"" + k + "\" changed on its way through the file");
    return 0;
}
