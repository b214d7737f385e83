// The module checksum: two running sums, each with its own modulus, that Init
// compares between the embedded engine and the deployed file. It is not RFC
// 1950's Adler-32 (s1 starts at 0, the moduli differ, a sum equal to its
// modulus is kept) and is never stored: both sides of a comparison come from
// this one function.
#include "zipclass.h"

#include "internal.h"
#include "raii.h"

namespace kelp {

namespace {

// The two moduli: s1 is kept at most kChecksumM1, s2 at most kChecksumM2, so
// that s2 * 65536 + s1 stays a positive 32-bit number.
constexpr int32_t kChecksumM1 = 65521;
constexpr int32_t kChecksumM2 = 32749;

// The error a failed file read raises, numbered as the control's callers know
// file errors: 53 file not found, 70 permission denied, 75 any other failure.
HostError fileerror(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return HostError{53, L"File not found"};
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return HostError{70, L"Permission denied"};
    default:
        return HostError{75, L"Path/File access error"};
    }
}

} // namespace

// Checksum of count bytes: s2 * 65536 + s1, never negative. Each sum is
// reduced after every byte, and only when it is above its modulus, so neither
// addition can overflow. An empty input gives 0.
int32_t ZipClass::Adler32(const uint8_t* gData, size_t count) {
    int32_t s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        s1 += gData[i];
        s2 += s1;
        if (s1 > kChecksumM1) s1 %= kChecksumM1;
        if (s2 > kChecksumM2) s2 %= kChecksumM2;
    }
    return SetHILOword(s1, s2);
}

// The low 16 bits of Loword in bits 0..15 and the low 16 bits of Hiword in
// bits 16..31; both upper halves are ignored.
int32_t ZipClass::SetHILOword(int32_t Loword, int32_t Hiword) {
    int32_t r = 0;
    RtlMoveMemory(&r, &Loword, 2);
    RtlMoveMemory(reinterpret_cast<uint8_t*>(&r) + 2, &Hiword, 2);
    return r;
}

// Checksum of the whole file, read in one piece. A missing, locked or short
// read raises HostError (53, 70 or 75) to the caller, which in Init becomes
// 5001 and leaves the file as it is. A file of length zero gives 0, the empty
// checksum, which no engine resource has, so Init replaces such a file.
int32_t ZipClass::Adler32file(const std::wstring& Inputfile) {
    UniqueHandle file(CreateFileW(Inputfile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw fileerror(GetLastError());
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file.get(), &length)) throw fileerror(GetLastError());
    if (length.QuadPart > 0x7FFFFFFF) throw fileerror(ERROR_FILE_TOO_LARGE);
    std::vector<uint8_t> bytes(static_cast<size_t>(length.QuadPart));
    DWORD got = 0;
    if (!bytes.empty()) {
        if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
            throw fileerror(GetLastError());
        if (got != bytes.size()) throw fileerror(ERROR_HANDLE_EOF);
    }
    return Adler32(bytes);
}

// Checksum of resource ResNumber, or 0 when it cannot be read (an id the
// module does not carry included).
int32_t ZipClass::ExtractResAdler32(int32_t ResNumber) {
    const uint8_t* data;
    size_t size;
    if (!ownresource(ResNumber, data, size)) return 0;
    return Adler32(data, size);
}

} // namespace kelp
