/*
 * Tests BSTR allocation and the clearing and copying of VARIANTs. A BSTR points just past a 32-bit
 * byte count and is followed by a NUL, so its length comes from that prefix and not from scanning
 * for a terminator. VariantClear releases what the variant holds, either a BSTR or one interface
 * reference, and resets vt to VT_EMPTY. VariantCopy duplicates a BSTR and adds a reference to an
 * interface. Counted never deletes itself, so refs can be read after each release.
 */
#include "platform/winapi/OleAut.h"

#include <gtest/gtest.h>

namespace pw = platform::winapi;

namespace {
// Counts its references; lives on the stack of the test.
struct Counted : pw::IDispatch {
    int refs = 1;
    // Every query fails and clears ppv; the variant tests only need AddRef and Release.
    pw::HRESULT QueryInterface(pw::REFIID, void** ppv) override { *ppv = nullptr; return pw::E_NOINTERFACE; }
    pw::ULONG AddRef() override { return static_cast<pw::ULONG>(++refs); }
    pw::ULONG Release() override { return static_cast<pw::ULONG>(--refs); }
    pw::HRESULT GetTypeInfoCount(pw::UINT*) override { return pw::E_NOTIMPL; }
    pw::HRESULT GetTypeInfo(pw::UINT, pw::LCID, pw::ITypeInfo**) override { return pw::E_NOTIMPL; }
    pw::HRESULT GetIDsOfNames(pw::REFIID, pw::LPOLESTR*, pw::UINT, pw::LCID, pw::DISPID*) override {
        return pw::DISP_E_UNKNOWNNAME;
    }
    pw::HRESULT Invoke(pw::DISPID, pw::REFIID, pw::LCID, pw::WORD, pw::DISPPARAMS*, pw::VARIANT*,
                       pw::EXCEPINFO*, pw::UINT*) override {
        return pw::DISP_E_MEMBERNOTFOUND;
    }
};
}  // namespace

TEST(Bstr, IsLengthPrefixedAndTerminated) {
    pw::BSTR b = pw::SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pw::SysStringLen(b), 3u);
    EXPECT_EQ(pw::SysStringByteLen(b), 6u);
    // The count just before the first character holds bytes, not characters: 3 UTF-16 units give
    // 6.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(b)[-1], 6u);
    EXPECT_EQ(b[3], u'\0');
    EXPECT_EQ(std::u16string(b), u"abc");
    pw::SysFreeString(b);
}

TEST(Bstr, NullAndEmptyAndEmbeddedNul) {
    EXPECT_EQ(pw::SysAllocString(nullptr), nullptr);
    EXPECT_EQ(pw::SysStringLen(nullptr), 0u);
    pw::SysFreeString(nullptr);  // allowed

    pw::BSTR empty = pw::SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(pw::SysStringLen(empty), 0u);
    pw::SysFreeString(empty);

    // SysAllocString stops at the first NUL; SysAllocStringLen keeps it.
    const char16_t text[] = {u'a', 0, u'b', 0};
    // text is a, NUL, b, NUL, so SysAllocString keeps one character.
    pw::BSTR cut = pw::SysAllocString(text);
    EXPECT_EQ(pw::SysStringLen(cut), 1u);
    // A length of 3 keeps a, NUL and b, and a terminator is still added after them at index 3.
    pw::BSTR whole = pw::SysAllocStringLen(text, 3);
    EXPECT_EQ(pw::SysStringLen(whole), 3u);
    EXPECT_EQ(whole[2], u'b');
    EXPECT_EQ(whole[3], u'\0');
    pw::SysFreeString(cut);
    pw::SysFreeString(whole);

    // With a null source and a length, that many units are allocated; only the length of 4 is
    // checked, not the contents.
    pw::BSTR blank = pw::SysAllocStringLen(nullptr, 4);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(pw::SysStringLen(blank), 4u);
    pw::SysFreeString(blank);
}

TEST(Variant, ClearFreesWhatItOwns) {
    pw::VARIANT v;
    pw::VariantInit(&v);
    EXPECT_EQ(v.vt, pw::VT_EMPTY);

    v.vt = pw::VT_BSTR;
    v.bstrVal = pw::SysAllocString(u"text");
    EXPECT_EQ(pw::VariantClear(&v), pw::S_OK);
    EXPECT_EQ(v.vt, pw::VT_EMPTY);

    Counted obj;
    // refs starts at 2 so that each of the two clears, one through pdispVal and one through
    // punkVal, drops one reference and the count ends at 0.
    obj.refs = 2;
    for (pw::VARTYPE vt : {pw::VT_DISPATCH, pw::VT_UNKNOWN}) {
        v.vt = vt;
        if (vt == pw::VT_DISPATCH) v.pdispVal = &obj; else v.punkVal = &obj;
        EXPECT_EQ(pw::VariantClear(&v), pw::S_OK);
        EXPECT_EQ(v.vt, pw::VT_EMPTY);
    }
    EXPECT_EQ(obj.refs, 0);

    // A VT_I4 holds no resource, so clearing it only resets vt.
    v.vt = pw::VT_I4;
    v.lVal = 7;
    EXPECT_EQ(pw::VariantClear(&v), pw::S_OK);
    EXPECT_EQ(v.vt, pw::VT_EMPTY);
}

TEST(Variant, ClearRejectsUnknownTypeAndNull) {
    pw::VARIANT v;
    // An unrecognised vt is refused and left as it was, so VariantClear does not reset a variant
    // it cannot release.
    v.vt = 0x0FFF;
    EXPECT_EQ(pw::VariantClear(&v), pw::DISP_E_BADVARTYPE);
    EXPECT_EQ(v.vt, 0x0FFF);
    EXPECT_EQ(pw::VariantClear(nullptr), pw::E_INVALIDARG);
}

TEST(Variant, CopyDuplicatesBstrAndAddsReference) {
    pw::VARIANT src, dst;
    src.vt = pw::VT_BSTR;
    src.bstrVal = pw::SysAllocString(u"hello");
    ASSERT_EQ(pw::VariantCopy(&dst, &src), pw::S_OK);
    EXPECT_EQ(dst.vt, pw::VT_BSTR);
    // A different pointer with equal text shows the BSTR was duplicated, so each variant can be
    // cleared on its own.
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(std::u16string(dst.bstrVal), u"hello");
    pw::VariantClear(&src);
    pw::VariantClear(&dst);

    Counted obj;
    src.vt = pw::VT_DISPATCH;
    src.pdispVal = &obj;
    ASSERT_EQ(pw::VariantCopy(&dst, &src), pw::S_OK);
    // Copying an interface adds exactly one reference, so 1 becomes 2; the two clears below then
    // bring it to 0.
    EXPECT_EQ(obj.refs, 2);
    pw::VariantClear(&dst);
    pw::VariantClear(&src);
    EXPECT_EQ(obj.refs, 0);
}
