#include "tarlo/sys/win32/ShellLink.h"

#include "tarlo/core/Exception.h"
#include "tarlo/sys/win32/CodePage.h"
#include "tarlo/sys/win32/com/Core.h"

namespace tarlo::sys::win32 {

namespace pw = platform::winapi;
namespace Core = com::Core;
using CodePage::toString16z;

ShellLink::ShellLink() {
    shellLink = Core::coCreate<IShellLinkW>(CLSID_ShellLink, pw::CLSCTX_INPROC_SERVER);
    if (!shellLink) error("IShellLinkW failed");
    persistFile = Core::queryInterface<IPersistFile>(shellLink);
    if (!persistFile) {
        // The destructor will not run: give the object back now.
        Core::tryRelease(shellLink);
        shellLink = nullptr;
        error("IPersistFile failed");
    }
}

ShellLink::~ShellLink() {
    if (persistFile) Core::tryRelease(persistFile);
    persistFile = nullptr;
    if (shellLink) Core::tryRelease(shellLink);
    shellLink = nullptr;
}

void ShellLink::error(const std::string& message) { throw core::COMException("ShellLink " + message); }

bool ShellLink::done(HRESULT hr) {
    result = hr;
    return result == pw::S_OK;
}

bool ShellLink::setPath(const std::string& path) { return done(shellLink->SetPath(toString16z(path).get())); }

bool ShellLink::setIconLocation(const std::string& file, std::int32_t index) {
    return done(shellLink->SetIconLocation(toString16z(file).get(), index));
}

bool ShellLink::setDescription(const std::string& description) {
    return done(shellLink->SetDescription(toString16z(description).get()));
}

bool ShellLink::setShowCmd(std::int32_t showCmd) { return done(shellLink->SetShowCmd(showCmd)); }

bool ShellLink::setWorkingDirectory(const std::string& folder) {
    return done(shellLink->SetWorkingDirectory(toString16z(folder).get()));
}

bool ShellLink::setArguments(const std::string& arguments) {
    return done(shellLink->SetArguments(toString16z(arguments).get()));
}

bool ShellLink::save(const std::string& file, bool remember) {
    return done(persistFile->Save(toString16z(file).get(), remember ? pw::TRUE : pw::FALSE));
}

ShellLinkDual::ShellLinkDual() {
    link = Core::coCreateOrThrow<tlb::IShellLinkDual>(tlb::CLSID_ShellLinkObject, pw::CLSCTX_INPROC_SERVER);
}

ShellLinkDual::~ShellLinkDual() {
    if (link) Core::tryRelease(link);
    link = nullptr;
}

void ShellLinkDual::error(const std::string& message) { throw core::COMException("ShellLinkDual " + message); }

bool ShellLinkDual::done(HRESULT hr) {
    result = hr;
    return result == pw::S_OK;
}

bool ShellLinkDual::put(Put method, const std::string& text) {
    pw::BSTR value = Core::toBSTR(text);
    HRESULT hr = (link->*method)(value);
    pw::SysFreeString(value);
    return done(hr);
}

bool ShellLinkDual::setPath(const std::string& path) { return put(&tlb::IShellLinkDual::put_Path, path); }

bool ShellLinkDual::setIconLocation(const std::string& file, std::int32_t index) {
    pw::BSTR value = Core::toBSTR(file);
    HRESULT hr = link->SetIconLocation(value, index);
    pw::SysFreeString(value);
    return done(hr);
}

bool ShellLinkDual::setDescription(const std::string& description) {
    return put(&tlb::IShellLinkDual::put_Description, description);
}

bool ShellLinkDual::setShowCmd(std::int32_t showCmd) { return done(link->put_ShowCommand(showCmd)); }

bool ShellLinkDual::setWorkingDirectory(const std::string& folder) {
    return put(&tlb::IShellLinkDual::put_WorkingDirectory, folder);
}

bool ShellLinkDual::setArguments(const std::string& arguments) {
    return put(&tlb::IShellLinkDual::put_Arguments, arguments);
}

bool ShellLinkDual::save(const std::string& file) {
    pw::VARIANT where;
    where.vt = pw::VT_BSTR;
    where.bstrVal = Core::toBSTR(file);
    HRESULT hr = link->Save(where);
    Core::variantClear(&where);
    return done(hr);
}

}  // namespace tarlo::sys::win32
