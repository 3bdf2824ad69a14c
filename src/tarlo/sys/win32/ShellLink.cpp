/*
 * Writes shell shortcuts through two COM routes: ShellLink holds IShellLinkW and the IPersistFile
 * queried from it, ShellLinkDual holds the automation interface. Each setter converts its UTF-8
 * text first, refusing one that does not convert with E_INVALIDARG, then passes the interface's
 * result through done, which stores it in result and reports S_OK as true. The destructors release
 * the interfaces.
 */
#include "tarlo/sys/win32/ShellLink.h"

#include <stdexcept>

#include "tarlo/core/Exception.h"
#include "tarlo/sys/win32/CodePage.h"
#include "tarlo/sys/win32/com/Core.h"

namespace tarlo::sys::win32 {

namespace pw = platform::winapi;
namespace Core = com::Core;

ShellLink::ShellLink() {
    shellLink = Core::coCreate<IShellLinkW>(CLSID_ShellLink, pw::CLSCTX_INPROC_SERVER);
    // error throws, so a failed creation leaves no interface to release.
    if (!shellLink) error("IShellLinkW failed");
    persistFile = Core::queryInterface<IPersistFile>(shellLink);
    if (!persistFile) {
        // The destructor will not run: give the object back now.
        Core::tryRelease(shellLink);
        shellLink = nullptr;
        error("IPersistFile failed");
    }
}

// Each pointer is released at most once, in the reverse order of creation.
ShellLink::~ShellLink() {
    if (persistFile) Core::tryRelease(persistFile);
    persistFile = nullptr;
    if (shellLink) Core::tryRelease(shellLink);
    shellLink = nullptr;
}

void ShellLink::error(const std::string& message) { throw core::COMException("ShellLink " + message); }

bool ShellLink::done(HRESULT hr) {
    // A positive success code such as S_FALSE is kept in result but still reported as false.
    result = hr;
    return result == pw::S_OK;
}

namespace {
// The setters never raise: a text that is not valid UTF-8 is refused as an
// invalid argument, without a call.
template <class Call>
HRESULT withText(const std::string& text, Call call) {
    std::unique_ptr<char16_t[]> wide;
    // A false tryToString16z ends the call here; done then stores E_INVALIDARG as it would a
    // platform result.
    if (!CodePage::tryToString16z(text, wide)) return pw::E_INVALIDARG;
    return call(wide.get());
}
}  // namespace

bool ShellLink::setPath(const std::string& path) {
    return done(withText(path, [&](const char16_t* t) { return shellLink->SetPath(t); }));
}

bool ShellLink::setIconLocation(const std::string& file, std::int32_t index) {
    return done(withText(file, [&](const char16_t* t) { return shellLink->SetIconLocation(t, index); }));
}

bool ShellLink::setDescription(const std::string& description) {
    return done(withText(description, [&](const char16_t* t) { return shellLink->SetDescription(t); }));
}

bool ShellLink::setShowCmd(std::int32_t showCmd) { return done(shellLink->SetShowCmd(showCmd)); }

bool ShellLink::setWorkingDirectory(const std::string& folder) {
    return done(withText(folder, [&](const char16_t* t) { return shellLink->SetWorkingDirectory(t); }));
}

bool ShellLink::setArguments(const std::string& arguments) {
    return done(withText(arguments, [&](const char16_t* t) { return shellLink->SetArguments(t); }));
}

bool ShellLink::save(const std::string& file, bool remember) {
    // remember becomes the platform TRUE or FALSE that Save takes as its second argument.
    return done(withText(file, [&](const char16_t* t) { return persistFile->Save(t, remember ? pw::TRUE : pw::FALSE); }));
}

ShellLinkDual::ShellLinkDual() {
    // Unlike ShellLink, a creation failure is raised by coCreateOrThrow with the hexadecimal
    // result, so link is non-null once the constructor returns.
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

namespace {
// As withText: a text that is not valid UTF-8 is refused without a call.
template <class Call>
HRESULT withBstr(const std::string& text, Call call) {
    pw::BSTR value = nullptr;
    try {
        // A range_error from the conversion is answered with E_INVALIDARG; value stays null and
        // nothing is freed.
        value = Core::toBSTR(text);
    } catch (const std::range_error&) {
        return pw::E_INVALIDARG;
    }
    HRESULT hr = call(value);
    pw::SysFreeString(value);
    return hr;
}
}  // namespace

bool ShellLinkDual::put(Put method, const std::string& text) {
    // method points to one of IShellLinkDual's single-BSTR put_ members, so the four text setters
    // share one conversion and freeing path.
    return done(withBstr(text, [&](pw::BSTR value) { return (link->*method)(value); }));
}

bool ShellLinkDual::setPath(const std::string& path) { return put(&tlb::IShellLinkDual::put_Path, path); }

bool ShellLinkDual::setIconLocation(const std::string& file, std::int32_t index) {
    return done(withBstr(file, [&](pw::BSTR value) { return link->SetIconLocation(value, index); }));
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
    // Save takes the file name as a VARIANT of type VT_BSTR; variantClear frees the BSTR
    // afterwards, but only while COM is initialised.
    pw::VARIANT where;
    where.vt = pw::VT_BSTR;
    try {
        where.bstrVal = Core::toBSTR(file);
    } catch (const std::range_error&) {
        // A failed conversion returns before Save and before any clearing, as no BSTR was made.
        return done(pw::E_INVALIDARG);
    }
    HRESULT hr = link->Save(where);
    Core::variantClear(&where);
    return done(hr);
}

}  // namespace tarlo::sys::win32
