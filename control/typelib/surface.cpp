// The table behind the type library, the IDL and the SDK header. Help
// strings say what a member does for the developer who calls it: they are
// what an object browser and an IDE's tooltips show, and each begins the
// reference's row of its member. Adding a member: docs/adding-a-member.md.
#include "surface.h"

#include <cwchar>

#include "kelpgzip_iface.h"
#include "kelpgzip_version.h"

namespace kelp::surface {

namespace {

const USHORT P_IN = PARAMFLAG_FIN, P_INOUT = PARAMFLAG_FIN | PARAMFLAG_FOUT,
             P_RETVAL = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, P_OPTIONAL = PARAMFLAG_FIN | PARAMFLAG_FOPT;

const Param RetVariant{L"result", VT_VARIANT, true, P_RETVAL};
const Param RetString{L"result", VT_BSTR, true, P_RETVAL};
// A read-only property's value.
Param value(VARTYPE type) { return {L"value", type, true, P_RETVAL}; }
// What the data methods take: Data, and optional Variants that a caller may
// leave out.
const Param DataParam{L"Data", VT_VARIANT, false, P_IN};
Param optional(const wchar_t* name) { return {name, VT_VARIANT, false, P_OPTIONAL}; }

// A property's get and put are one member to a reader: one text for both.
const wchar_t StoreNameDoc[] = L"When True, compression stores the input's file name (when ISO 8859-1 can spell it) and "
                                L"modification time in the gzip header, as gzip does; False at first";

const wchar_t ThreadsDoc[] = L"Compression and decompression threads: 0 one per processor (the default), 1 a single "
                             L"stream, 2 to 64 that many; any other value raises error 380";

const wchar_t MaxDataSizeDoc[] = L"The most bytes UncompressData (when its MaxSize is left out) and UncompressText may "
                                 L"decompress, error 19 beyond: 0 (the default) what a Byte array or a String holds, "
                                 L"else a whole number; a negative or fractional value raises error 380";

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
                    L"Checks the paths and the level, then compresses Inputfile into the gzip file OutPutFile (an existing one "
                    L"is replaced only by a job that ends well) at CompressionLevel 0 (stored) to 9 (smallest) in the background; returns at once, or after "
                    L"Finished when WaitExecution is True"},
                   {DISPID_Uncompress, L"Uncompress", INVOKE_FUNC,
                    {{L"Inputfile", VT_BSTR, false, P_IN}, {L"OutPutFile", VT_BSTR, false, P_IN}, RetVariant},
                    L"Checks the paths, then decompresses the gzip file Inputfile into OutPutFile (an existing one is replaced "
                    L"only by a job that ends well) in the background; returns at once, or after Finished when WaitExecution is True"},
                   {DISPID_PauseExecution, L"PauseExecution", INVOKE_FUNC, {RetVariant},
                    L"Slows this control's running job to a near halt (it is not stopped) until ResumeExecution; reports nothing"},
                   {DISPID_ResumeExecution, L"ResumeExecution", INVOKE_FUNC, {RetVariant},
                    L"Lets a job slowed by PauseExecution run at full speed again; reports nothing"},
                   {DISPID_CancelExecution, L"CancelExecution", INVOKE_FUNC, {RetVariant},
                    L"Stops this control's running job before its next block of 4,096 bytes; the job then ends as a successful "
                    L"one does, with ErrorCode 0, Progress 100 and Finished"},
                   {DISPID_About, L"About", INVOKE_FUNC, {RetVariant}, L"Shows the modal About dialog and returns when it is closed; raises error 1400 where no window can be "
                    L"created, 400 while this thread's dialog is already showing"},
                   {DISPID_ControlName, L"ControlName", INVOKE_FUNC, {RetString}, L"Returns the control's title, Kelp GZip Compressor OCX and its version; loads nothing"},
                   {DISPID_GetCPUSpeed, L"GetCPUSpeed", INVOKE_FUNC, {RetString},
                    L"Returns the processor's clock rate in MHz, measured for about a second on the first call in a process"},
                   {DISPID_GetCPUVendor, L"GetCPUVendor", INVOKE_FUNC, {RetString},
                    L"Returns the processor's 12-character vendor identification, such as GenuineIntel, or Unavailable"},
                   {DISPID_GetCPUBrandString, L"GetCPUBrandString", INVOKE_FUNC, {RetString},
                    L"Returns the processor's brand string of up to 48 characters, leading blanks kept, or Unavailable"},
                   {DISPID_WaitExecution, L"WaitExecution", INVOKE_PROPERTYPUT,
                    {{L"value", VT_BOOL, true, P_INOUT}},
                    L"When True, Compress and Uncompress return only after the job's Finished, dispatching messages meanwhile; "
                    L"write-only, False at first"},
                   {DISPID_GetLastError, L"GetLastError", INVOKE_FUNC, {{L"result", VT_I4, true, P_RETVAL}},
                    L"Returns the number the last ErrorCode event reported: 0 on a fresh control and after a success or a "
                    L"cancel; a start does not reset it"},
                   {DISPID_ZlibVersion, L"ZlibVersion", INVOKE_FUNC, {RetString},
                    L"Returns the version of the zlib inside the engine"},
               },
               {}};

    // The default interface since library version 1.1: _KelpGzip's members
    // and those added since. A published interface never changes.
    Type iface2{TKIND_INTERFACE, L"_KelpGzip2", IID__KelpGzip2, DualFlags,
                L"The KelpGzip interface with the members added in version 1.1: compression and decompression threads",
                L"KelpGzip",
                {{DISPID_Threads, L"Threads", INVOKE_PROPERTYGET, {{L"value", VT_I4, true, P_RETVAL}}, ThreadsDoc},
                 {DISPID_Threads, L"Threads", INVOKE_PROPERTYPUT, {{L"value", VT_I4, false, P_IN}}, ThreadsDoc}},
                {{L"_KelpGzip", 0}}};

    // The default interface since library version 1.2.
    Type iface3{TKIND_INTERFACE, L"_KelpGzip3", IID__KelpGzip3, DualFlags,
                L"The KelpGzip interface with the members added in version 1.2: following a job without events, "
                L"data in memory, names and times in gzip headers",
                L"KelpGzip",
                {{DISPID_Busy, L"Busy", INVOKE_PROPERTYGET, {{L"value", VT_BOOL, true, P_RETVAL}},
                  L"True while a job this control started has not been reported; a read that finds the job "
                  L"ended reports it (ErrorCode, Progress 100, Finished) before it answers False"},
                 {DISPID_Percent, L"Percent", INVOKE_PROPERTYGET, {{L"value", VT_I4, true, P_RETVAL}},
                  L"Percentage of this control's current or last job, as Progress reports it: at most 98 "
                  L"while it runs, 100 once it has been reported"},
                 {DISPID_Cancelled, L"Cancelled", INVOKE_PROPERTYGET, {{L"value", VT_BOOL, true, P_RETVAL}},
                  L"True when the last job reported ended because it was cancelled; False again when the "
                  L"next job starts"},
                 {DISPID_CompressData, L"CompressData", INVOKE_FUNC,
                  {DataParam, optional(L"Level"), optional(L"Format"), RetVariant},
                  L"Returns Data (a Byte array, or a String as UTF-8) compressed, as a Byte array: Level 0 to 9 "
                  L"(default 6); Format 0 gzip (default), 1 zlib, 2 raw deflate; gzip uses Threads"},
                 {DISPID_UncompressData, L"UncompressData", INVOKE_FUNC,
                  {DataParam, optional(L"Format"), optional(L"MaxSize"), RetVariant},
                  L"Returns the Byte array that the compressed Data holds: Format 0 gzip (default), 1 zlib, "
                  L"2 raw deflate; fails when the result would exceed MaxSize bytes"},
                 {DISPID_UncompressText, L"UncompressText", INVOKE_FUNC,
                  {DataParam, optional(L"Format"), optional(L"Charset"), RetString},
                  L"Returns the text that the compressed Data holds, decoded from Charset: utf-8 (default), "
                  L"utf-16, windows-1252 or a code page number"},
                 {DISPID_StoreName, L"StoreName", INVOKE_PROPERTYGET, {value(VT_BOOL)}, StoreNameDoc},
                 {DISPID_StoreName, L"StoreName", INVOKE_PROPERTYPUT, {{L"value", VT_BOOL, false, P_IN}}, StoreNameDoc},
                 {DISPID_ReadGzipHeader, L"ReadGzipHeader", INVOKE_FUNC,
                  {{L"FileName", VT_BSTR, false, P_IN}, RetVariant},
                  L"Reads the header of the gzip file FileName's first member and the trailer at its end into "
                  L"GzipName, GzipTime, GzipOS, GzipComment, GzipCRC, GzipSize and GzipLength; decompresses nothing"},
                 {DISPID_GzipName, L"GzipName", INVOKE_PROPERTYGET, {value(VT_BSTR)},
                  L"The file name the header read by ReadGzipHeader stores (ISO 8859-1), or an empty String"},
                 {DISPID_GzipTime, L"GzipTime", INVOKE_PROPERTYGET, {value(VT_R8)},
                  L"The modification time the header read by ReadGzipHeader stores, in seconds since "
                  L"1970-01-01 UTC; 0 when it stores none"},
                 {DISPID_GzipOS, L"GzipOS", INVOKE_PROPERTYGET, {value(VT_I4)},
                  L"The operating system byte of the header read by ReadGzipHeader: 0 to 255"},
                 {DISPID_GzipComment, L"GzipComment", INVOKE_PROPERTYGET, {value(VT_BSTR)},
                  L"The comment the header read by ReadGzipHeader stores (ISO 8859-1), or an empty String"},
                 {DISPID_GzipCRC, L"GzipCRC", INVOKE_PROPERTYGET, {value(VT_I4)},
                  L"The CRC-32 in the trailer at the end of the file read by ReadGzipHeader (its 32 bits as a Long)"},
                 {DISPID_GzipSize, L"GzipSize", INVOKE_PROPERTYGET, {value(VT_R8)},
                  L"The size in the trailer at the end of the file read by ReadGzipHeader: the last member's "
                  L"uncompressed bytes modulo 4 GiB"},
                 {DISPID_GzipLength, L"GzipLength", INVOKE_PROPERTYGET, {value(VT_R8)},
                  L"The first member's exact uncompressed bytes where its header carries this control's index, "
                  L"else -1"}},
                {{L"_KelpGzip2", 0}}};

    // The default interface since library version 1.3.
    Type iface4{TKIND_INTERFACE, L"_KelpGzip4", IID__KelpGzip4, DualFlags,
                L"The KelpGzip interface with the members added in version 1.3: a default limit for the data "
                L"methods",
                L"KelpGzip",
                {{DISPID_MaxDataSize, L"MaxDataSize", INVOKE_PROPERTYGET, {value(VT_R8)}, MaxDataSizeDoc},
                 {DISPID_MaxDataSize, L"MaxDataSize", INVOKE_PROPERTYPUT, {{L"value", VT_R8, false, P_IN}},
                  MaxDataSizeDoc}},
                {{L"_KelpGzip3", 0}}};

    // The default interface since library version 1.4.
    Type iface5{TKIND_INTERFACE, L"_KelpGzip5", IID__KelpGzip5, DualFlags,
                L"The KelpGzip interface with the members added in version 1.4: jobs on streams",
                L"KelpGzip",
                {{DISPID_CompressStream, L"CompressStream", INVOKE_FUNC,
                  {{L"Source", VT_VARIANT, false, P_IN}, {L"Destination", VT_VARIANT, false, P_IN},
                   optional(L"Level"), RetVariant},
                  L"Compresses Source into Destination at Level 0 to 9 (6 when left out) in the background, as "
                  L"Compress does; each of them an IStream, an ADODB.Stream or a path, a stream read or written "
                  L"from where it stands, in order"},
                 {DISPID_UncompressStream, L"UncompressStream", INVOKE_FUNC,
                  {{L"Source", VT_VARIANT, false, P_IN}, {L"Destination", VT_VARIANT, false, P_IN}, RetVariant},
                  L"Decompresses the gzip data of Source into Destination in the background, as Uncompress does; "
                  L"each of them an IStream, an ADODB.Stream or a path, a stream read or written from where it "
                  L"stands, in order"},
                 {DISPID_BytesDone, L"BytesDone", INVOKE_PROPERTYGET, {value(VT_R8)},
                  L"The bytes of its source the running or last job has taken so far, for a host that polls; "
                  L"0 before the first job"},
                 {DISPID_EngineModule, L"EngineModule", INVOKE_PROPERTYGET, {value(VT_VARIANT)},
                  L"The engine module this control has loaded, as a whole number (its module handle), 0 before "
                  L"it has loaded one; loads nothing. For tools that measure the engine in the same process"}},
                {{L"_KelpGzip4", 0}}};

    Type coclass{TKIND_COCLASS, L"KelpGzip", CLSID_KelpGzip, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
                 L"KelpGzip control: gzip compression and decompression of files in the background",
                 nullptr,
                 {},
                 {{L"_KelpGzip5", IMPLTYPEFLAG_FDEFAULT}, {L"__KelpGzip", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}};

    Type events{TKIND_DISPATCH, L"__KelpGzip", DIID___KelpGzip,
                TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE,
                L"Events of the KelpGzip control: progress, errors and the end of each job",
                L"KelpGzipEvents",
                {
                    {DISPID_Finished, L"Finished", INVOKE_FUNC, {},
                     L"Raised last at the end of every job, and right after a refused start, except a refusal with 13 "
                     L"(a job is running)"},
                    {DISPID_Progress, L"Progress", INVOKE_FUNC, {{L"ProgressValue", VT_I4, false, P_IN}},
                     L"Raised with the percentage done: 0 when a job starts, changes of at most 98 while it runs, 100 when it "
                     L"has ended"},
                    {DISPID_ErrorCode, L"ErrorCode", INVOKE_FUNC,
                     {{L"ErrorNumber", VT_I4, true, P_INOUT}, {L"ErrorDescription", VT_BSTR, true, P_INOUT}},
                     L"Raised with the outcome's number and description at the end of every job (0, No error, also after a "
                     L"cancel) and for every refused start"},
                },
                {}};

    return Library{kLibraryName, LIBID_KelpGZip150a, 0x409, kLibMajor, kLibMinor,
                   L"KelpGzip " KELPGZIP_VERSION L" gzip compression control", kProgId, 1, 0,
                   {iface, iface2, iface3, iface4, iface5, coclass, events}};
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
