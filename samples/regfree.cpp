// The KelpGzip control used with nothing registered: this program's own
// manifest (regfree.rc) names the assembly KelpGzip.Control, so Windows
// finds the control in the program's folder, through
// KelpGzip.Control.manifest beside kelpgzips150.ocx, whether or not any
// control is registered, and whatever a registered one's version.
//
//   regfree INPUT OUTPUT
//
// Creates the control by its ProgID and again by its CLSID, compresses
// INPUT into the gzip file OUTPUT with the second one and prints which file
// the control was loaded from; exits with the control's error number.
#include <initguid.h>  // defines the header's GUIDs in this one file
#include <windows.h>

#include <cstdio>

#include "kelpgzip.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: regfree INPUT OUTPUT\n");
        return 2;
    }
    CoInitialize(nullptr);
    // By the ProgID, as a script's CreateObject does...
    CLSID clsid;
    _KelpGzip3* byname = nullptr;
    HRESULT hr = CLSIDFromProgID(KELPGZIP_PROGID, &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&byname));
    if (FAILED(hr)) {
        std::fprintf(stderr, "regfree: no control by the ProgID (0x%08lx): is KelpGzip.Control.manifest beside "
                             "kelpgzips150.ocx in this program's folder?\n", static_cast<unsigned long>(hr));
        return 255;
    }
    byname->Release();
    // ... and by the CLSID, as an early-bound client does.
    _KelpGzip3* gz = nullptr;
    hr = CoCreateInstance(__uuidof(KelpGzip), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&gz));
    if (FAILED(hr)) {
        std::fprintf(stderr, "regfree: no control by the CLSID (0x%08lx)\n", static_cast<unsigned long>(hr));
        return 255;
    }
    wchar_t from[MAX_PATH] = L"?";
    GetModuleFileNameW(GetModuleHandleW(L"kelpgzips150.ocx"), from, MAX_PATH);
    std::printf("control: %ls\n", from);

    VARIANT_BOOL wait = VARIANT_TRUE;
    gz->put_WaitExecution(&wait);
    BSTR in = SysAllocString(argv[1]), out = SysAllocString(argv[2]);
    VARIANT result;
    VariantInit(&result);
    LONG error = 255;
    if (SUCCEEDED(gz->Compress(in, out, 9, &result))) gz->GetLastError(&error);
    std::printf("compressed: error %ld\n", static_cast<long>(error));
    SysFreeString(in);
    SysFreeString(out);
    gz->Release();
    CoUninitialize();
    return static_cast<int>(error);
}
