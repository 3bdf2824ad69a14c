/*
 * Allocates length-prefixed UTF-16 strings and manages what a VARIANT owns. A BSTR handed out
 * points just past a 32-bit byte count inside one calloc block, so SysFreeString and the length
 * queries step back to that count through header(). VariantClear frees the string or releases the
 * interface a VARIANT holds before resetting it with VariantInit. VariantCopy clears the
 * destination first, then duplicates strings and adds references, so source and destination each
 * own what they hold.
 */
#include "platform/winapi/OleAut.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform::winapi {

namespace {
// The byte count sits in the four bytes just before the first character, so this is valid only for
// pointers from SysAllocStringLen.
std::uint32_t* header(BSTR bstr) { return reinterpret_cast<std::uint32_t*>(bstr) - 1; }

bool knownType(VARTYPE vt) {
    // Any by-reference type passes, and VariantClear then only resets it without freeing what it
    // points at.
    if (vt & VT_BYREF) return true;
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R8: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_UI1:
    case VT_UI4: case VT_I8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}
}  // namespace

BSTR SysAllocStringLen(const WCHAR* text, UINT length) {
    // The byte length must fit the 32-bit prefix.
    if (length > (std::numeric_limits<std::uint32_t>::max() - 8) / sizeof(WCHAR)) return nullptr;
    // Example: length 3 gives 6 bytes and a 12-byte block, made of the prefix, the text and one
    // NUL unit.
    std::size_t bytes = std::size_t(length) * sizeof(WCHAR);
    // calloc zeroes the text area, which is what a null text leaves behind.
    auto* block = static_cast<std::uint32_t*>(std::calloc(1, sizeof(std::uint32_t) + bytes + sizeof(WCHAR)));
    if (!block) return nullptr;
    // The prefix stores bytes, not units, and SysStringLen halves it.
    block[0] = static_cast<std::uint32_t>(bytes);
    auto* chars = reinterpret_cast<WCHAR*>(block + 1);
    if (text) std::memcpy(chars, text, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const WCHAR* text) {
    if (!text) return nullptr;
    UINT n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR bstr) {
    if (bstr) std::free(header(bstr));
}

UINT SysStringByteLen(BSTR bstr) { return bstr ? *header(bstr) : 0; }

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(WCHAR); }

void VariantInit(VARIANT* v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // An unknown type returns before anything is freed or reset.
    if (!knownType(v->vt)) return DISP_E_BADVARTYPE;
    if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
        // punkVal and pdispVal share one slot; release through the view stored.
        if (v->vt == VT_DISPATCH && v->pdispVal) v->pdispVal->Release();
        else if (v->vt == VT_UNKNOWN && v->punkVal) v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!knownType(src->vt)) return DISP_E_BADVARTYPE;
    // The type check runs first, so copying a variant onto itself still fails for an unknown type.
    if (dest == src) return S_OK;
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    // Starts from a bitwise copy, and only the BSTR and interface cases need more than the raw
    // bits.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        // The length comes from the prefix, so NULs inside the text are copied too.
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        // dest was already cleared, so it stays VT_EMPTY on this failure.
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
        src->pdispVal->AddRef();
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        src->punkVal->AddRef();
    }
    *dest = copy;
    return S_OK;
}

}  // namespace platform::winapi
