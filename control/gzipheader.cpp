// Names and times in gzip headers: StoreName, which the next compression
// gives the engine with its start, and ReadGzipHeader with the properties it
// fills, which read a gzip file's first header and its last trailer on the
// caller's thread, without the engine and beside any job.
//
// The header is read as the decompression reads it (RFC 1952): the fixed ten
// bytes, then the extra field, name, comment and header CRC that its flags
// announce. Names and comments are ISO 8859-1, so each byte is the character
// of that code; they end at their zero byte, wherever that is. The trailer is
// the file's last eight bytes, as gzip -l takes them. A failure is raised as
// an automation error with the error table's number and leaves the
// properties as the last successful read left them.
#include "control.h"

#include <zlib.h>

#include "gzipformat.h"

namespace kelp {

namespace {

namespace gz = gzip;

// Reads a file front to back.
class Reader final : public gz::ByteSource {
public:
    explicit Reader(HANDLE f) : f_(f) {}
    // The next byte, or -1 at the end (or on a failure, which failed() tells).
    int next() override {
        if (at_ == have_) {
            DWORD got = 0;
            if (!ReadFile(f_, buf_, sizeof buf_, &got, nullptr)) failed_ = true;
            if (got == 0) return -1;
            have_ = got;
            at_ = 0;
        }
        return buf_[at_++];
    }
    bool failed() const { return failed_; }

private:
    HANDLE f_;
    unsigned char buf_[64 * 1024];
    DWORD have_ = 0, at_ = 0;
    bool failed_ = false;
};

uint32_t headercrc(uint32_t crc, const unsigned char* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

// ISO 8859-1: each byte is the character of that code.
std::wstring latin1(const std::string& bytes) {
    std::wstring out;
    for (char c : bytes) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

// Reads path's header and trailer into facts; 0 or the error table's number:
// 5 when the file cannot be opened, 9 when it is not a gzip file (fewer than
// 18 bytes, or not beginning 1F 8B 08), 14 when the header is damaged
// (reserved flags, a header CRC that does not match, a header cut short),
// 15 when reading fails.
int32_t readheader(const std::wstring& path, GzipHeaderFacts& facts) {
    UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size;
    if (!f || !GetFileSizeEx(f.get(), &size) || GetFileType(f.get()) != FILE_TYPE_DISK) return kErrorInputInvalid;
    Reader r(f.get());
    gz::Header h;
    gz::Read read = gz::readheader(r, h, headercrc);
    if (r.failed()) return JOB_READ_FAILED;
    if (size.QuadPart < static_cast<LONGLONG>(gz::FIXED + gz::TRAILER) || read == gz::Read::NotGzip ||
        read == gz::Read::Method)
        return JOB_BAD_GZIP;
    // A header that does not leave room for a trailer is cut short.
    if (read != gz::Read::Ok || static_cast<uint64_t>(size.QuadPart) < h.length + gz::TRAILER) return kErrorDataCrc;

    unsigned char t[gz::TRAILER];
    DWORD got = 0;
    LARGE_INTEGER tail;
    tail.QuadPart = size.QuadPart - gz::TRAILER;
    if (!SetFilePointerEx(f.get(), tail, nullptr, FILE_BEGIN) || !ReadFile(f.get(), t, sizeof t, &got, nullptr) ||
        got != sizeof t)
        return JOB_READ_FAILED;
    GzipHeaderFacts g;
    g.mtime = h.mtime;
    g.os = h.os;
    g.name = latin1(h.name);
    g.comment = latin1(h.comment);
    g.crc = gz::getle32(t);
    g.size = gz::getle32(t + 4);
    gz::Index index;
    if (gz::indexof(h, index)) g.length = static_cast<double>(index.length);
    facts = g;
    return 0;
}

} // namespace

STDMETHODIMP KelpGzip::get_StoreName(VARIANT_BOOL* value) {
    if (!value) return E_POINTER;
    *value = StoreName;
    return S_OK;
}

STDMETHODIMP KelpGzip::put_StoreName(VARIANT_BOOL value) {
    StoreName = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP KelpGzip::ReadGzipHeader(BSTR FileName, VARIANT* result) {
    if (result) VariantInit(result);
    std::wstring path = FileName ? LongPathForm(FileName) : std::wstring();
    int32_t failure = path.empty() ? kErrorInputEmpty : readheader(path, header_);
    if (failure) return datafailed(failure);
    LastErrorNumber = 0;
    return S_OK;
}

STDMETHODIMP KelpGzip::get_GzipName(BSTR* value) {
    if (!value) return E_POINTER;
    *value = SysAllocStringLen(header_.name.data(), static_cast<UINT>(header_.name.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP KelpGzip::get_GzipTime(DOUBLE* value) {
    if (!value) return E_POINTER;
    *value = header_.mtime;
    return S_OK;
}

STDMETHODIMP KelpGzip::get_GzipOS(LONG* value) {
    if (!value) return E_POINTER;
    *value = header_.os;
    return S_OK;
}

STDMETHODIMP KelpGzip::get_GzipComment(BSTR* value) {
    if (!value) return E_POINTER;
    *value = SysAllocStringLen(header_.comment.data(), static_cast<UINT>(header_.comment.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP KelpGzip::get_GzipCRC(LONG* value) {
    if (!value) return E_POINTER;
    *value = static_cast<LONG>(header_.crc);
    return S_OK;
}

STDMETHODIMP KelpGzip::get_GzipSize(DOUBLE* value) {
    if (!value) return E_POINTER;
    *value = header_.size;
    return S_OK;
}

STDMETHODIMP KelpGzip::get_GzipLength(DOUBLE* value) {
    if (!value) return E_POINTER;
    *value = header_.length;
    return S_OK;
}

} // namespace kelp
