/*
 * Tests the Core helpers for COM: BSTR conversion, variant clearing, guarded release, the
 * release-after and clear-after wrappers, in-place destruction, object creation and interface
 * queries. Obj is a hand-counted IPersistFile whose QueryInterface answer and Release behaviour
 * each test can set. Registered installs a factory for testClass through
 * platform::winapi::registerClass, so coCreate can be driven with any HRESULT, and removes it on
 * destruction. ComUp brackets COM initialisation for the tests whose helpers need COM running.
 */
#include "tarlo/sys/win32/com/Core.h"

#include <gtest/gtest.h>
#include <stdexcept>

#include "tarlo/sys/win32/com/Init.h"

namespace pw = platform::winapi;
using namespace tarlo::sys::win32::com;

namespace {
const pw::CLSID testClass = pw::makeGuid("5B1E3A10-0000-4000-8000-00000000B001");

// An object giving IUnknown and IPersistFile; QueryInterface answers with a
// chosen code, and Release can be told to raise.
struct Obj : pw::IPersistFile {
    // Starts at 1 as if the object had just been handed out; tests also set it directly.
    int refs = 1;
    bool throwOnRelease = false;
    pw::HRESULT qiAnswer = pw::S_OK;
    pw::HRESULT QueryInterface(pw::REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid == pw::IID_IUnknown || riid == pw::IID_IPersistFile) *ppv = static_cast<pw::IPersistFile*>(this);
        if (!*ppv) return pw::E_NOINTERFACE;
        // The reference is added before qiAnswer is returned, so a caller that gets S_FALSE still
        // holds one and must release it.
        AddRef();
        return qiAnswer;
    }
    pw::ULONG AddRef() override { return static_cast<pw::ULONG>(++refs); }
    pw::ULONG Release() override {
        // Throws before touching refs, so a failed release leaves the count as it was.
        if (throwOnRelease) throw std::runtime_error("release failed");
        return static_cast<pw::ULONG>(--refs);
    }
    pw::HRESULT GetClassID(pw::CLSID*) override { return pw::E_NOTIMPL; }
    pw::HRESULT IsDirty() override { return pw::S_FALSE; }
    pw::HRESULT Load(pw::LPCOLESTR, pw::DWORD) override { return pw::E_NOTIMPL; }
    pw::HRESULT Save(pw::LPCOLESTR, pw::BOOL) override { return pw::E_NOTIMPL; }
    pw::HRESULT SaveCompleted(pw::LPCOLESTR) override { return pw::E_NOTIMPL; }
    pw::HRESULT GetCurFile(pw::LPOLESTR*) override { return pw::E_NOTIMPL; }
};

struct ComUp {
    ComUp() { Init::comInitialize(); }
    ~ComUp() { Init::comUninitialize(); }
};

// Registers testClass answering with `answer` (the object given out on success codes).
struct Registered {
    Obj obj;
    explicit Registered(pw::HRESULT answer) {
        // The factory ignores Obj's own qiAnswer: failing codes give null, and other codes hand
        // out obj with one added reference and return the answer itself, so S_FALSE still yields
        // an object.
        pw::registerClass(testClass, [this, answer](pw::REFIID riid, void** ppv) -> pw::HRESULT {
            if (pw::FAILED(answer)) { *ppv = nullptr; return answer; }
            obj.QueryInterface(riid, ppv);
            return answer;
        });
    }
    // Clearing the registration makes later creation of testClass fail.
    ~Registered() { pw::registerClass(testClass, nullptr); }
};

// Reads by the stored length, so embedded NULs would show up in the comparison.
std::u16string bstrText(pw::BSTR b) { return std::u16string(b, pw::SysStringLen(b)); }
}  // namespace

TEST(ToBSTR, EdgeCases) {
    // Null and empty inputs give a null BSTR, unlike the lone NUL below.
    EXPECT_EQ(Core::toBSTR(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(Core::toBSTR(std::string()), nullptr);
    EXPECT_EQ(Core::toBSTR(""), nullptr);

    struct Case { std::string in; std::u16string out; } cases[] = {
        {"abc", u"abc"},
        {std::string("abc\0", 4), u"abc"},          // no second NUL, length 3
        {std::string("ab\0cd", 5), u"ab"},          // stops at an inner NUL
        {std::string(1, '\0'), u""},                // only a NUL: an empty BSTR, not null
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    };
    for (const auto& c : cases) {
        pw::BSTR b = Core::toBSTR(c.in);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(bstrText(b), c.out);
        // Each result must still end in a NUL after its counted length.
        EXPECT_EQ(b[pw::SysStringLen(b)], u'\0');
        pw::SysFreeString(b);
    }
    // Input that is not complete UTF-8 raises std::range_error.
    EXPECT_THROW(Core::toBSTR("ab\xC3"), std::range_error);
}

TEST(VariantClear, ActsOnlyWhileComIsUp) {
    pw::VARIANT v;
    {
        ComUp com;
        v.vt = pw::VT_BSTR;
        v.bstrVal = pw::SysAllocString(u"x");
        // Returns its argument; clearing frees the string and sets VT_EMPTY.
        EXPECT_EQ(Core::variantClear(&v), &v);
        EXPECT_EQ(v.vt, pw::VT_EMPTY);
    }
    v.vt = pw::VT_BSTR;
    v.bstrVal = pw::SysAllocString(u"y");
    EXPECT_EQ(Core::variantClear(&v), &v);
    EXPECT_EQ(v.vt, pw::VT_BSTR);  // untouched after COM went down
    // Cleared directly so that the string allocated after COM went down is still freed.
    pw::VariantClear(&v);
}

TEST(TryRelease, NullThrowingAndNormal) {
    EXPECT_FALSE(Core::tryRelease(nullptr));
    Obj obj;
    obj.refs = 2;
    // Release returned normally, so the result is true and one reference is gone; a throwing
    // Release is swallowed into false.
    EXPECT_TRUE(Core::tryRelease(&obj));
    EXPECT_EQ(obj.refs, 1);
    obj.throwOnRelease = true;
    EXPECT_FALSE(Core::tryRelease(&obj));
}

TEST(ReleaseAfter, ReleasesOnEveryPath) {
    Obj obj;
    obj.refs = 3;
    bool ran = false;
    // The block runs while the reference is still held, and the release comes after it.
    Core::releaseAfter(&obj, [&] { ran = true; EXPECT_EQ(obj.refs, 3); });
    EXPECT_TRUE(ran);
    EXPECT_EQ(obj.refs, 2);
    // The release still happens when the block throws, and the block's exception passes through.
    EXPECT_THROW(Core::releaseAfter(&obj, [] { throw std::logic_error("block"); }), std::logic_error);
    EXPECT_EQ(obj.refs, 1);
    EXPECT_NO_THROW(Core::releaseAfter(nullptr, [] {}));
}

TEST(ReleaseAfter, TheBlocksErrorGoesOnWhenReleaseRaises) {
    ComUp com;
    Obj obj;
    obj.throwOnRelease = true;
    const auto raisedBy = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(nothing raised)";
    };
    // When both throw, the block's exception is the one that reaches the caller.
    EXPECT_EQ(raisedBy([&] { Core::releaseAfter(&obj, [] { throw std::logic_error("block"); }); }), "block");
    EXPECT_EQ(raisedBy([&] { Core::releaseAfter(&obj, [] {}); }), "release failed");  // nothing else to keep

    pw::VARIANT v;
    v.vt = pw::VT_UNKNOWN;
    v.punkVal = &obj;
    EXPECT_EQ(raisedBy([&] { Core::clearAfter(v, [] { throw std::logic_error("block"); }); }), "block");
}

TEST(ClearAfter, ClearsOnEveryPath) {
    ComUp com;
    Obj obj;
    obj.refs = 3;
    pw::VARIANT v;
    v.vt = pw::VT_UNKNOWN;
    v.punkVal = &obj;
    // Clearing a VT_UNKNOWN variant releases punkVal once.
    Core::clearAfter(v, [] {});
    EXPECT_EQ(obj.refs, 2);
    // v is reused, so the first call left the caller's variant holding obj; the second call still
    // releases even though its block throws.
    EXPECT_THROW(Core::clearAfter(v, [] { throw std::logic_error("block"); }), std::logic_error);
    EXPECT_EQ(obj.refs, 1);
}

TEST(RunDestructors, RunsTheWholeChainOnce) {
    static std::string order;
    struct Base {
        virtual ~Base() { order += "B"; }
    };
    struct Derived : Base {
        ~Derived() override { order += "D"; }
    };
    // The object sits in stack storage, so runDestructors must run ~Derived and then ~Base through
    // the Base pointer without freeing the memory.
    alignas(Derived) unsigned char storage[sizeof(Derived)];
    Base* object = new (storage) Derived;
    // Cleared after construction so that only the destructors' marks are compared.
    order.clear();
    Core::runDestructors(object);
    EXPECT_EQ(order, "DB");
}

TEST(CoCreate, SignRuleDecides) {
    ComUp com;
    // coCreate accepts any non-negative HRESULT, so S_FALSE still yields the object while E_FAIL
    // and E_NOINTERFACE give null.
    struct Case { pw::HRESULT answer; bool made; } cases[] = {
        {pw::S_OK, true}, {pw::S_FALSE, true}, {pw::E_FAIL, false}, {pw::E_NOINTERFACE, false}};
    for (auto c : cases) {
        Registered reg(c.answer);
        pw::IPersistFile* p = Core::coCreate<pw::IPersistFile>(testClass, pw::CLSCTX_INPROC_SERVER);
        EXPECT_EQ(p != nullptr, c.made) << c.answer;
        if (p) {
            EXPECT_EQ(p, static_cast<pw::IPersistFile*>(&reg.obj));
            EXPECT_TRUE(Core::tryRelease(p));
        }
        // Back to 1 in every case: either the handed-out reference was released or none was taken.
        EXPECT_EQ(reg.obj.refs, 1);
    }
    // An unregistered class id gives null rather than throwing.
    EXPECT_EQ(Core::coCreate<pw::IUnknown>(pw::makeGuid("5B1E3A10-0000-4000-8000-00000000BFFF"),
                                           pw::CLSCTX_INPROC_SERVER),
              nullptr);
}

TEST(CoCreateOrThrow, MessageIsSignExtendedHex) {
    ComUp com;
    {
        Registered reg(pw::S_OK);
        auto* p = Core::coCreateOrThrow<pw::IUnknown>(testClass, pw::CLSCTX_INPROC_SERVER);
        ASSERT_NE(p, nullptr);
        p->Release();
    }
    try {
        // reg is gone, so testClass is no longer registered and creation fails.
        Core::coCreateOrThrow<pw::IUnknown>(testClass, pw::CLSCTX_INPROC_SERVER);
        FAIL() << "no exception";
    } catch (const tarlo::core::COMException& e) {
        // The 32-bit failure code is negative, so widening it to 64 bits before formatting puts
        // FFFFFFFF in front; the error code stays 0.
        EXPECT_STREQ(e.what(), "0XFFFFFFFF80040154");  // class not registered
        EXPECT_EQ(e.errorCode(), 0);
    }
}

TEST(QueryInterface, OnlyExactSOk) {
    EXPECT_EQ(Core::queryInterface(nullptr), nullptr);
    Obj obj;
    pw::IPersistFile* p = Core::queryInterface(&obj);
    EXPECT_EQ(p, static_cast<pw::IPersistFile*>(&obj));
    EXPECT_EQ(obj.refs, 2);
    // Only an exact S_OK counts; any other answer gives null.
    obj.qiAnswer = pw::S_FALSE;
    EXPECT_EQ(Core::queryInterface(&obj), nullptr);
    EXPECT_EQ(obj.refs, 2);  // the reference that came with S_FALSE is given back
    // Obj refuses IID_IStream, so the result is null and no reference is taken.
    EXPECT_EQ(Core::queryInterface<pw::IStream>(&obj), nullptr);
}
