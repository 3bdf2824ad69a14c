#pragma once
// A byte stream of the program offered to COM clients through IStream.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tarlo/sys/win32/com/Implements.h"

namespace tarlo::sys::win32::com {

// What COMStream wraps: a seekable stream of bytes.
class ByteStream {
public:
    enum class Origin { Begin, Current, End };
    virtual ~ByteStream() = default;
    // Counts of bytes actually moved.
    virtual std::size_t read(void* buffer, std::size_t size) = 0;
    virtual std::size_t write(const void* buffer, std::size_t size) = 0;
    // The new position.
    virtual std::int64_t seek(std::int64_t offset, Origin origin) = 0;
    virtual std::int64_t length() = 0;
};

// Made with `new` (count 1); freed by its last Release.
class COMStream : public Implements<platform::winapi::IStream> {
public:
    explicit COMStream(std::unique_ptr<ByteStream> stream);

    platform::winapi::HRESULT Read(void* pv, platform::winapi::ULONG cb, platform::winapi::ULONG* pcbRead) override;
    platform::winapi::HRESULT Write(const void* pv, platform::winapi::ULONG cb,
                                    platform::winapi::ULONG* pcbWritten) override;
    // An origin other than the three raises IllegalArgumentException "origin".
    platform::winapi::HRESULT Seek(platform::winapi::LARGE_INTEGER move, platform::winapi::DWORD origin,
                                   platform::winapi::ULARGE_INTEGER* newPosition) override;
    platform::winapi::HRESULT SetSize(platform::winapi::ULARGE_INTEGER) override;
    platform::winapi::HRESULT CopyTo(platform::winapi::IStream*, platform::winapi::ULARGE_INTEGER,
                                     platform::winapi::ULARGE_INTEGER* pcbRead,
                                     platform::winapi::ULARGE_INTEGER* pcbWritten) override;
    platform::winapi::HRESULT Commit(platform::winapi::DWORD) override;
    platform::winapi::HRESULT Revert() override;
    platform::winapi::HRESULT LockRegion(platform::winapi::ULARGE_INTEGER, platform::winapi::ULARGE_INTEGER,
                                         platform::winapi::DWORD) override;
    platform::winapi::HRESULT UnlockRegion(platform::winapi::ULARGE_INTEGER, platform::winapi::ULARGE_INTEGER,
                                           platform::winapi::DWORD) override;
    platform::winapi::HRESULT Stat(platform::winapi::STATSTG* statstg, platform::winapi::DWORD flag) override;
    platform::winapi::HRESULT Clone(platform::winapi::IStream** clone) override;

private:
    std::unique_ptr<ByteStream> stream;
};

}  // namespace tarlo::sys::win32::com
