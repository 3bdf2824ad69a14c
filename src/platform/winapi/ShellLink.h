#pragma once
// Shell shortcuts. On this platform a shortcut is a freedesktop desktop entry
// (the autostart folder reads only "*.desktop" files): the shell-link object
// collects target, arguments, working folder, icon and description, and
// Save writes them as one "[Desktop Entry]" group, Exec quoted by the
// desktop-entry rules; an icon location naming a program becomes the icon
// installed with it (DesktopEntry::iconFor), and values a key file cannot
// hold (control characters) make Save fail with E_INVALIDARG. Both shell-link classes sit in the COM class table.
#include "platform/winapi/OleAut.h"

namespace platform::winapi {

struct WIN32_FIND_DATAW;  // never filled here: pass null
struct ITEMIDLIST;

inline constexpr CLSID CLSID_ShellLink = makeGuid("00021401-0000-0000-C000-000000000046");
inline constexpr CLSID CLSID_ShellLinkObject = makeGuid("11219420-1768-11D1-95BE-00609797EA4F");

struct IShellLinkW : IUnknown {
    static constexpr IID iid = makeGuid("000214F9-0000-0000-C000-000000000046");
    virtual HRESULT GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD fFlags) = 0;
    virtual HRESULT GetIDList(ITEMIDLIST** ppidl) = 0;
    virtual HRESULT SetIDList(const ITEMIDLIST* pidl) = 0;
    virtual HRESULT GetDescription(LPWSTR pszName, int cch) = 0;
    virtual HRESULT SetDescription(LPCWSTR pszName) = 0;
    virtual HRESULT GetWorkingDirectory(LPWSTR pszDir, int cch) = 0;
    virtual HRESULT SetWorkingDirectory(LPCWSTR pszDir) = 0;
    virtual HRESULT GetArguments(LPWSTR pszArgs, int cch) = 0;
    virtual HRESULT SetArguments(LPCWSTR pszArgs) = 0;
    virtual HRESULT GetHotkey(WORD* pwHotkey) = 0;
    virtual HRESULT SetHotkey(WORD wHotkey) = 0;
    virtual HRESULT GetShowCmd(int* piShowCmd) = 0;
    virtual HRESULT SetShowCmd(int iShowCmd) = 0;
    virtual HRESULT GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) = 0;
    virtual HRESULT SetIconLocation(LPCWSTR pszIconPath, int iIcon) = 0;
    virtual HRESULT SetRelativePath(LPCWSTR pszPathRel, DWORD dwReserved) = 0;
    virtual HRESULT Resolve(void* hwnd, DWORD fFlags) = 0;
    virtual HRESULT SetPath(LPCWSTR pszFile) = 0;

protected:
    ~IShellLinkW() = default;
};

// The shell's automation view of a shortcut.
struct IShellLinkDual : IDispatch {
    static constexpr IID iid = makeGuid("88A05C00-F000-11CE-8350-444553540000");
    virtual HRESULT get_Path(BSTR* pbs) = 0;
    virtual HRESULT put_Path(BSTR bs) = 0;
    virtual HRESULT get_Description(BSTR* pbs) = 0;
    virtual HRESULT put_Description(BSTR bs) = 0;
    virtual HRESULT get_WorkingDirectory(BSTR* pbs) = 0;
    virtual HRESULT put_WorkingDirectory(BSTR bs) = 0;
    virtual HRESULT get_Arguments(BSTR* pbs) = 0;
    virtual HRESULT put_Arguments(BSTR bs) = 0;
    virtual HRESULT get_Hotkey(int* piHK) = 0;
    virtual HRESULT put_Hotkey(int iHK) = 0;
    virtual HRESULT get_ShowCommand(int* piShowCommand) = 0;
    virtual HRESULT put_ShowCommand(int iShowCommand) = 0;
    virtual HRESULT Resolve(int fFlags) = 0;
    virtual HRESULT GetIconLocation(BSTR* pbs, int* piIcon) = 0;
    virtual HRESULT SetIconLocation(BSTR bs, int iIcon) = 0;
    virtual HRESULT Save(VARIANT vWhere) = 0;

protected:
    ~IShellLinkDual() = default;
};

inline constexpr IID IID_IShellLinkW = IShellLinkW::iid;
inline constexpr IID IID_IShellLinkDual = IShellLinkDual::iid;

// The factories the class table starts with.
HRESULT createShellLink(REFIID riid, void** ppv);

}  // namespace platform::winapi
