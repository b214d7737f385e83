// A base for a host's receiver of the control's events: the IUnknown and
// IDispatch plumbing, and one hook per event with its arguments unpacked.
// The receiver lives inside its owner (or on its stack) for as long as it is
// connected, so its reference count is not used.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "kelpgzip_iface.h"

namespace kelp {

class KelpEvents : public IDispatch {
public:
    virtual ~KelpEvents() = default;

    virtual void Finished() {}
    virtual void Progress(LONG ProgressValue) {}
    // Both arguments are the control's copies: changing them changes nothing.
    virtual void ErrorCode(LONG* ErrorNumber, BSTR* ErrorDescription) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID___KelpGzip) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    // Arguments arrive last first; ones of another shape are refused.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        switch (id) {
        case DISPID_Finished:
            if (p->cArgs != 0) return DISP_E_BADPARAMCOUNT;
            Finished();
            return S_OK;
        case DISPID_Progress:
            if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            if (V_VT(&p->rgvarg[0]) != VT_I4) return DISP_E_TYPEMISMATCH;
            Progress(V_I4(&p->rgvarg[0]));
            return S_OK;
        case DISPID_ErrorCode:
            if (p->cArgs != 2) return DISP_E_BADPARAMCOUNT;
            if (V_VT(&p->rgvarg[1]) != (VT_I4 | VT_BYREF) || V_VT(&p->rgvarg[0]) != (VT_BSTR | VT_BYREF))
                return DISP_E_TYPEMISMATCH;
            ErrorCode(V_I4REF(&p->rgvarg[1]), V_BSTRREF(&p->rgvarg[0]));
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }
};

} // namespace kelp
