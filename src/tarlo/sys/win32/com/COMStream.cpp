/*
 * Serves IStream calls from a program ByteStream: reads, writes and seeks pass through, and Stat
 * reports the stream's length, while the other methods answer E_NOTIMPL with their out-values
 * zeroed or nulled. The object owns the ByteStream, which lives as long as the COM object.
 */
#include "tarlo/sys/win32/com/COMStream.h"

#include "tarlo/core/Exception.h"

namespace tarlo::sys::win32::com {

namespace pw = platform::winapi;

COMStream::COMStream(std::unique_ptr<ByteStream> s) : stream(std::move(s)) {}

pw::HRESULT COMStream::Read(void* pv, pw::ULONG cb, pw::ULONG* pcbRead) {
    // A short or zero count is still reported as S_OK, leaving the client to judge from the count.
    auto n = static_cast<pw::ULONG>(stream->read(pv, cb));
    if (pcbRead) *pcbRead = n;
    return pw::S_OK;
}

pw::HRESULT COMStream::Write(const void* pv, pw::ULONG cb, pw::ULONG* pcbWritten) {
    auto n = static_cast<pw::ULONG>(stream->write(pv, cb));
    if (pcbWritten) *pcbWritten = n;
    return pw::S_OK;
}

pw::HRESULT COMStream::Seek(pw::LARGE_INTEGER move, pw::DWORD origin, pw::ULARGE_INTEGER* newPosition) {
    ByteStream::Origin from;
    switch (origin) {
    case pw::STREAM_SEEK_SET: from = ByteStream::Origin::Begin; break;
    case pw::STREAM_SEEK_CUR: from = ByteStream::Origin::Current; break;
    case pw::STREAM_SEEK_END: from = ByteStream::Origin::End; break;
    // An unknown origin raises a C++ exception instead of returning an HRESULT.
    default: throw core::IllegalArgumentException("origin");
    }
    std::int64_t position = stream->seek(move.QuadPart, from);
    if (newPosition) newPosition->QuadPart = static_cast<std::uint64_t>(position);
    return pw::S_OK;
}

pw::HRESULT COMStream::SetSize(pw::ULARGE_INTEGER) { return pw::E_NOTIMPL; }

pw::HRESULT COMStream::CopyTo(pw::IStream*, pw::ULARGE_INTEGER, pw::ULARGE_INTEGER* pcbRead,
                              pw::ULARGE_INTEGER* pcbWritten) {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    return pw::E_NOTIMPL;
}

pw::HRESULT COMStream::Commit(pw::DWORD) { return pw::E_NOTIMPL; }

pw::HRESULT COMStream::Revert() { return pw::E_NOTIMPL; }

pw::HRESULT COMStream::LockRegion(pw::ULARGE_INTEGER, pw::ULARGE_INTEGER, pw::DWORD) { return pw::E_NOTIMPL; }

pw::HRESULT COMStream::UnlockRegion(pw::ULARGE_INTEGER, pw::ULARGE_INTEGER, pw::DWORD) { return pw::E_NOTIMPL; }

pw::HRESULT COMStream::Stat(pw::STATSTG* statstg, pw::DWORD) {
    if (!statstg) return pw::E_POINTER;
    *statstg = pw::STATSTG{};
    statstg->type = pw::STGTY_STREAM;
    statstg->cbSize.QuadPart = static_cast<std::uint64_t>(stream->length());
    return pw::S_OK;
}

pw::HRESULT COMStream::Clone(pw::IStream** clone) {
    // The out-pointer is nulled so a caller does not read an old value.
    if (clone) *clone = nullptr;
    return pw::E_NOTIMPL;
}

}  // namespace tarlo::sys::win32::com
