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

#include <vector>

#include "gzindex.h"

namespace kelp {

namespace {

enum : unsigned char { FTEXT = 1, FHCRC = 2, FEXTRA = 4, FNAME = 8, FCOMMENT = 16 };

// The most header bytes read before the index is looked for: the extra
// field at its largest and a generous name and comment. A longer header is
// still read whole; only its index is not taken.
constexpr size_t kIndexedHead = 12 + 65535 + 64 * 1024;

// Reads a file front to back, counting what it has given.
class Reader {
public:
    explicit Reader(HANDLE f) : f_(f) {}
    // The next byte, or -1 at the end (or on a failure, which failed() tells).
    int next() {
        if (at_ == have_) {
            DWORD got = 0;
            if (!ReadFile(f_, buf_, sizeof buf_, &got, nullptr)) failed_ = true;
            if (got == 0) return -1;
            have_ = got;
            at_ = 0;
        }
        ++count_;
        return buf_[at_++];
    }
    bool failed() const { return failed_; }
    size_t count() const { return count_; }

private:
    HANDLE f_;
    unsigned char buf_[64 * 1024];
    DWORD have_ = 0, at_ = 0;
    size_t count_ = 0;
    bool failed_ = false;
};

// A zero-terminated ISO 8859-1 string of the header; false when the file
// ends first.
bool latin1string(Reader& r, std::vector<unsigned char>& head, std::wstring& out) {
    out.clear();
    for (;;) {
        int b = r.next();
        if (b < 0) return false;
        head.push_back(static_cast<unsigned char>(b));
        if (b == 0) return true;
        out += static_cast<wchar_t>(b);
    }
}

uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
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
    std::vector<unsigned char> head;
    for (int i = 0; i < 10; ++i) {
        int b = r.next();
        if (b < 0) break;
        head.push_back(static_cast<unsigned char>(b));
    }
    if (r.failed()) return JOB_READ_FAILED;
    if (size.QuadPart < 18 || head.size() < 10 || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8)
        return JOB_BAD_GZIP;
    GzipHeaderFacts g;
    const unsigned flags = head[3];
    if (flags & 0xE0) return kErrorDataCrc;
    g.mtime = le32(&head[4]);
    g.os = head[9];
    bool whole = true;
    if (flags & FEXTRA) {
        int lo = r.next(), hi = r.next();
        whole = hi >= 0;
        if (whole) {
            head.push_back(static_cast<unsigned char>(lo));
            head.push_back(static_cast<unsigned char>(hi));
            for (int n = lo | hi << 8; whole && n > 0; --n) {
                int b = r.next();
                whole = b >= 0;
                head.push_back(static_cast<unsigned char>(b));
            }
        }
    }
    if (whole && (flags & FNAME)) whole = latin1string(r, head, g.name);
    if (whole && (flags & FCOMMENT)) whole = latin1string(r, head, g.comment);
    if (whole && (flags & FHCRC)) {
        int lo = r.next(), hi = r.next();
        whole = hi >= 0 && static_cast<uint32_t>(lo | hi << 8) ==
                               (crc32(0, head.data(), static_cast<uInt>(head.size())) & 0xFFFF);
        if (hi >= 0 && !whole) return kErrorDataCrc;
    }
    if (r.failed()) return JOB_READ_FAILED;
    // A header that does not leave room for a trailer is cut short.
    if (!whole || static_cast<uint64_t>(size.QuadPart) < r.count() + 8) return kErrorDataCrc;

    unsigned char t[8];
    DWORD got = 0;
    LARGE_INTEGER tail;
    tail.QuadPart = size.QuadPart - 8;
    if (!SetFilePointerEx(f.get(), tail, nullptr, FILE_BEGIN) || !ReadFile(f.get(), t, 8, &got, nullptr) || got != 8)
        return JOB_READ_FAILED;
    g.crc = le32(t);
    g.size = le32(t + 4);

    engine::GzIndex index;
    size_t start = 0;
    if ((flags & FEXTRA) && head.size() <= kIndexedHead && engine::readindex(head.data(), head.size(), index, &start))
        g.length = static_cast<double>(index.length);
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
