// The control object's COM plumbing: creation and teardown, QueryInterface,
// IDispatch through the type library, class information, error information,
// the safety refusal and the connection point container.
#include "kelpgzip.h"

#include "engine_protocol.h"

namespace kelp {

namespace {

const wchar_t kTimerClass[] = L"KelpGzipTimer";

ATOM timerclass() {
    static ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = KelpGzip::timerproc;
        wc.hInstance = server::module;
        wc.lpszClassName = kTimerClass;
        return RegisterClassW(&wc);
    }();
    return atom;
}

} // namespace

KelpGzip::KelpGzip() {
    server::lock();
    timerclass();
    timerwindow_ = CreateWindowExW(0, kTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, server::module,
                                   nullptr);
    if (timerwindow_) SetWindowLongPtrW(timerwindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Teardown: a job that still runs is left to finish unobserved, with the
// engine kept loaded; an idle, loaded engine is released.
KelpGzip::~KelpGzip() {
    settimer(false);
    if (timerwindow_) DestroyWindow(timerwindow_);
    if (face_) DestroyWindow(face_);
    if (zip().IsLoaded() && zip().CallWindowLONG(cmd::status, 0, 0, 0) == 0) zip().Deinit();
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

STDMETHODIMP KelpGzip::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__KelpGzip)
        *out = static_cast<_KelpGzip*>(this);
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
    return server::typeinfo(IID__KelpGzip, out);
}

STDMETHODIMP KelpGzip::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    ComPtr<ITypeInfo> info;
    HRESULT hr = server::typeinfo(IID__KelpGzip, info.out());
    return FAILED(hr) ? hr : info->GetIDsOfNames(names, count, ids);
}

STDMETHODIMP KelpGzip::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excep, UINT* argerr) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    HRESULT hr = server::typeinfo(IID__KelpGzip, info.out());
    if (FAILED(hr)) return hr;
    ComPtr<KelpGzip> keep(this);
    SetErrorInfo(0, nullptr);
    return info->Invoke(static_cast<_KelpGzip*>(this), id, flags, params, result, excep, argerr);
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
    return riid == IID__KelpGzip || riid == IID_IDispatch ? S_OK : S_FALSE;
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

// An error that an automation caller reads as the error number itself (the
// control facility), with its description as error information.
HRESULT automationerror(const HostError& e) {
    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.out()))) {
        create->SetGUID(IID__KelpGzip);
        create->SetDescription(const_cast<LPOLESTR>(e.description.c_str()));
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.outv()))) SetErrorInfo(0, info.get());
    }
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, e.number & 0xFFFF);
}

// --- Connection points ---------------------------------------------------

namespace {

// Enumerates the control's single connection point.
class PointEnum : public IEnumConnectionPoints {
public:
    PointEnum(IConnectionPoint* point, ULONG at) : point_(point), at_(at) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IEnumConnectionPoints) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return n;
    }
    STDMETHODIMP Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
        ULONG n = 0;
        if (count > 0 && at_ == 0) {
            out[0] = point_.get();
            out[0]->AddRef();
            n = 1;
            at_ = 1;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        at_ = at_ + count > 1 ? 1 : at_ + count;
        return at_ == 1 && count > 0 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        at_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumConnectionPoints** out) override {
        *out = new PointEnum(point_.get(), at_);
        return S_OK;
    }

private:
    LONG refs_ = 1;
    ComPtr<IConnectionPoint> point_;
    ULONG at_;
};

} // namespace

STDMETHODIMP KelpGzip::EnumConnectionPoints(IEnumConnectionPoints** out) {
    if (!out) return E_POINTER;
    *out = new PointEnum(&events_, 0);
    return S_OK;
}

STDMETHODIMP KelpGzip::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != DIID___KelpGzip) return CONNECT_E_NOCONNECTION;
    *out = &events_;
    events_.AddRef();
    return S_OK;
}

STDMETHODIMP EventPoint::QueryInterface(REFIID riid, void** out) {
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) EventPoint::AddRef() { return owner_->AddRef(); }
STDMETHODIMP_(ULONG) EventPoint::Release() { return owner_->Release(); }

STDMETHODIMP EventPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = DIID___KelpGzip;
    return S_OK;
}

STDMETHODIMP EventPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
    if (!out) return E_POINTER;
    return owner_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(out));
}

STDMETHODIMP EventPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    ComPtr<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(DIID___KelpGzip, dispatch.outv())) &&
        FAILED(sink->QueryInterface(IID_IDispatch, dispatch.outv())))
        return CONNECT_E_CANNOTCONNECT;
    *cookie = nextcookie_++;
    sinks_.push_back({*cookie, dispatch});
    return S_OK;
}

STDMETHODIMP EventPoint::Unadvise(DWORD cookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->cookie == cookie) {
            sinks_.erase(it);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP EventPoint::EnumConnections(IEnumConnections** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

// The sinks are copied first: a handler may connect, disconnect or release
// the control while it runs.
void EventPoint::fire(DISPID id, std::vector<VARIANTARG> args) {
    std::vector<ComPtr<IDispatch>> targets;
    for (const Sink& s : sinks_) targets.push_back(s.dispatch);
    ComPtr<KelpGzip> keep(owner_);
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    for (auto& sink : targets) {
        DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                             static_cast<UINT>(reversed.size()), 0};
        VARIANT result;
        VariantInit(&result);
        sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        VariantClear(&result);
    }
}

void KelpGzip::fireFinished() { events_.fire(DISPID_Finished, {}); }

void KelpGzip::fireProgress(int32_t value) {
    VARIANTARG v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    events_.fire(DISPID_Progress, {v});
}

// The by-reference arguments point at copies: what a handler stores in them
// changes nothing in the control.
void KelpGzip::fireErrorCode(int32_t number, const wchar_t* description) {
    LONG numbercopy = number;
    BSTR textcopy = SysAllocString(description);
    VARIANTARG a, b;
    VariantInit(&a);
    VariantInit(&b);
    V_VT(&a) = VT_I4 | VT_BYREF;
    V_I4REF(&a) = &numbercopy;
    V_VT(&b) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&b) = &textcopy;
    events_.fire(DISPID_ErrorCode, {a, b});
    SysFreeString(textcopy);
}

} // namespace kelp
