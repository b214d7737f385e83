// The control's event source: the connection point container's two methods,
// the one connection point for the event interface, the enumerator over it,
// and the raising of the three events.
#include "control.h"

namespace kelp {

namespace {

// Enumerates the control's single connection point. Deleted through Release
// only: final.
class PointEnum final : public IEnumConnectionPoints {
public:
    PointEnum(IConnectionPoint* point, ULONG at) : point_(point), at_(at) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IEnumConnectionPoints) {
            *out = static_cast<IEnumConnectionPoints*>(this);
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

// --- IConnectionPointContainer ---------------------------------------------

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

// --- The connection point --------------------------------------------------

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

// --- The events -------------------------------------------------------------

void KelpGzip::fireFinished() { events_.fire(DISPID_Finished, {}); }

// Percent answers the last value raised.
void KelpGzip::fireProgress(int32_t value) {
    follow_.setshown(value);
    VARIANTARG v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    events_.fire(DISPID_Progress, {v});
}

// The by-reference arguments point at copies: what a handler stores in them
// changes nothing in the control. Whatever text the copy holds afterwards, the
// handler's replacement included, is freed with it.
void KelpGzip::fireErrorCode(int32_t number, const wchar_t* description) {
    LONG numbercopy = number;
    UniqueBstr textcopy;
    BSTR* text = textcopy.out();
    *text = SysAllocString(description);
    VARIANTARG a, b;
    VariantInit(&a);
    VariantInit(&b);
    V_VT(&a) = VT_I4 | VT_BYREF;
    V_I4REF(&a) = &numbercopy;
    V_VT(&b) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&b) = text;
    events_.fire(DISPID_ErrorCode, {a, b});
}

} // namespace kelp
