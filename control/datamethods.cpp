// The data methods of _KelpGzip3: compression and decompression of Byte
// arrays and Strings in memory, through the engine's data words, on the
// caller's thread; and MaxDataSize of _KelpGzip4, their default limit on
// what data may expand to.
//
// They share only the loaded engine with the file jobs: no claim, no job
// word, no event, so they run beside a job of this control or any other.
// A failure is raised as an automation error with the error table's number
// and text, and every call leaves its outcome (0 on success) for
// GetLastError.
//
// Data is lent to the engine in place (a Byte array stays locked for the
// call); the engine's output is copied once, into the returned array or
// string, and given back.
#include "control.h"
#include "variants.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <cmath>
#include <cwctype>
#include <functional>
#include <string>

namespace kelp {

namespace {

// The most bytes a Byte array can hold, whatever the width.
constexpr size_t kMostArrayBytes = ULONG_MAX;
// The most bytes MultiByteToWideChar takes in one call.
constexpr size_t kMostTextBytes = INT_MAX;

// The bytes of a Data argument: a one-dimensional Byte array (any lower
// bound, by value or by reference, in a Variant or not) lent in place for the
// life of this object, or a String as its UTF-8 bytes.
class DataBytes {
public:
    DataBytes() = default;
    DataBytes(const DataBytes&) = delete;
    DataBytes& operator=(const DataBytes&) = delete;
    ~DataBytes() {
        if (array_) SafeArrayUnaccessData(array_);
    }

    // 0, or the error number that refuses the argument.
    int32_t take(const VARIANT& arg) {
        const VARIANT& v = deref(arg);
        switch (V_VT(&v)) {
        case VT_ARRAY | VT_UI1: return lend(V_ARRAY(&v));
        case VT_ARRAY | VT_UI1 | VT_BYREF: return lend(V_ARRAYREF(&v) ? *V_ARRAYREF(&v) : nullptr);
        case VT_BSTR: return encode(V_BSTR(&v));
        case VT_BSTR | VT_BYREF: return encode(V_BSTRREF(&v) ? *V_BSTRREF(&v) : nullptr);
        default: return kErrorInvalidArgument;
        }
    }

    const void* data = nullptr;
    size_t length = 0;

private:
    // An array never allocated (Dim b() As Byte) holds no bytes.
    int32_t lend(SAFEARRAY* sa) {
        if (!sa) return 0;
        if (SafeArrayGetDim(sa) != 1 || SafeArrayGetElemsize(sa) != 1) return kErrorInvalidArgument;
        void* p;
        if (FAILED(SafeArrayAccessData(sa, &p))) return kErrorInvalidArgument;
        array_ = sa;
        data = p;
        length = sa->rgsabound[0].cElements;
        return 0;
    }

    // UTF-8 of the whole string, in pieces that MultiByteToWideChar's
    // counterpart can take, never cutting a surrogate pair. A lone surrogate
    // has no UTF-8 and refuses the string.
    int32_t encode(BSTR s) {
        size_t n = s ? SysStringLen(s) : 0;
        try {
            for (size_t at = 0; at < n;) {
                size_t piece = std::min<size_t>(n - at, 1 << 24);
                if (at + piece < n && IS_HIGH_SURROGATE(s[at + piece - 1])) --piece;
                int want = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s + at, static_cast<int>(piece),
                                               nullptr, 0, nullptr, nullptr);
                if (want <= 0) return kErrorInvalidText;
                size_t old = utf8_.size();
                utf8_.resize(old + static_cast<size_t>(want));
                WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s + at, static_cast<int>(piece), &utf8_[old],
                                    want, nullptr, nullptr);
                at += piece;
            }
        } catch (const std::bad_alloc&) {
            return kErrorNoMemory;
        }
        data = utf8_.data();
        length = utf8_.size();
        return 0;
    }

    SAFEARRAY* array_ = nullptr;
    std::string utf8_;
};

int32_t formatargument(const VARIANT& arg, int32_t* format) {
    LONG f;
    if (int32_t e = optionalnumber(arg, DATA_GZIP, &f, kErrorInvalidArgument)) return e;
    if (f != DATA_GZIP && f != DATA_ZLIB && f != DATA_RAW) return kErrorBadFormat;
    *format = f;
    return 0;
}

// MaxSize: any number of bytes from 0, a Double for sizes past a Long's, at
// most what the result can hold (most); left out, fallback.
int32_t maxsizeargument(const VARIANT& arg, size_t most, size_t fallback, size_t* maxsize) {
    const VARIANT& v = deref(arg);
    *maxsize = fallback;
    if (missing(v)) return 0;
    *maxsize = most;
    VARIANT d;
    VariantInit(&d);
    if (FAILED(changetype(&d, v, VT_R8))) return kErrorInvalidArgument;
    double n = std::floor(V_R8(&d));
    if (!(n >= 0)) return kErrorInvalidArgument;  // negative, or not a number
    if (n < static_cast<double>(most)) *maxsize = static_cast<size_t>(n);
    return 0;
}

struct Charset {
    const wchar_t* name;
    UINT codepage;
};
constexpr UINT kUtf16 = 1200;  // UTF-16 little-endian, which MultiByteToWideChar does not take
const Charset kCharsets[] = {
    {L"utf-8", CP_UTF8},    {L"utf8", CP_UTF8},       {L"utf-16", kUtf16},      {L"utf-16le", kUtf16},
    {L"unicode", kUtf16},   {L"windows-1252", 1252},  {L"iso-8859-1", 28591},   {L"us-ascii", 20127},
};

// The code page a Charset argument names: a name of the table above (in
// any case) or the decimal number of an installed code page.
int32_t charsetargument(const VARIANT& arg, UINT* codepage) {
    const VARIANT& v = deref(arg);
    *codepage = CP_UTF8;
    if (missing(v)) return 0;
    VARIANT t;
    VariantInit(&t);
    if (FAILED(changetype(&t, v, VT_BSTR))) return kErrorCharset;
    std::wstring name(V_BSTR(&t), SysStringLen(V_BSTR(&t)));
    VariantClear(&t);
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    for (const Charset& c : kCharsets)
        if (name == c.name) {
            *codepage = c.codepage;
            return 0;
        }
    if (name.empty() || name.size() > 5 || name.find_first_not_of(L"0123456789") != std::wstring::npos)
        return kErrorCharset;
    UINT number = static_cast<UINT>(std::wcstoul(name.c_str(), nullptr, 10));
    if (number == kUtf16) {
        *codepage = kUtf16;
        return 0;
    }
    if (number == 0 || !IsValidCodePage(number)) return kErrorCharset;
    *codepage = number;
    return 0;
}

// Checks of the bytes for the charsets whose converters take bytes that are
// not text in them without complaint, even with MB_ERR_INVALID_CHARS: the
// 7-bit code pages strip the top bit of a byte above 127, windows-1252 maps
// its five unassigned bytes to C1 controls, and not every system's UTF-8
// converter refuses overlong forms and surrogates' codes.

// 7-bit text: nothing above 127.
bool sevenbit(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] > 0x7F) return false;
    return true;
}

// windows-1252: every byte but the five it leaves unassigned.
bool windows1252(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        switch (bytes[i]) {
        case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D: return false;
        }
    return true;
}

// UTF-8 as RFC 3629 has it: each character in its shortest form, no
// surrogate's code, nothing above U+10FFFF, no sequence cut short.
bool utf8(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n;) {
        unsigned char b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        uint32_t c, least;
        if (b >= 0xC2 && b <= 0xDF) more = 1, c = b & 0x1F, least = 0x80;
        else if (b >= 0xE0 && b <= 0xEF) more = 2, c = b & 0x0F, least = 0x800;
        else if (b >= 0xF0 && b <= 0xF4) more = 3, c = b & 0x07, least = 0x10000;
        else return false;  // a continuation byte first, an overlong lead (C0, C1) or F5 to FF
        if (n - i - 1 < more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            c = c << 6 | (bytes[i + k] & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

typedef bool (*TextCheck)(const unsigned char* bytes, size_t n);

// The check of the code page's bytes done here, or null where its converter's
// MB_ERR_INVALID_CHARS is trusted. 20105 to 20108 are the national 7-bit
// code pages (IA5 and its German, Swedish and Norwegian forms).
TextCheck textcheck(UINT codepage) {
    switch (codepage) {
    case CP_UTF8: return utf8;
    case 1252: return windows1252;
    case 20105: case 20106: case 20107: case 20108: case 20127: return sevenbit;
    default: return nullptr;
    }
}

// The text that n bytes are in codepage; bytes that are not text in it refuse
// it rather than turn into replacement or other characters.
int32_t decode(const unsigned char* bytes, size_t n, UINT codepage, BSTR* result) {
    if (n > kMostTextBytes) return kErrorTooLarge;
    if (codepage == kUtf16) {
        if (n % 2) return kErrorInvalidText;
        size_t count = n / 2;
        *result = SysAllocStringLen(nullptr, static_cast<UINT>(count));
        if (!*result) return kErrorNoMemory;
        if (count) std::memcpy(*result, bytes, n);
        for (size_t i = 0; i < count; ++i) {
            wchar_t c = (*result)[i];
            bool paired = IS_HIGH_SURROGATE(c) && i + 1 < count && IS_LOW_SURROGATE((*result)[i + 1]);
            if (paired) ++i;
            else if (IS_HIGH_SURROGATE(c) || IS_LOW_SURROGATE(c)) {
                SysFreeString(*result);
                *result = nullptr;
                return kErrorInvalidText;
            }
        }
        return 0;
    }
    if (TextCheck check = textcheck(codepage))
        if (!check(bytes, n)) return kErrorInvalidText;
    if (n == 0) {
        *result = SysAllocString(L"");
        return *result ? 0 : kErrorNoMemory;
    }
    auto in = reinterpret_cast<const char*>(bytes);
    int length = static_cast<int>(n);
    // Some code pages (the ISO-2022 ones, symbol) take no flags at all and
    // cannot tell invalid bytes.
    DWORD flags = MB_ERR_INVALID_CHARS;
    int count = MultiByteToWideChar(codepage, flags, in, length, nullptr, 0);
    if (count == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        count = MultiByteToWideChar(codepage, flags, in, length, nullptr, 0);
    }
    if (count <= 0) return GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? kErrorInvalidText : kErrorNoMemory;
    *result = SysAllocStringLen(nullptr, static_cast<UINT>(count));
    if (!*result) return kErrorNoMemory;
    MultiByteToWideChar(codepage, flags, in, length, *result, count);
    return 0;
}

// A Byte array with lower bound 0 holding a copy of n bytes.
int32_t bytearray(const void* bytes, size_t n, VARIANT* result) {
    if (n > kMostArrayBytes) return kErrorTooLarge;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
    if (!sa) return kErrorNoMemory;
    void* p;
    if (FAILED(SafeArrayAccessData(sa, &p))) {
        SafeArrayDestroy(sa);
        return kErrorNoMemory;
    }
    if (n) std::memcpy(p, bytes, n);
    SafeArrayUnaccessData(sa);
    V_VT(result) = VT_ARRAY | VT_UI1;
    V_ARRAY(result) = sa;
    return 0;
}

DataRequest newrequest(const DataBytes& in, int32_t format) {
    DataRequest r{};
    r.size = sizeof r;
    r.format = format;
    r.input = in.data;
    r.inputlength = in.length;
    r.maxsize = SIZE_MAX;
    return r;
}

// Gives the engine's output back when it goes out of scope.
struct EngineOutput {
    ZipClass& zip;
    DataRequest& request;
    ~EngineOutput() {
        if (request.output) zip.CallWindowLONG(cmd::freedata, reinterpret_cast<intptr_t>(request.output), 0, 0);
    }
};

} // namespace

// Sends a data word with the request; 0 or the error number. An engine that
// cannot be prepared is 5001, thrown as HostError; one that cannot be loaded
// has shown its message box and is an unexpected error.
int32_t KelpGzip::datacall(const CommandWord& word, DataRequest& request) {
    zip().Init(VB_FALSE);
    if (!zip().IsLoaded()) return kErrorUnexpected;
    return zip().CallWindowLONG(word, reinterpret_cast<intptr_t>(&request), 0, 0);
}

// Raises number as an automation error, kept for GetLastError.
HRESULT KelpGzip::datafailed(int32_t number) {
    const wchar_t* message = errormessage(number);
    LastErrorNumber = number;
    return automationerror(ControlFailure{number, message});
}

// Sends word with the request and makes the result of the engine's output
// with convert (0 or an error number); raises what fails.
HRESULT KelpGzip::dataresult(const CommandWord& word, DataRequest& request,
                             const std::function<int32_t(const void*, size_t)>& convert) {
    int32_t failure;
    try {
        failure = datacall(word, request);
    } catch (const HostError& e) {
        return automationerror(e);
    }
    EngineOutput keep{zip(), request};
    if (!failure) failure = convert(request.output, request.outputlength);
    if (failure) return datafailed(failure);
    LastErrorNumber = 0;
    return S_OK;
}

STDMETHODIMP KelpGzip::CompressData(VARIANT Data, VARIANT Level, VARIANT Format, VARIANT* result) {
    if (!result) return E_POINTER;
    VariantInit(result);
    DataBytes in;
    int32_t format = DATA_GZIP;
    LONG level = 6;
    int32_t failure = in.take(Data);
    if (!failure) failure = optionalnumber(Level, 6, &level, kErrorInvalidArgument);
    if (!failure && (level < 0 || level > 9)) failure = kErrorBadLevel;
    if (!failure) failure = formatargument(Format, &format);
    if (failure) return datafailed(failure);
    DataRequest r = newrequest(in, format);
    r.level = level;
    r.threads = Threads;
    return dataresult(cmd::compressdata, r, [result](const void* p, size_t n) { return bytearray(p, n, result); });
}

STDMETHODIMP KelpGzip::UncompressData(VARIANT Data, VARIANT Format, VARIANT MaxSize, VARIANT* result) {
    if (!result) return E_POINTER;
    VariantInit(result);
    DataBytes in;
    int32_t format = DATA_GZIP;
    size_t maxsize;
    int32_t failure = in.take(Data);
    if (!failure) failure = formatargument(Format, &format);
    if (!failure) failure = maxsizeargument(MaxSize, kMostArrayBytes, datalimit(kMostArrayBytes), &maxsize);
    if (failure) return datafailed(failure);
    DataRequest r = newrequest(in, format);
    r.maxsize = maxsize;
    return dataresult(cmd::uncompressdata, r, [result](const void* p, size_t n) { return bytearray(p, n, result); });
}

STDMETHODIMP KelpGzip::UncompressText(VARIANT Data, VARIANT Format, VARIANT Charset, BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    DataBytes in;
    int32_t format = DATA_GZIP;
    UINT codepage;
    int32_t failure = in.take(Data);
    if (!failure) failure = formatargument(Format, &format);
    if (!failure) failure = charsetargument(Charset, &codepage);
    if (failure) return datafailed(failure);
    DataRequest r = newrequest(in, format);
    r.maxsize = datalimit(kMostTextBytes);
    return dataresult(cmd::uncompressdata, r, [result, codepage](const void* p, size_t n) {
        return decode(static_cast<const unsigned char*>(p), n, codepage, result);
    });
}

// The limit of decompressed bytes where a call names none: MaxDataSize, or
// most (what the result can hold) when MaxDataSize is 0 or more than that.
size_t KelpGzip::datalimit(size_t most) const {
    return MaxDataSize > 0 && MaxDataSize < static_cast<double>(most) ? static_cast<size_t>(MaxDataSize) : most;
}

STDMETHODIMP KelpGzip::get_MaxDataSize(DOUBLE* value) {
    if (!value) return E_POINTER;
    *value = MaxDataSize;
    return S_OK;
}

// A whole number of bytes from 0; anything else (a fraction, a negative
// number, an infinity, not a number) is the automation error 380 and keeps
// the limit.
STDMETHODIMP KelpGzip::put_MaxDataSize(DOUBLE value) {
    if (!std::isfinite(value) || value < 0 || value != std::floor(value))
        return invalidpropertyvalue();
    MaxDataSize = value;
    return S_OK;
}

} // namespace kelp
