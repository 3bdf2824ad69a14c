/*
 * Holds one shortcut's target, arguments, working folder, icon and description as UTF-16 texts
 * behind three COM interfaces, IShellLinkW, IPersistFile and IShellLinkDual, all served by the
 * same object. Every setter goes through set, which stores the text and marks the object dirty;
 * every getter copies a field out, either cut to a caller's buffer or as a new BSTR. Saving
 * converts each field to UTF-8, builds a DesktopEntry::Shortcut, checks that a key file can hold
 * it, renders it, and writes the file through a temporary name and a rename. createShellLink hands
 * the caller the only reference to a new object.
 */
#include "platform/winapi/ShellLink.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/winapi/DesktopEntry.h"
#include "platform/winapi/Unicode.h"

namespace platform::winapi {

namespace {

// A null pointer counts as empty text, so a setter given null clears its field.
std::u16string text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Copies a text into a caller's buffer of `cch` units, cut to fit, terminated.
HRESULT copyOut(const std::u16string& s, LPWSTR buffer, int cch) {
    // A buffer of zero units has no room even for the NUL, so it is rejected rather than written.
    if (!buffer || cch <= 0) return E_INVALIDARG;
    // One unit is kept for the NUL: "hello" into cch 4 copies "hel" and still returns S_OK, so a
    // caller cannot tell from the result that the text was cut.
    std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(cch) - 1);
    s.copy(buffer, n);
    buffer[n] = 0;
    return S_OK;
}

// A null out-pointer gives E_POINTER; a failed allocation leaves *out null and gives
// E_OUTOFMEMORY.
HRESULT bstrOut(const std::u16string& s, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The shortcut's name as shown: the file's name without folder and suffix.
std::string shownName(const std::string& file) {
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, keeping the whole text;
    // "/a/b/app.desktop" becomes "app.desktop" and then "app", while ".desktop" keeps its leading
    // dot because dot is 0.
    std::string name = file.substr(file.find_last_of('/') + 1);
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Writes the whole file under a temporary name, then renames it into place.
HRESULT writeWhole(const std::string& path, const std::string& content) {
    // The process id keeps two processes from sharing one temporary name; in the target's own
    // folder the rename replaces the target in a single step.
    const std::string temp = path + ".tmp-" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return errno == ENOENT || errno == ENOTDIR ? STG_E_PATHNOTFOUND
                   : errno == EACCES || errno == EPERM || errno == EROFS ? STG_E_ACCESSDENIED
                   : STG_E_CANTSAVE;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fflush runs first whatever the write gave, and fsync runs only after a good flush, so the
    // data is on disk before the rename makes it visible.
    ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    // fclose comes first in the expression so the file is closed even when an earlier step already
    // failed.
    ok = std::fclose(f) == 0 && ok;
    // On any failure the temporary file is removed and the target keeps its old content.
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return STG_E_WRITEFAULT;
    }
    return S_OK;
}

// One object with one reference count, whichever interface the caller holds.
class ShellLinkObject final : public IShellLinkW, public IPersistFile, public IShellLinkDual {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // IUnknown is always answered with the IShellLinkW pointer, so two queries for IUnknown
        // compare equal; IPersist comes through IPersistFile and IDispatch through IShellLinkDual.
        if (riid == IID_IUnknown || riid == IID_IShellLinkW) *ppv = static_cast<IShellLinkW*>(this);
        else if (riid == IID_IPersistFile || riid == IID_IPersist) *ppv = static_cast<IPersistFile*>(this);
        else if (riid == IID_IShellLinkDual || riid == IID_IDispatch) *ppv = static_cast<IShellLinkDual*>(this);
        else return E_NOINTERFACE;
        // Only a successful query adds a reference; a failed one leaves *ppv null.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // Returns the count after the decrement; reaching 0 frees the object, so it must not be
        // touched afterwards.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // IShellLinkW
    HRESULT GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW*, DWORD) override { return copyOut(path_, file, cch); }
    HRESULT GetIDList(ITEMIDLIST** pidl) override {
        if (pidl) *pidl = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetIDList(const ITEMIDLIST*) override { return E_NOTIMPL; }
    HRESULT GetDescription(LPWSTR s, int cch) override { return copyOut(description_, s, cch); }
    HRESULT SetDescription(LPCWSTR s) override { return set(description_, s); }
    HRESULT GetWorkingDirectory(LPWSTR s, int cch) override { return copyOut(workDir_, s, cch); }
    HRESULT SetWorkingDirectory(LPCWSTR s) override { return set(workDir_, s); }
    HRESULT GetArguments(LPWSTR s, int cch) override { return copyOut(arguments_, s, cch); }
    HRESULT SetArguments(LPCWSTR s) override { return set(arguments_, s); }
    HRESULT GetHotkey(WORD* key) override { return key ? (*key = hotkey_, S_OK) : E_POINTER; }
    HRESULT SetHotkey(WORD key) override { hotkey_ = key; dirty_ = true; return S_OK; }
    HRESULT GetShowCmd(int* cmd) override { return cmd ? (*cmd = showCmd_, S_OK) : E_POINTER; }
    HRESULT SetShowCmd(int cmd) override { showCmd_ = cmd; dirty_ = true; return S_OK; }
    HRESULT GetIconLocation(LPWSTR s, int cch, int* index) override {
        if (index) *index = iconIndex_;
        return copyOut(icon_, s, cch);
    }
    HRESULT SetIconLocation(LPCWSTR s, int index) override {
        iconIndex_ = index;  // a desktop entry has no icon index: kept, not written
        return set(icon_, s);
    }
    HRESULT SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
    // Nothing is looked up: the stored target is kept as it is and success is reported.
    HRESULT Resolve(void*, DWORD) override { return S_OK; }
    HRESULT SetPath(LPCWSTR s) override { return set(path_, s); }

    // IPersistFile
    HRESULT GetClassID(CLSID* clsid) override { return clsid ? (*clsid = CLSID_ShellLink, S_OK) : E_POINTER; }
    // S_OK while any setter has run since the last successful save, even one that stored the same
    // value again.
    HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT Load(LPCOLESTR, DWORD) override { return E_NOTIMPL; }
    // A null name saves to the remembered file; before any remembered save that name is empty and
    // the save fails with E_INVALIDARG.
    HRESULT Save(LPCOLESTR file, BOOL remember) override { return save(file ? std::u16string(file) : curFile_, remember); }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPOLESTR* file) override {
        if (!file) return E_POINTER;
        *file = nullptr;
        return curFile_.empty() ? S_FALSE : E_NOTIMPL;
    }

    // IDispatch: nothing is reachable late-bound.
    HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

    // IShellLinkDual
    HRESULT get_Path(BSTR* out) override { return bstrOut(path_, out); }
    HRESULT put_Path(BSTR s) override { return set(path_, s); }
    HRESULT get_Description(BSTR* out) override { return bstrOut(description_, out); }
    HRESULT put_Description(BSTR s) override { return set(description_, s); }
    HRESULT get_WorkingDirectory(BSTR* out) override { return bstrOut(workDir_, out); }
    HRESULT put_WorkingDirectory(BSTR s) override { return set(workDir_, s); }
    HRESULT get_Arguments(BSTR* out) override { return bstrOut(arguments_, out); }
    HRESULT put_Arguments(BSTR s) override { return set(arguments_, s); }
    HRESULT get_Hotkey(int* key) override { return key ? (*key = hotkey_, S_OK) : E_POINTER; }
    // The int is cut to 16 bits, so 0x10041 is stored as 0x0041.
    HRESULT put_Hotkey(int key) override { return SetHotkey(static_cast<WORD>(key)); }
    HRESULT get_ShowCommand(int* cmd) override { return GetShowCmd(cmd); }
    HRESULT put_ShowCommand(int cmd) override { return SetShowCmd(cmd); }
    HRESULT Resolve(int) override { return S_OK; }
    HRESULT GetIconLocation(BSTR* out, int* index) override {
        if (index) *index = iconIndex_;
        return bstrOut(icon_, out);
    }
    HRESULT SetIconLocation(BSTR s, int index) override {
        // A BSTR is a WCHAR pointer, so it goes to the IShellLinkW setter unchanged; a null BSTR
        // clears the icon.
        return SetIconLocation(static_cast<LPCWSTR>(s), index);
    }
    HRESULT Save(VARIANT where) override {
        // VT_EMPTY writes to the remembered file without changing it; a BSTR writes to that name
        // and remembers it; any other type is rejected.
        if (where.vt == VT_EMPTY) return save(curFile_, FALSE);
        if (where.vt != VT_BSTR) return E_INVALIDARG;
        return save(text(where.bstrVal), TRUE);
    }

private:
    // A private destructor means the object can only be freed through Release.
    ~ShellLinkObject() = default;

    HRESULT set(std::u16string& field, LPCWSTR value) {
        field = text(value);
        dirty_ = true;
        return S_OK;
    }

    HRESULT save(const std::u16string& file, BOOL remember) {
        if (file.empty() || path_.empty()) return E_INVALIDARG;  // nowhere to write, or nothing to start
        DesktopEntry::Shortcut s;
        std::string target;
        // A lone surrogate in any field raises std::range_error here; it becomes E_INVALIDARG
        // before anything is written.
        try {
            target = Unicode::utf16ToUtf8(file);
            s.name = shownName(target);
            s.target = Unicode::utf16ToUtf8(path_);
            s.arguments = Unicode::utf16ToUtf8(arguments_);
            s.workingDirectory = Unicode::utf16ToUtf8(workDir_);
            // Only the icon location's text is used; iconIndex_ plays no part in the entry.
            s.icon = DesktopEntry::iconFor(Unicode::utf16ToUtf8(icon_));
            s.description = Unicode::utf16ToUtf8(description_);
        } catch (const std::range_error&) {
            return E_INVALIDARG;
        }
        // Checked before rendering, so a control character in a field fails the save without
        // touching the file.
        if (!DesktopEntry::representable(s)) return E_INVALIDARG;
        HRESULT hr = writeWhole(target, DesktopEntry::render(s));
        // The dirty flag and the remembered name change only when the write succeeded; after a
        // failure curFile_ keeps its old value.
        if (hr == S_OK) {
            dirty_ = false;
            if (remember) curFile_ = file;
        }
        return hr;
    }

    // Starts at 1 for the creator's reference, which createShellLink gives up once the query has
    // added the caller's.
    std::atomic<ULONG> refs_{1};
    std::u16string path_, description_, workDir_, arguments_, icon_, curFile_;
    int iconIndex_ = 0;
    // showCmd_ and hotkey_ are stored and returned, but save does not put them into the shortcut.
    int showCmd_ = 1;
    WORD hotkey_ = 0;
    bool dirty_ = false;
};

}  // namespace

HRESULT createShellLink(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The count starts at 1 here.
    auto* object = new ShellLinkObject;
    HRESULT hr = static_cast<IShellLinkW*>(object)->QueryInterface(riid, ppv);
    // If the query succeeded the caller now holds the only reference; if it failed, this release
    // frees the object and hr carries the error.
    static_cast<IShellLinkW*>(object)->Release();
    return hr;
}

}  // namespace platform::winapi
