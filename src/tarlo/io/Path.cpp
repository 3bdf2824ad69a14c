#include "tarlo/io/Path.h"

#include <stdexcept>

#include "platform/winapi/Shell.h"
#include "platform/winapi/Unicode.h"

namespace tarlo::io::Path {

namespace pw = platform::winapi;

bool remove(const std::string& path) {
    if (path.empty()) return false;
    std::u16string list;
    try {
        list = pw::Unicode::utf8ToUtf16(path);
    } catch (const std::range_error&) {
        return false;  // not a path the shell could be given
    }
    // The list ends with two NULs; a text that already does is passed as is.
    if (list.size() < 2 || list.back() != 0 || list[list.size() - 2] != 0) list.append(2, u'\0');
    pw::SHFILEOPSTRUCTW op;
    op.wFunc = pw::FO_DELETE;
    op.pFrom = list.c_str();
    op.fFlags = pw::FOF_SILENT | pw::FOF_NOCONFIRMATION | pw::FOF_NOERRORUI;
    int rc = pw::SHFileOperationW(&op);
    return rc == 0 && !op.fAnyOperationsAborted;
}

}  // namespace tarlo::io::Path
