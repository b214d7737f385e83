// The control's automation surface in C++: identifiers and the virtual tables
// of the dual interfaces, in the order the type library lists them. A
// published interface never changes: each default interface extends the one
// before it with the members added since (_KelpGzip2 in library version 1.1,
// _KelpGzip3 in 1.2, _KelpGzip4 in 1.3, _KelpGzip5 in 1.4).
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace kelp {

// {e298b7db-1970-4cff-ad11-d6076d90d01b}
constexpr GUID LIBID_KelpGZip150a = {0xe298b7db, 0x1970, 0x4cff, {0xad, 0x11, 0xd6, 0x07, 0x6d, 0x90, 0xd0, 0x1b}};
// {ac57bb7f-7f76-4193-ae71-df7be851f155}
constexpr GUID IID__KelpGzip = {0xac57bb7f, 0x7f76, 0x4193, {0xae, 0x71, 0xdf, 0x7b, 0xe8, 0x51, 0xf1, 0x55}};
// {43678514-f540-4595-be7c-5e4145ba3107}
constexpr GUID IID__KelpGzip2 = {0x43678514, 0xf540, 0x4595, {0xbe, 0x7c, 0x5e, 0x41, 0x45, 0xba, 0x31, 0x07}};
// {1112d41c-fc8f-4cd7-9ae1-d9a2e3f06094}
constexpr GUID IID__KelpGzip3 = {0x1112d41c, 0xfc8f, 0x4cd7, {0x9a, 0xe1, 0xd9, 0xa2, 0xe3, 0xf0, 0x60, 0x94}};
// {c3f59edd-e141-4ba7-b0f5-d87649b4313a}
constexpr GUID IID__KelpGzip4 = {0xc3f59edd, 0xe141, 0x4ba7, {0xb0, 0xf5, 0xd8, 0x76, 0x49, 0xb4, 0x31, 0x3a}};
// {7f80b2ba-1e13-4426-af55-d6cbf8c2ffe5}
constexpr GUID IID__KelpGzip5 = {0x7f80b2ba, 0x1e13, 0x4426, {0xaf, 0x55, 0xd6, 0xcb, 0xf8, 0xc2, 0xff, 0xe5}};
// {3017f7be-9e78-4f6c-b9b1-2fcde2bf38e4}
constexpr GUID DIID___KelpGzip = {0x3017f7be, 0x9e78, 0x4f6c, {0xb9, 0xb1, 0x2f, 0xcd, 0xe2, 0xbf, 0x38, 0xe4}};
// {a7863792-94f7-45f1-bf64-43809f0efc3e}
constexpr GUID CLSID_KelpGzip = {0xa7863792, 0x94f7, 0x45f1, {0xbf, 0x64, 0x43, 0x80, 0x9f, 0x0e, 0xfc, 0x3e}};

constexpr wchar_t kLibraryName[] = L"KelpGZip150a";
constexpr wchar_t kProgId[] = L"KelpGZip150a.KelpGzip";
constexpr WORD kLibMajor = 1, kLibMinor = 4;

// Dispatch member ids of the default interface and of the events.
enum : DISPID {
    DISPID_Compress = 1, DISPID_Uncompress, DISPID_PauseExecution, DISPID_ResumeExecution,
    DISPID_CancelExecution, DISPID_About, DISPID_ControlName, DISPID_GetCPUSpeed, DISPID_GetCPUVendor,
    DISPID_GetCPUBrandString, DISPID_WaitExecution, DISPID_GetLastError, DISPID_ZlibVersion,
    DISPID_Threads, DISPID_Busy, DISPID_Percent, DISPID_Cancelled,
    DISPID_CompressData, DISPID_UncompressData, DISPID_UncompressText,
    DISPID_StoreName, DISPID_ReadGzipHeader, DISPID_GzipName, DISPID_GzipTime, DISPID_GzipOS, DISPID_GzipComment,
    DISPID_GzipCRC, DISPID_GzipSize, DISPID_GzipLength,
    DISPID_MaxDataSize,
    DISPID_CompressStream, DISPID_UncompressStream, DISPID_BytesDone, DISPID_EngineModule,
};
enum : DISPID { DISPID_Finished = 1, DISPID_Progress = 2, DISPID_ErrorCode = 3 };

struct _KelpGzip : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Compress(BSTR Inputfile, BSTR OutPutFile, LONG CompressionLevel,
                                               VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Uncompress(BSTR Inputfile, BSTR OutPutFile, VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE PauseExecution(VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResumeExecution(VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelExecution(VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE About(VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ControlName(BSTR* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCPUSpeed(BSTR* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCPUVendor(BSTR* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCPUBrandString(BSTR* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_WaitExecution(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLastError(LONG* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ZlibVersion(BSTR* result) = 0;
};

struct _KelpGzip2 : public _KelpGzip {
    // Compression threads: 0 one per processor, 1 one stream, up to 64.
    virtual HRESULT STDMETHODCALLTYPE get_Threads(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Threads(LONG value) = 0;
};

struct _KelpGzip3 : public _KelpGzip2 {
    // Following a job without events.
    virtual HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Percent(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancelled(VARIANT_BOOL* value) = 0;
    // Data in memory. Level, Format, MaxSize and Charset are optional: a
    // VARIANT of VT_ERROR with DISP_E_PARAMNOTFOUND leaves one out.
    virtual HRESULT STDMETHODCALLTYPE CompressData(VARIANT Data, VARIANT Level, VARIANT Format, VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE UncompressData(VARIANT Data, VARIANT Format, VARIANT MaxSize,
                                                     VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE UncompressText(VARIANT Data, VARIANT Format, VARIANT Charset,
                                                     BSTR* result) = 0;
    // Names and times in gzip headers.
    virtual HRESULT STDMETHODCALLTYPE get_StoreName(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StoreName(VARIANT_BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadGzipHeader(BSTR FileName, VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_GzipName(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_GzipTime(DOUBLE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_GzipOS(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_GzipComment(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_GzipCRC(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_GzipSize(DOUBLE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_GzipLength(DOUBLE* value) = 0;
};

struct _KelpGzip4 : public _KelpGzip3 {
    // The data methods' limit on decompressed bytes: 0 what the result can
    // hold, else a whole number of bytes.
    virtual HRESULT STDMETHODCALLTYPE get_MaxDataSize(DOUBLE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MaxDataSize(DOUBLE value) = 0;
};

struct _KelpGzip5 : public _KelpGzip4 {
    // Jobs whose Source and Destination are each an IStream, an
    // ADODB.Stream or a path.
    virtual HRESULT STDMETHODCALLTYPE CompressStream(VARIANT Source, VARIANT Destination, VARIANT Level,
                                                     VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE UncompressStream(VARIANT Source, VARIANT Destination, VARIANT* result) = 0;
    // Bytes of the source the current or last job has taken.
    virtual HRESULT STDMETHODCALLTYPE get_BytesDone(DOUBLE* value) = 0;
    // The loaded engine's module handle as a number; 0 before one is loaded.
    virtual HRESULT STDMETHODCALLTYPE get_EngineModule(VARIANT* value) = 0;
};

} // namespace kelp
