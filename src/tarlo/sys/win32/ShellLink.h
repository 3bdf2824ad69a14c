#pragma once
// Writers of one shell shortcut, scoped to the operation that uses them.
// Each setter makes one call and is true exactly when it returned S_OK; the
// code stays in `result` (E_FAIL before the first call). Only the
// constructors raise (COMException).
#include <cstdint>
#include <string>

#include "tarlo/sys/win32/Interfaces.h"
#include "tarlo/sys/win32/tlb/Shell32.h"

namespace tarlo::sys::win32 {

using platform::winapi::HRESULT;

class ShellLink {
public:
    ShellLink();
    virtual ~ShellLink();
    ShellLink(const ShellLink&) = delete;
    ShellLink& operator=(const ShellLink&) = delete;

    // Raises COMException "ShellLink " + message.
    [[noreturn]] virtual void error(const std::string& message);
    virtual bool setPath(const std::string& path);
    virtual bool setIconLocation(const std::string& file, std::int32_t index);
    virtual bool setDescription(const std::string& description);
    virtual bool setShowCmd(std::int32_t showCmd);
    virtual bool setWorkingDirectory(const std::string& folder);
    virtual bool setArguments(const std::string& arguments);
    virtual bool save(const std::string& file, bool remember);

    HRESULT result = platform::winapi::E_FAIL;

protected:
    IShellLinkW* shellLink = nullptr;
    IPersistFile* persistFile = nullptr;

private:
    bool done(HRESULT hr);
};

// The same writer over the shell's automation interface (texts as BSTRs).
class ShellLinkDual {
public:
    ShellLinkDual();
    virtual ~ShellLinkDual();
    ShellLinkDual(const ShellLinkDual&) = delete;
    ShellLinkDual& operator=(const ShellLinkDual&) = delete;

    [[noreturn]] virtual void error(const std::string& message);
    virtual bool setPath(const std::string& path);
    virtual bool setIconLocation(const std::string& file, std::int32_t index);
    virtual bool setDescription(const std::string& description);
    virtual bool setShowCmd(std::int32_t showCmd);
    virtual bool setWorkingDirectory(const std::string& folder);
    virtual bool setArguments(const std::string& arguments);
    virtual bool save(const std::string& file);

    HRESULT result = platform::winapi::E_FAIL;

protected:
    tlb::IShellLinkDual* link = nullptr;

private:
    using Put = HRESULT (tlb::IShellLinkDual::*)(platform::winapi::BSTR);
    bool put(Put method, const std::string& text);
    bool done(HRESULT hr);
};

}  // namespace tarlo::sys::win32
