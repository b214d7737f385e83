// The table behind the type library, the IDL and the SDK header. Help
// strings say what a member does for the developer who calls it: they are
// what an object browser and an IDE's tooltips show.
#include "surface.h"

#include <cwchar>

#include "kelpgzip_iface.h"

namespace kelp::surface {

namespace {

const USHORT P_IN = PARAMFLAG_FIN, P_INOUT = PARAMFLAG_FIN | PARAMFLAG_FOUT,
             P_RETVAL = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

const Param RetVariant{L"result", VT_VARIANT, true, P_RETVAL};
const Param RetString{L"result", VT_BSTR, true, P_RETVAL};

const WORD DualFlags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                       TYPEFLAG_FDISPATCHABLE;

Library build() {
    Type iface{TKIND_INTERFACE, L"_KelpGzip", IID__KelpGzip, DualFlags,
               L"Compresses a file into a gzip file and back in the background, with pause, resume and cancel",
               L"KelpGzip",
               {
                   {DISPID_Compress, L"Compress", INVOKE_FUNC,
                    {{L"Inputfile", VT_BSTR, false, P_IN}, {L"OutPutFile", VT_BSTR, false, P_IN},
                     {L"CompressionLevel", VT_I4, false, P_IN}, RetVariant},
                    L"Starts compressing Inputfile into the gzip file OutPutFile at CompressionLevel 0 (stored) to 9 (smallest)"},
                   {DISPID_Uncompress, L"Uncompress", INVOKE_FUNC,
                    {{L"Inputfile", VT_BSTR, false, P_IN}, {L"OutPutFile", VT_BSTR, false, P_IN}, RetVariant},
                    L"Starts decompressing the gzip file Inputfile into OutPutFile"},
                   {DISPID_PauseExecution, L"PauseExecution", INVOKE_FUNC, {RetVariant},
                    L"Pauses the running job until ResumeExecution"},
                   {DISPID_ResumeExecution, L"ResumeExecution", INVOKE_FUNC, {RetVariant},
                    L"Resumes a paused job"},
                   {DISPID_CancelExecution, L"CancelExecution", INVOKE_FUNC, {RetVariant},
                    L"Cancels the running job; it still ends with ErrorCode, Progress 100 and Finished"},
                   {DISPID_About, L"About", INVOKE_FUNC, {RetVariant}, L"Shows the About dialog"},
                   {DISPID_ControlName, L"ControlName", INVOKE_FUNC, {RetString}, L"Returns the control's title"},
                   {DISPID_GetCPUSpeed, L"GetCPUSpeed", INVOKE_FUNC, {RetString},
                    L"Returns the processor's measured clock rate in MHz"},
                   {DISPID_GetCPUVendor, L"GetCPUVendor", INVOKE_FUNC, {RetString},
                    L"Returns the processor's vendor identification, such as GenuineIntel"},
                   {DISPID_GetCPUBrandString, L"GetCPUBrandString", INVOKE_FUNC, {RetString},
                    L"Returns the processor's brand string"},
                   {DISPID_WaitExecution, L"WaitExecution", INVOKE_PROPERTYPUT,
                    {{L"value", VT_BOOL, true, P_INOUT}},
                    L"When True, Compress and Uncompress return only after the job has ended"},
                   {DISPID_GetLastError, L"GetLastError", INVOKE_FUNC, {{L"result", VT_I4, true, P_RETVAL}},
                    L"Returns the number last reported through ErrorCode, 0 when the last job succeeded"},
                   {DISPID_ZlibVersion, L"ZlibVersion", INVOKE_FUNC, {RetString},
                    L"Returns the version of the compression library"},
               },
               {}};

    // The default interface since library version 1.1: _KelpGzip's members
    // and those added since. A published interface never changes.
    Type iface2{TKIND_INTERFACE, L"_KelpGzip2", IID__KelpGzip2, DualFlags,
                L"The KelpGzip interface with the members added in version 1.1: compression threads",
                L"KelpGzip",
                {{DISPID_Threads, L"Threads", INVOKE_PROPERTYGET, {{L"value", VT_I4, true, P_RETVAL}},
                  L"Compression threads: 0 one per processor, 1 a single stream, up to 64"},
                 {DISPID_Threads, L"Threads", INVOKE_PROPERTYPUT, {{L"value", VT_I4, false, P_IN}},
                  L"Compression threads: 0 one per processor, 1 a single stream, up to 64"}},
                {{L"_KelpGzip", 0}}};

    Type coclass{TKIND_COCLASS, L"KelpGzip", CLSID_KelpGzip, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
                 L"KelpGzip control: gzip compression and decompression of files in the background",
                 nullptr,
                 {},
                 {{L"_KelpGzip2", IMPLTYPEFLAG_FDEFAULT}, {L"__KelpGzip", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}};

    Type events{TKIND_DISPATCH, L"__KelpGzip", DIID___KelpGzip,
                TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE,
                L"Events of the KelpGzip control: progress, errors and the end of each job",
                L"KelpGzipEvents",
                {
                    {DISPID_Finished, L"Finished", INVOKE_FUNC, {},
                     L"Raised when a job has ended, and after a refused start unless a job was already running"},
                    {DISPID_Progress, L"Progress", INVOKE_FUNC, {{L"ProgressValue", VT_I4, false, P_IN}},
                     L"Raised with the percentage done: 0 at the start, 100 at the end"},
                    {DISPID_ErrorCode, L"ErrorCode", INVOKE_FUNC,
                     {{L"ErrorNumber", VT_I4, true, P_INOUT}, {L"ErrorDescription", VT_BSTR, true, P_INOUT}},
                     L"Raised with the outcome's number and description (0, No error, on success) at the end "
                     L"of every job and for a refused start"},
                },
                {}};

    return Library{kLibraryName, LIBID_KelpGZip150a, 0x409, kLibMajor, kLibMinor, kLibraryDoc, kProgId, 1, 0,
                   {iface, iface2, coclass, events}};
}

} // namespace

const Library& library() {
    static const Library lib = build();
    return lib;
}

const Type* find(const Library& lib, const wchar_t* name) {
    for (const Type& t : lib.types)
        if (std::wcscmp(t.name, name) == 0) return &t;
    return nullptr;
}

} // namespace kelp::surface
