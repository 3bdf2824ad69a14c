/*
 * Gives the Windows type names fixed-width integer meanings and defines result codes, the GUID
 * value type, and a GUID parser that runs at compile time. HRESULT is signed, so a code with its
 * top bit set is negative, and SUCCEEDED and FAILED test only the sign. GUIDs compare member by
 * member, and makeGuid turns registry-form text into a GUID in constant expressions.
 */
#pragma once
// Basic Windows types and result codes, with their published values.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::winapi {

using HRESULT = std::int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = WCHAR*;
using LPCOLESTR = const WCHAR*;
using BSTR = WCHAR*;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// VARIANT_TRUE has all bits set, unlike TRUE, so comparing it with TRUE gives false.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;
inline constexpr DWORD MAX_PATH = 260;
// The longest path Linux takes (PATH_MAX): what a folder's path may need here.
inline constexpr DWORD PATH_UNITS = 4096;

// Keeps the bit pattern, so 0x80004001 becomes a negative int32, which FAILED then reports.
constexpr HRESULT hresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_ABORT = hresult(0x80004004);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
inline constexpr HRESULT E_HANDLE = hresult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006);
inline constexpr HRESULT DISP_E_BADVARTYPE = hresult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = hresult(0x80020009);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000E);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hresult(0x800401F0);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = hresult(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = hresult(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = hresult(0x80030003);
inline constexpr HRESULT STG_E_ACCESSDENIED = hresult(0x80030005);
inline constexpr HRESULT STG_E_WRITEFAULT = hresult(0x8003001D);
inline constexpr HRESULT STG_E_CANTSAVE = hresult(0x80030103);

// S_FALSE (1) also counts as success; only negative codes fail.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// A Win32 error code as an HRESULT of the Win32 facility.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
    // Keeps the low 16 bits and adds the Win32 facility and failure bit: 5 becomes 0x80070005,
    // equal to E_ACCESSDENIED, and 87 (0x57) becomes 0x80070057, equal to E_INVALIDARG; 0 stays
    // S_OK.
    return code == 0 ? S_OK : hresult((code & 0xFFFFu) | 0x80070000u);
}

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

struct GUID {
    DWORD Data1 = 0;
    WORD Data2 = 0;
    WORD Data3 = 0;
    std::array<BYTE, 8> Data4{};
    friend constexpr bool operator==(const GUID&, const GUID&) = default;
    // Defaulted ordering compares Data1, then Data2, Data3 and the Data4 bytes in turn.
    friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace detail {
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Reached in a constant expression, the throw makes the build fail instead of giving a wrong
    // GUID.
    throw std::invalid_argument("bad GUID digit");
}
}  // namespace detail

// A GUID from its registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX",
// braces optional; usable in constant expressions, so a typo fails the build.
constexpr GUID makeGuid(std::string_view text) {
    // A 38-character text in braces is cut to the 36 characters inside them; any other length must
    // already be 36.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    // The four dashes must sit at offsets 8, 13, 18 and 23, splitting 8-4-4-4-12 digits.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw std::invalid_argument("bad GUID text");
    std::size_t pos = 0;
    // Reads the next `digits` hex digits, stepping over a dash found at the read position, so
    // Data4's first byte starts after the dash at 18 and its third byte after the dash at 23.
    auto take = [&](int digits) {
        std::uint64_t v = 0;
        for (int i = 0; i < digits; ++i) {
            if (text[pos] == '-') ++pos;
            v = v * 16 + static_cast<std::uint64_t>(detail::hexDigit(text[pos++]));
        }
        return v;
    };
    GUID g;
    g.Data1 = static_cast<DWORD>(take(8));
    g.Data2 = static_cast<WORD>(take(4));
    g.Data3 = static_cast<WORD>(take(4));
    // Data4 takes the last sixteen digits two at a time, one byte each.
    for (auto& b : g.Data4) b = static_cast<BYTE>(take(2));
    return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string guidText(const GUID& guid);

}  // namespace platform::winapi
