#pragma once
// BSTR and VARIANT. A BSTR points at UTF-16 text that follows a 32-bit byte
// length and ends with a NUL unit, so it may hold NULs of its own; a null
// BSTR reads as the empty text. VariantClear frees what a VARIANT owns.
#include "platform/winapi/Com.h"

namespace platform::winapi {

BSTR SysAllocString(const WCHAR* text);
// `length` units copied from `text`, or left zero when text is null.
BSTR SysAllocStringLen(const WCHAR* text, UINT length);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_BYREF = 0x4000;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    WORD wReserved1 = 0;
    WORD wReserved2 = 0;
    WORD wReserved3 = 0;
    union {
        std::int64_t llVal = 0;
        LONG lVal;
        std::int16_t iVal;
        BYTE bVal;
        std::uint32_t ulVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        VARIANT* pvarVal;
        void* byref;
    };
};

void VariantInit(VARIANT* v);
// Frees the BSTR or releases the interface the VARIANT holds, then leaves it
// VT_EMPTY; DISP_E_BADVARTYPE (and nothing touched) for a type it does not know.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then copies src into it: a new BSTR, an added reference.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

}  // namespace platform::winapi
