// gzip and gunzip a buffer in memory through the KelpGzip control's SDK
// header alone: CompressData and UncompressData, with MaxDataSize as the
// limit of what data may expand to, early-bound through _KelpGzip4.
//
//   gzipdata [TEXT]
//
// Prints the sizes and the text read back; exits with the control's error
// number on failure.
#include <initguid.h>  // defines the header's GUIDs in this one file
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kelpgzip.h"

namespace {

// A Byte array holding a copy of n bytes.
VARIANT bytes(const void* data, ULONG n) {
    VARIANT v;
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = SafeArrayCreateVector(VT_UI1, 0, n);
    void* p;
    SafeArrayAccessData(V_ARRAY(&v), &p);
    std::memcpy(p, data, n);
    SafeArrayUnaccessData(V_ARRAY(&v));
    return v;
}

ULONG length(const VARIANT& v) { return V_ARRAY(&v)->rgsabound[0].cElements; }

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::string text = "Hello, gzip in memory. Hello, gzip in memory. Hello, gzip in memory.";
    if (argc > 1) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
        text.assign(n - 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, &text[0], n, nullptr, nullptr);
    }
    CoInitialize(nullptr);
    _KelpGzip4* gz = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(KelpGzip), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&gz));
    if (FAILED(hr)) {
        std::fprintf(stderr, "gzipdata: the control is not registered (0x%08lx)\n", static_cast<unsigned long>(hr));
        return 255;
    }
    // An optional argument left out, as a Variant of VT_ERROR.
    VARIANT missing, level, packed, unpacked;
    V_VT(&missing) = VT_ERROR;
    V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    V_VT(&level) = VT_I4;
    V_I4(&level) = 9;
    VariantInit(&packed);
    VariantInit(&unpacked);
    VARIANT in = bytes(text.data(), static_cast<ULONG>(text.size()));
    // No call that names no MaxSize expands data past 10 MB.
    gz->put_MaxDataSize(10e6);
    hr = gz->CompressData(in, level, missing, &packed);
    if (SUCCEEDED(hr)) hr = gz->UncompressData(packed, missing, missing, &unpacked);
    int status = 0;
    if (FAILED(hr)) {
        LONG error = 0;
        gz->GetLastError(&error);
        std::fprintf(stderr, "gzipdata: failed with error %ld\n", static_cast<long>(error));
        status = static_cast<int>(error);
    } else {
        void* p;
        SafeArrayAccessData(V_ARRAY(&unpacked), &p);
        std::printf("%lu bytes, %lu as gzip, back: %.*s\n", static_cast<unsigned long>(text.size()),
                    static_cast<unsigned long>(length(packed)), static_cast<int>(length(unpacked)),
                    static_cast<const char*>(p));
        SafeArrayUnaccessData(V_ARRAY(&unpacked));
    }
    VariantClear(&in);
    VariantClear(&packed);
    VariantClear(&unpacked);
    gz->Release();
    CoUninitialize();
    return status;
}
