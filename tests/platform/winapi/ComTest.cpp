/*
 * Tests the in-process COM layer: apartment counting per thread, class registration through a
 * factory callback, and what CoCreateInstance returns and writes to its out-pointer. Apartment
 * wraps a test in a CoInitialize/CoUninitialize pair. Registered installs a factory for testClass
 * that hands out its own embedded Obj, and removes it again on destruction. Obj keeps its
 * reference count in a plain int, so tests can see every AddRef and Release. Because Obj lives
 * inside Registered, any pointer the factory hands out is valid only while that Registered
 * instance is alive.
 */
#include "platform/winapi/Com.h"

#include <gtest/gtest.h>

namespace pw = platform::winapi;

namespace {
const pw::CLSID testClass = pw::makeGuid("5B1E3A10-0000-4000-8000-00000000A001");

// A stack-held object whose refs starts at 1 for its owner. Release never deletes, so a test can
// still read refs after every release.
struct Obj : pw::IUnknown {
    int refs = 1;
    // Only IID_IUnknown is answered. On E_NOINTERFACE, ppv is set to null before returning.
    pw::HRESULT QueryInterface(pw::REFIID riid, void** ppv) override {
        *ppv = riid == pw::IID_IUnknown ? this : nullptr;
        if (!*ppv) return pw::E_NOINTERFACE;
        // A successful query hands out a new reference, which is why the creation test expects
        // refs to go from 1 to 2.
        AddRef();
        return pw::S_OK;
    }
    pw::ULONG AddRef() override { return static_cast<pw::ULONG>(++refs); }
    pw::ULONG Release() override { return static_cast<pw::ULONG>(--refs); }
};

struct Apartment {
    Apartment() { pw::CoInitialize(nullptr); }
    ~Apartment() { pw::CoUninitialize(); }
};

struct Registered {
    Obj obj;
    // answer is the result the factory reports. A failing answer is returned before obj is
    // queried, so refs stays unchanged. A success code is passed on only after QueryInterface has
    // worked.
    explicit Registered(pw::HRESULT answer = pw::S_OK) {
        pw::registerClass(testClass, [this, answer](pw::REFIID riid, void** ppv) -> pw::HRESULT {
            if (pw::FAILED(answer)) return answer;
            pw::HRESULT hr = obj.QueryInterface(riid, ppv);
            return pw::FAILED(hr) ? hr : answer;
        });
    }
    // Replaces the factory with nullptr, because the installed lambda captures this and obj is
    // destroyed with this object.
    ~Registered() { pw::registerClass(testClass, nullptr); }
};
}  // namespace

// The depth counts nested CoInitialize calls on this thread: the first returns S_OK and later ones
// return S_FALSE. The extra CoUninitialize shows the count stops at zero instead of going
// negative.
TEST(CoInitialize, CountsPerThread) {
    ASSERT_EQ(pw::apartmentDepth(), 0);
    EXPECT_EQ(pw::CoInitialize(nullptr), pw::S_OK);
    EXPECT_EQ(pw::CoInitialize(nullptr), pw::S_FALSE);
    EXPECT_EQ(pw::apartmentDepth(), 2);
    pw::CoUninitialize();
    pw::CoUninitialize();
    pw::CoUninitialize();  // one too many does no harm
    EXPECT_EQ(pw::apartmentDepth(), 0);
}

TEST(CoCreateInstance, MakesRegisteredClass) {
    Apartment com;
    Registered reg;
    void* out = nullptr;
    ASSERT_EQ(pw::CoCreateInstance(testClass, nullptr, pw::CLSCTX_INPROC_SERVER, pw::IID_IUnknown, &out), pw::S_OK);
    EXPECT_EQ(out, static_cast<pw::IUnknown*>(&reg.obj));
    // The factory's QueryInterface added the reference that was handed out. The test never
    // releases it, since Obj does not delete itself.
    EXPECT_EQ(reg.obj.refs, 2);
}

TEST(CoCreateInstance, FailuresLeaveNull) {
    Apartment com;
    Registered reg;
    Obj outer;
    struct Case {
        const char* name;
        pw::CLSID clsid;
        pw::IUnknown* outer;
        pw::DWORD ctx;
        pw::IID iid;
        pw::HRESULT expected;
    } cases[] = {
        {"unknown class", pw::makeGuid("5B1E3A10-0000-4000-8000-00000000AFFF"), nullptr, pw::CLSCTX_INPROC_SERVER,
         pw::IID_IUnknown, pw::REGDB_E_CLASSNOTREG},
        {"aggregation", testClass, &outer, pw::CLSCTX_INPROC_SERVER, pw::IID_IUnknown, pw::CLASS_E_NOAGGREGATION},
        {"out of process", testClass, nullptr, pw::CLSCTX_LOCAL_SERVER, pw::IID_IUnknown, pw::REGDB_E_CLASSNOTREG},
        {"interface missing", testClass, nullptr, pw::CLSCTX_INPROC_SERVER, pw::IID_IStream, pw::E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        // out starts as a non-null sentinel, so the check below proves that every failing case
        // writes null rather than leaving the old value.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(pw::CoCreateInstance(c.clsid, c.outer, c.ctx, c.iid, &out), c.expected) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
    // refs is back at its starting 1, so no failing path kept a reference to the object.
    EXPECT_EQ(reg.obj.refs, 1);
    // A null out-pointer is rejected with E_POINTER.
    EXPECT_EQ(pw::CoCreateInstance(testClass, nullptr, pw::CLSCTX_INPROC_SERVER, pw::IID_IUnknown, nullptr),
              pw::E_POINTER);
}

// There is no Apartment here, so without CoInitialize on the thread, creation fails with
// CO_E_NOTINITIALIZED and still clears out.
TEST(CoCreateInstance, NeedsComOnTheThread) {
    Registered reg;
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(pw::CoCreateInstance(testClass, nullptr, pw::CLSCTX_INPROC_SERVER, pw::IID_IUnknown, &out),
              pw::CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
}

TEST(RegisterClass, ReplacesAndRestores) {
    Apartment com;
    Registered reg;
    // registerClass returns the factory it replaced. The test later puts it back to show the swap
    // can be undone.
    auto previous = pw::registerClass(testClass, [](pw::REFIID, void** ppv) {
        *ppv = nullptr;
        return pw::E_OUTOFMEMORY;
    });
    ASSERT_TRUE(previous);
    void* out = nullptr;
    EXPECT_EQ(pw::CoCreateInstance(testClass, nullptr, pw::CLSCTX_INPROC_SERVER, pw::IID_IUnknown, &out),
              pw::E_OUTOFMEMORY);
    pw::registerClass(testClass, previous);
    EXPECT_EQ(pw::CoCreateInstance(testClass, nullptr, pw::CLSCTX_INPROC_SERVER, pw::IID_IUnknown, &out), pw::S_OK);
    // Only the restored factory's successful call added a reference; the E_OUTOFMEMORY call did
    // not.
    EXPECT_EQ(reg.obj.refs, 2);
}
