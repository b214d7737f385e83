// The control object's identity: creation and teardown, QueryInterface,
// IDispatch through the type library, class information, error information
// and the safety refusal. Its connection points are in connpoint.cpp, its
// job follower in jobfollow.cpp.
#include "control.h"

#include "engine_protocol.h"

namespace kelp {

STDMETHODIMP KelpGzip::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    // The dual interfaces are one pointer: each begins with the one before.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__KelpGzip5 || riid == IID__KelpGzip4 ||
        riid == IID__KelpGzip3 || riid == IID__KelpGzip2 || riid == IID__KelpGzip)
        *out = static_cast<_KelpGzip5*>(this);
    else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
        *out = static_cast<IProvideClassInfo2*>(this);
    else if (riid == IID_ISupportErrorInfo)
        *out = static_cast<ISupportErrorInfo*>(this);
    else if (riid == IID_IConnectionPointContainer)
        *out = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IOleObject)
        *out = static_cast<IOleObject*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject)
        *out = static_cast<IOleInPlaceObject*>(this);
    else if (riid == IID_IOleInPlaceActiveObject)
        *out = static_cast<IOleInPlaceActiveObject*>(this);
    else if (riid == IID_IOleControl)
        *out = static_cast<IOleControl*>(this);
    else if (riid == IID_IViewObject || riid == IID_IViewObject2)
        *out = static_cast<IViewObject2*>(this);
    else if (riid == IID_IPersist || riid == IID_IPersistStreamInit)
        *out = static_cast<IPersistStreamInit*>(this);
    else if (riid == IID_IPersistPropertyBag)
        *out = static_cast<IPersistPropertyBag*>(this);
    else if (riid == IID_IObjectSafety)
        *out = static_cast<IObjectSafety*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) KelpGzip::AddRef() { return InterlockedIncrement(&refs_); }

STDMETHODIMP_(ULONG) KelpGzip::Release() {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
}

KelpGzip::KelpGzip() {
    server::lock();
    follow_.createwindow();
}

// Teardown: a job that still runs is left to finish unobserved; the loaded
// engine is released either way, since a running job's thread holds the
// engine itself until it has left it. A job whose waiting start was ended by
// WM_QUIT is cancelled instead: the host is closing, and a process that ends
// under a running job leaves a cut gzip file, where a cancelled job closes a
// whole one. The instance's job is closed first (the last one closed with
// none running lets the engine's idle job threads go, and returns once they
// have, so that this release unloads the engine), and the claim ends with
// the instance.
KelpGzip::~KelpGzip() {
    // A job still running has its streams taken from it first: its calls
    // fail from now on, so a cancel below does not wait for this thread.
    detachstreams();
    follow_.destroywindow();
    embed_.face.reset();
    if (follow_.quitduringwait() && follow_.owns()) canceljob();
    follow_.release();
    if (zip().IsLoaded()) {
        if (follow_.job()) zip().CallWindowLONG(cmd::jobclose, 0, follow_.job(), 0);
        follow_.setjob(0);
        zip().Deinit();
    }
    server::unlock();
}

HRESULT KelpGzip::create(REFIID riid, void** out) {
    KelpGzip* object = new KelpGzip;
    HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
}

ZipClass& KelpGzip::zip() {
    if (!zip_) zip_ = std::make_unique<ZipClass>();
    return *zip_;
}

// A window of the control's own carries the object in its user data from
// its creation on (see tiewindow); the window procedures find it here.
KelpGzip* KelpGzip::impl_from_window(HWND hwnd) {
    return reinterpret_cast<KelpGzip*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void KelpGzip::tiewindow(HWND hwnd) { SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this)); }

// IDispatch goes through the type library to the virtual table, so that
// late-bound clients reach every member by name.
STDMETHODIMP KelpGzip::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP KelpGzip::GetTypeInfo(UINT index, LCID, ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return server::typeinfo(IID__KelpGzip5, out);
}

STDMETHODIMP KelpGzip::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    ComPtr<ITypeInfo> info;
    HRESULT hr = server::typeinfo(IID__KelpGzip5, info.out());
    return FAILED(hr) ? hr : info->GetIDsOfNames(names, count, ids);
}

STDMETHODIMP KelpGzip::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excep, UINT* argerr) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    HRESULT hr = server::typeinfo(IID__KelpGzip5, info.out());
    if (FAILED(hr)) return hr;
    ComPtr<KelpGzip> keep(this);
    SetErrorInfo(0, nullptr);
    return info->Invoke(static_cast<_KelpGzip5*>(this), id, flags, params, result, excep, argerr);
}

STDMETHODIMP KelpGzip::GetClassInfo(ITypeInfo** out) {
    if (!out) return E_POINTER;
    return server::typeinfo(CLSID_KelpGzip, out);
}

STDMETHODIMP KelpGzip::GetGUID(DWORD kind, GUID* guid) {
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = DIID___KelpGzip;
    return S_OK;
}

STDMETHODIMP KelpGzip::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID__KelpGzip5 || riid == IID__KelpGzip4 || riid == IID__KelpGzip3 || riid == IID__KelpGzip2 ||
                   riid == IID__KelpGzip || riid == IID_IDispatch
               ? S_OK
               : S_FALSE;
}

STDMETHODIMP KelpGzip::GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled) {
    if (!supported || !enabled) return E_POINTER;
    *supported = 0;
    *enabled = 0;
    return S_OK;
}

STDMETHODIMP KelpGzip::SetInterfaceSafetyOptions(REFIID, DWORD mask, DWORD enabled) {
    return (mask & enabled) == 0 ? S_OK : E_FAIL;
}

} // namespace kelp
