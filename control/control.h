// KelpGzip, the control: one COM object with one reference count, its
// interfaces listed in QueryInterface, and one engine host.
//
// Everything runs on the thread that created the object (an apartment-threaded
// control). A job is followed by Timer1, a 100 ms window timer on a
// message-only window of its JobFollower, whose ticks poll the engine and
// raise the events; the engine's message at the job's end makes that window
// tick at once. What a container's embedding needs lives in its Embedding.
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "embedding.h"
#include "engine_protocol.h"
#include "jobfollow.h"
#include "kelpgzip_iface.h"
#include "raii.h"
#include "registration.h"
#include "streamside.h"
#include "zipclass.h"

namespace kelp {

class KelpGzip;

// The one connection point, for the event interface (connpoint.cpp). It
// lives inside the control and shares its reference count.
class EventPoint final : public IConnectionPoint {
public:
    explicit EventPoint(KelpGzip* owner) : owner_(owner) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

    // Calls member id on every connected sink, synchronously, in the order
    // they connected. args are in the order of the event's parameters.
    void fire(DISPID id, std::vector<VARIANTARG> args);
    void disconnectall() { sinks_.clear(); }

private:
    struct Sink {
        DWORD cookie;
        ComPtr<IDispatch> dispatch;
    };
    KelpGzip* owner_;
    std::vector<Sink> sinks_;
    DWORD nextcookie_ = 1;
};

// What ReadGzipHeader read of a gzip file.
struct GzipHeaderFacts {
    std::wstring name, comment;  // each byte as its ISO 8859-1 character
    double mtime = 0;            // seconds since 1970; 0: none
    LONG os = 0;
    uint32_t crc = 0;            // the trailer's
    double size = 0;             // the trailer's, modulo 2^32
    double length = -1;          // the first member's, from its index; -1: none
};

// A job's side: a path, or a stream (then path is unused); invalid for an
// argument that is neither.
struct JobSide {
    std::wstring path;
    ComPtr<IStream> stream;
    bool invalid = false;
};

// Deleted through Release only, never through one of its interfaces: final,
// so that no derived class could need a virtual destructor.
class KelpGzip final : public _KelpGzip5,
                 public IProvideClassInfo2,
                 public ISupportErrorInfo,
                 public IConnectionPointContainer,
                 public IOleObject,
                 public IOleInPlaceObject,
                 public IOleInPlaceActiveObject,
                 public IOleControl,
                 public IViewObject2,
                 public IPersistStreamInit,
                 public IPersistPropertyBag,
                 public IObjectSafety {
public:
    KelpGzip();
    ~KelpGzip();
    static HRESULT create(REFIID riid, void** out);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch, through the type library
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argerr) override;

    // _KelpGzip
    STDMETHODIMP Compress(BSTR Inputfile, BSTR OutPutFile, LONG CompressionLevel, VARIANT* result) override;
    STDMETHODIMP Uncompress(BSTR Inputfile, BSTR OutPutFile, VARIANT* result) override;
    STDMETHODIMP PauseExecution(VARIANT* result) override;
    STDMETHODIMP ResumeExecution(VARIANT* result) override;
    STDMETHODIMP CancelExecution(VARIANT* result) override;
    STDMETHODIMP About(VARIANT* result) override;
    STDMETHODIMP ControlName(BSTR* result) override;
    STDMETHODIMP GetCPUSpeed(BSTR* result) override;
    STDMETHODIMP GetCPUVendor(BSTR* result) override;
    STDMETHODIMP GetCPUBrandString(BSTR* result) override;
    STDMETHODIMP put_WaitExecution(VARIANT_BOOL* value) override;
    STDMETHODIMP GetLastError(LONG* result) override;
    STDMETHODIMP ZlibVersion(BSTR* result) override;

    // _KelpGzip2
    STDMETHODIMP get_Threads(LONG* value) override;
    STDMETHODIMP put_Threads(LONG value) override;

    // _KelpGzip3
    STDMETHODIMP get_Busy(VARIANT_BOOL* value) override;
    STDMETHODIMP get_Percent(LONG* value) override;
    STDMETHODIMP get_Cancelled(VARIANT_BOOL* value) override;
    STDMETHODIMP CompressData(VARIANT Data, VARIANT Level, VARIANT Format, VARIANT* result) override;
    STDMETHODIMP UncompressData(VARIANT Data, VARIANT Format, VARIANT MaxSize, VARIANT* result) override;
    STDMETHODIMP UncompressText(VARIANT Data, VARIANT Format, VARIANT Charset, BSTR* result) override;
    STDMETHODIMP get_StoreName(VARIANT_BOOL* value) override;
    STDMETHODIMP put_StoreName(VARIANT_BOOL value) override;
    STDMETHODIMP ReadGzipHeader(BSTR FileName, VARIANT* result) override;
    STDMETHODIMP get_GzipName(BSTR* value) override;
    STDMETHODIMP get_GzipTime(DOUBLE* value) override;
    STDMETHODIMP get_GzipOS(LONG* value) override;
    STDMETHODIMP get_GzipComment(BSTR* value) override;
    STDMETHODIMP get_GzipCRC(LONG* value) override;
    STDMETHODIMP get_GzipSize(DOUBLE* value) override;
    STDMETHODIMP get_GzipLength(DOUBLE* value) override;

    // _KelpGzip4
    STDMETHODIMP get_MaxDataSize(DOUBLE* value) override;
    STDMETHODIMP put_MaxDataSize(DOUBLE value) override;

    // _KelpGzip5
    STDMETHODIMP CompressStream(VARIANT Source, VARIANT Destination, VARIANT Level, VARIANT* result) override;
    STDMETHODIMP UncompressStream(VARIANT Source, VARIANT Destination, VARIANT* result) override;
    STDMETHODIMP get_BytesDone(DOUBLE* value) override;
    STDMETHODIMP get_EngineModule(VARIANT* value) override;

    // IProvideClassInfo2
    STDMETHODIMP GetClassInfo(ITypeInfo** out) override;
    STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;

    // ISupportErrorInfo
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** out) override;

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite* site) override;
    STDMETHODIMP GetClientSite(IOleClientSite** out) override;
    STDMETHODIMP SetHostNames(LPCOLESTR app, LPCOLESTR obj) override;
    STDMETHODIMP Close(DWORD save) override;
    STDMETHODIMP SetMoniker(DWORD which, IMoniker* mk) override;
    STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** out) override;
    STDMETHODIMP InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
    STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** out) override;
    STDMETHODIMP DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                        LPCRECT pos) override;
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** out) override;
    STDMETHODIMP Update() override;
    STDMETHODIMP IsUpToDate() override;
    STDMETHODIMP GetUserClassID(CLSID* clsid) override;
    STDMETHODIMP GetUserType(DWORD form, LPOLESTR* type) override;
    STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP Advise(IAdviseSink* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** out) override;
    STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;
    STDMETHODIMP SetColorScheme(LOGPALETTE* pal) override;

    // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
    STDMETHODIMP GetWindow(HWND* out) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
    STDMETHODIMP InPlaceDeactivate() override;
    STDMETHODIMP UIDeactivate() override;
    STDMETHODIMP SetObjectRects(LPCRECT pos, LPCRECT clip) override;
    STDMETHODIMP ReactivateAndUndo() override;
    STDMETHODIMP TranslateAccelerator(LPMSG msg) override;
    STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
    STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
    STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) override;
    STDMETHODIMP EnableModeless(BOOL enable) override;

    // IOleControl
    STDMETHODIMP GetControlInfo(CONTROLINFO* info) override;
    STDMETHODIMP OnMnemonic(MSG* msg) override;
    STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
    STDMETHODIMP FreezeEvents(BOOL freeze) override;

    // IViewObject2
    STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspectinfo, DVTARGETDEVICE* device, HDC target,
                      HDC hdc, LPCRECTL bounds, LPCRECTL wbounds, BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR),
                      ULONG_PTR contarg) override;
    STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspectinfo, DVTARGETDEVICE* device, HDC target,
                             LOGPALETTE** colors) override;
    STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspectinfo, DWORD* cookie) override;
    STDMETHODIMP Unfreeze(DWORD cookie) override;
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
    STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
    STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;

    // IPersist, IPersistStreamInit, IPersistPropertyBag: nothing is saved.
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(LPSTREAM stream) override;
    STDMETHODIMP Save(LPSTREAM stream, BOOL clear) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
    STDMETHODIMP InitNew() override;
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
    STDMETHODIMP Save(IPropertyBag* bag, BOOL clear, BOOL all) override;

    // IObjectSafety: this control writes files wherever it is told, so it is
    // never safe for untrusted scripts or data.
    STDMETHODIMP GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
    STDMETHODIMP SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;

    // The control its face window belongs to, or nullptr before the window
    // has been tied to it.
    static KelpGzip* impl_from_window(HWND hwnd);

private:
    friend class EventPoint;

    // The tick of Timer1, which the follower runs, also on the job's end
    // message; a read of Busy runs it too, and so may the wait loop's
    // dispatching.
    void tick();
    void tiewindow(HWND hwnd);

    ZipClass& zip();
    void start(BSTR input, BSTR output, LONG level, bool compress);
    void start(const JobSide& in, const JobSide& out, LONG level, bool compress);
    void servestreams();
    void detachstreams();
    void waitloop();
    void jobcommand(const CommandWord& word);
    HRESULT query(const wchar_t* word, const wchar_t* third, BSTR* result);
    bool jobstatus(JobStatus& status);
    void ReportError(int32_t number, const std::wstring& detail = std::wstring());
    int32_t datacall(const CommandWord& word, DataRequest& request);
    HRESULT datafailed(int32_t number);
    HRESULT dataresult(const CommandWord& word, DataRequest& request,
                       const std::function<int32_t(const void*, size_t)>& convert);
    size_t datalimit(size_t most) const;
    void endjob(int32_t number, const std::wstring& detail = std::wstring());
    std::wstring streamfailure(int32_t& number, bool cancelled);
    void canceljob();

    void fireFinished();
    void fireProgress(int32_t value);
    void fireErrorCode(int32_t number, const wchar_t* description);

    HRESULT inplaceactivate();
    void drawface(HDC hdc, const RECT& r);
    SIZE pixelsize() const;

    LONG refs_ = 1;
    EventPoint events_{this};
    std::unique_ptr<ZipClass> zip_;
    VARIANT_BOOL WaitFlag = VARIANT_FALSE;
    LONG Threads = 0;  // given to the engine with each compression's start
    VARIANT_BOOL StoreName = VARIANT_FALSE;  // likewise
    double MaxDataSize = 0;  // the data methods' default limit; 0: what the result can hold
    GzipHeaderFacts header_;  // what the last successful ReadGzipHeader read
    int32_t LastErrorNumber = 0;
    JobFollower follow_{[this] { tick(); }, [this] { servestreams(); }};
    // The current or last job's sides that are streams (null: a path), held
    // until the job's end has been reported.
    StreamSide* sourcestream_ = nullptr;
    StreamSide* destinationstream_ = nullptr;
    double bytesdone_ = 0;  // the last job's donebytes, once it has ended
    Embedding embed_;

public:
    static LRESULT CALLBACK faceproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

// Module-wide pieces shared by the server and the objects.
namespace server {
extern HINSTANCE module;
void lock();
void unlock();
HRESULT typeinfo(REFGUID guid, ITypeInfo** out);
}

// The control's own error numbers, the ones it reports without asking the
// engine; errors.cpp holds their messages beside the job results'.
enum ControlError : int32_t {
    kErrorSamePath = 2,
    kErrorInputEmpty = 3,
    kErrorOutputEmpty = 4,
    kErrorInputInvalid = 5,
    kErrorOutputInvalid = 6,
    kErrorBadLevel = 12,
    kErrorBusy = 13,
    kErrorDataCrc = 14,
    // The data methods'; those the engine finds are its DataResults, by the
    // same numbers.
    kErrorInvalidArgument = DATA_BAD_REQUEST,
    kErrorBadFormat = DATA_BAD_FORMAT,
    kErrorTooLarge = DATA_TOO_LARGE,
    kErrorNoMemory = DATA_NO_MEMORY,
    kErrorCharset = 21,
    kErrorInvalidText = 22,
    kErrorUnexpected = 255,
};

// The error table: the message for a number, and the number it is reported
// as (anything unlisted becomes kErrorUnexpected).
const wchar_t* errormessage(int32_t& number);

// A failure of the control that its caller sees as the call's error: the
// number a script reads as Err.Number, and its description.
struct ControlFailure {
    int32_t number;
    std::wstring description;
};

// The failure as an automation error with error information. The engine
// host's own failures (5001: the engine file cannot be prepared) reach the
// caller the same way.
HRESULT automationerror(const ControlFailure& e);
HRESULT automationerror(const HostError& e);
// The standard automation error for a property value out of range, 380.
HRESULT invalidpropertyvalue();

// Twips and pixels: the control measures 550 x 550 twips.
constexpr int kSizeTwips = 550;
constexpr LONG kSizeHimetric = (kSizeTwips * 2540 + 720) / 1440;

// Shows the About dialog modally; returns when it has closed.
void ShowAbout();

} // namespace kelp
