// The ZIP reader on arbitrary bytes: open, expand every member, rebuild the
// members that expanded into a new archive, reopen it and find the same data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/ziparchive/ZipArchive.h"

using platform::ziparchive::ZipArchive;
using platform::ziparchive::ZipError;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_zip_reader: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZipArchive::setThreadCount(1);
    std::map<std::string, std::string> expanded;
    std::string comment;
    try {
        ZipArchive opened = ZipArchive::open(std::string(reinterpret_cast<const char*>(data), size), "fuzz.zip");
        comment = opened.comment();
        for (const auto& entry : opened.members()) {
            try {
                expanded[entry.first] = opened.expand(entry.first);
            } catch (const ZipError&) {
                // A refused member; the others still expand.
            }
        }
    } catch (const ZipError&) {
        return 0;
    }
    ZipArchive rebuilt;
    rebuilt.setComment(comment);
    int i = 0;
    for (const auto& [name, bytes] : expanded) rebuilt.add(name, bytes, ++i % 2 ? 8 : 0);
    ZipArchive again = ZipArchive::open(rebuilt.build(), "rebuilt.zip");
    if (again.comment() != comment) fault("comment changed");
    if (again.size() != expanded.size()) fault("member count changed");
    for (const auto& [name, bytes] : expanded)
        if (again.expand(name) != bytes) fault("member data changed");
    return 0;
}
