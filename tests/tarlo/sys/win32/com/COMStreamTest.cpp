/*
 * Tests COMStream, which presents a ByteStream as a COM IStream: reference counting, interface
 * queries, Read, Write, Seek and Stat go through the wrapped stream, and the remaining methods
 * answer E_NOTIMPL. MemoryStream is the wrapped stream, an in-memory byte string with a cursor.
 * CountedStream subclasses COMStream only to count its own destruction. Both destructors bump
 * file-wide counters, so the first test resets them before checking that the final Release tears
 * down the wrapper and the stream it owns exactly once.
 */
#include "tarlo/sys/win32/com/COMStream.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "tarlo/core/Exception.h"

namespace pw = platform::winapi;
using namespace tarlo::sys::win32::com;

namespace {
// Bumped by MemoryStream's destructor; reset by the test that reads it.
int streamsGone = 0;
// Bumped by CountedStream's destructor.
int objectsGone = 0;

// data holds the bytes and pos is the cursor shared by read, write and seek.
class MemoryStream : public ByteStream {
public:
    explicit MemoryStream(std::string bytes) : data(std::move(bytes)) {}
    ~MemoryStream() override { ++streamsGone; }
    std::size_t read(void* buffer, std::size_t size) override {
        // Clamps to the bytes left after pos, so reading "hello" at pos 3 with size 8 copies 2;
        // the inner min keeps the subtraction from wrapping when pos lies beyond the end.
        std::size_t n = std::min(size, data.size() - std::min(pos, data.size()));
        std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        return n;
    }
    std::size_t write(const void* buffer, std::size_t size) override {
        // Writing past the end grows the string first; writing "O!" at pos 4 of "hello" resizes it
        // to 6 and gives "hellO!".
        if (data.size() < pos + size) data.resize(pos + size);
        std::memcpy(data.data() + pos, buffer, size);
        pos += size;
        return size;
    }
    std::int64_t seek(std::int64_t offset, Origin origin) override {
        // The origin picks the base (0, the cursor or the length), and the new cursor, returned as
        // an absolute position, is base plus offset.
        std::int64_t base = origin == Origin::Begin ? 0 : origin == Origin::Current ? std::int64_t(pos) : std::int64_t(data.size());
        pos = static_cast<std::size_t>(base + offset);
        return static_cast<std::int64_t>(pos);
    }
    std::int64_t length() override { return static_cast<std::int64_t>(data.size()); }

    std::string data;
    std::size_t pos = 0;
};

// Counts its own destruction, to see the whole chain run once.
class CountedStream : public COMStream {
public:
    using COMStream::COMStream;
    ~CountedStream() override { ++objectsGone; }
};

// Hands out a fresh CountedStream owning a MemoryStream of the given bytes as a bare IStream; the
// tests expect its count to start at 1, so the caller's last Release frees it.
pw::IStream* make(const std::string& bytes) { return new CountedStream(std::make_unique<MemoryStream>(bytes)); }

// Builds the signed offset that Seek takes.
pw::LARGE_INTEGER by(std::int64_t v) { return pw::LARGE_INTEGER{v}; }
}  // namespace

TEST(COMStream, LastReleaseRunsDestructorsOnceAndFrees) {
    streamsGone = objectsGone = 0;
    pw::IStream* s = make("abc");
    // One reference from construction plus this AddRef.
    EXPECT_EQ(s->AddRef(), 2u);
    EXPECT_EQ(s->Release(), 1u);
    EXPECT_EQ(objectsGone, 0);
    // The last Release destroys the COMStream subclass and the MemoryStream it owns, each once.
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(objectsGone, 1);
    EXPECT_EQ(streamsGone, 1);
}

TEST(COMStream, QueryInterface) {
    pw::IStream* s = make("");
    void* unknown = nullptr;
    void* stream = nullptr;
    ASSERT_EQ(s->QueryInterface(pw::IID_IUnknown, &unknown), pw::S_OK);
    ASSERT_EQ(s->QueryInterface(pw::IID_IStream, &stream), pw::S_OK);
    // Both interfaces must resolve to the same pointer, the object itself.
    EXPECT_EQ(unknown, stream);
    EXPECT_EQ(stream, static_cast<void*>(s));
    EXPECT_EQ(s->AddRef(), 4u);  // two added by QueryInterface
    s->Release();
    // Each refused id must fail, null an out pointer that started non-null, and add no reference.
    for (const pw::IID& iid : {pw::IID_IDispatch, pw::IID_IPersistFile, pw::IID_ISequentialStream}) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(s->QueryInterface(iid, &out), pw::E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(s->AddRef(), 4u);  // unchanged by the failures
    // Three releases take the count from 4 to 1; the next one must report 0 and free the object.
    for (int i = 0; i < 3; ++i) s->Release();
    EXPECT_EQ(s->Release(), 0u);
}

TEST(COMStream, ReadWriteSeekStat) {
    // A plain COMStream with no counting; the Release at the end frees it.
    auto* object = new COMStream(std::make_unique<MemoryStream>("hello"));
    pw::IStream* s = object;
    char buf[8] = {};
    pw::ULONG n = 0;
    EXPECT_EQ(s->Read(buf, 3, &n), pw::S_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(buf, 3), "hel");
    // Only "lo" remains after "hel", so 2 bytes come back and the result is still S_OK.
    EXPECT_EQ(s->Read(buf, 8, &n), pw::S_OK);  // the stream's own count at its end
    EXPECT_EQ(n, 2u);
    // A null count pointer is accepted.
    EXPECT_EQ(s->Read(buf, 8, nullptr), pw::S_OK);

    // Seeded with 99 so the checks show that Seek wrote the new position.
    pw::ULARGE_INTEGER pos{99};
    EXPECT_EQ(s->Seek(by(1), pw::STREAM_SEEK_SET, &pos), pw::S_OK);
    EXPECT_EQ(pos.QuadPart, 1u);
    EXPECT_EQ(s->Seek(by(2), pw::STREAM_SEEK_CUR, &pos), pw::S_OK);
    EXPECT_EQ(pos.QuadPart, 3u);
    // From the end of "hello", offset -1 lands at 4, so the write below replaces 'o' and appends
    // one byte.
    EXPECT_EQ(s->Seek(by(-1), pw::STREAM_SEEK_END, nullptr), pw::S_OK);
    EXPECT_EQ(s->Write("O!", 2, &n), pw::S_OK);
    EXPECT_EQ(n, 2u);
    try {
        // An origin outside the three STREAM_SEEK values raises IllegalArgumentException instead
        // of returning an error code.
        s->Seek(by(0), 3, &pos);
        FAIL() << "no exception";
    } catch (const tarlo::core::IllegalArgumentException& e) {
        EXPECT_STREQ(e.what(), "origin");
    }

    pw::STATSTG st;
    // Junk in the name and mode fields shows that Stat overwrites them, with null and 0.
    st.pwcsName = reinterpret_cast<pw::LPOLESTR>(1);
    st.grfMode = 7;
    EXPECT_EQ(s->Stat(&st, pw::STATFLAG_DEFAULT), pw::S_OK);
    EXPECT_EQ(st.type, pw::STGTY_STREAM);
    // The size is the wrapped stream's length after the write.
    EXPECT_EQ(st.cbSize.QuadPart, 6u);  // "hellO!"
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.grfMode, 0u);
    s->Release();
}

TEST(COMStream, UnsupportedOperations) {
    pw::IStream* s = make("x");
    // read and written start nonzero to show that CopyTo zeroes them even though it does nothing.
    pw::ULARGE_INTEGER none{}, read{5}, written{6};
    EXPECT_EQ(s->SetSize(none), pw::E_NOTIMPL);
    EXPECT_EQ(s->CopyTo(nullptr, none, &read, &written), pw::E_NOTIMPL);
    EXPECT_EQ(read.QuadPart, 0u);
    EXPECT_EQ(written.QuadPart, 0u);
    EXPECT_EQ(s->Commit(0), pw::E_NOTIMPL);
    EXPECT_EQ(s->Revert(), pw::E_NOTIMPL);
    EXPECT_EQ(s->LockRegion(none, none, 0), pw::E_NOTIMPL);
    EXPECT_EQ(s->UnlockRegion(none, none, 0), pw::E_NOTIMPL);
    // clone starts non-null so the check shows that Clone nulls it.
    pw::IStream* clone = s;
    EXPECT_EQ(s->Clone(&clone), pw::E_NOTIMPL);
    EXPECT_EQ(clone, nullptr);

    // QueryInterface refuses IID_IDispatch, so these dispatch methods are reached through the
    // concrete type; count and info start non-empty to show that the methods clear them.
    auto* impl = static_cast<COMStream*>(s);
    pw::UINT count = 9;
    EXPECT_EQ(impl->GetTypeInfoCount(&count), pw::E_NOTIMPL);
    EXPECT_EQ(count, 0u);
    pw::ITypeInfo* info = reinterpret_cast<pw::ITypeInfo*>(1);
    EXPECT_EQ(impl->GetTypeInfo(0, 0, &info), pw::E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(impl->GetIDsOfNames(pw::IID_IUnknown, nullptr, 0, 0, nullptr), pw::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(impl->Invoke(0, pw::IID_IUnknown, 0, 0, nullptr, nullptr, nullptr, nullptr), pw::DISP_E_MEMBERNOTFOUND);
    s->Release();
}
