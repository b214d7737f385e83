// The information methods: texts the engine answers, the control's title and
// the About dialog.
#include "control.h"
#include "engine_protocol.h"
#include "settings.h"

namespace kelp {

// Asks the engine for a text through a fresh buffer of 300 blanks and returns
// what the engine left in it, up to its first zero. An engine that cannot be
// prepared fails the call (5001); one that cannot be loaded has shown its
// message box and leaves the blanks as they were.
HRESULT KelpGzip::query(const wchar_t* word, const wchar_t* third, BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    try {
        zip().Init(VB_FALSE);
    } catch (const HostError& e) {
        return automationerror(e);
    }
    std::wstring command = word, buffer(300, L' '), extra = third;
    zip().CallWindow2(command, buffer, extra, 0);
    *result = SysAllocStringLen(buffer.data(), static_cast<UINT>(buffer.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP KelpGzip::GetCPUSpeed(BSTR* result) { return query(cmd::cpuspeed, L"", result); }
STDMETHODIMP KelpGzip::GetCPUVendor(BSTR* result) { return query(cmd::getcpuname, L" ", result); }
STDMETHODIMP KelpGzip::GetCPUBrandString(BSTR* result) { return query(cmd::getbrandstring, L" ", result); }
STDMETHODIMP KelpGzip::ZlibVersion(BSTR* result) { return query(cmd::myversion, L" ", result); }

STDMETHODIMP KelpGzip::ControlName(BSTR* result) {
    if (!result) return E_POINTER;
    *result = SysAllocString(kApplicationTitle);
    return *result ? S_OK : E_OUTOFMEMORY;
}

// A Double holds every address a module can have at either width, and every
// host can read one.
STDMETHODIMP KelpGzip::get_EngineModule(VARIANT* value) {
    if (!value) return E_POINTER;
    VariantInit(value);
    HMODULE m = zip_ ? zip_->moduleHandle() : nullptr;
    V_VT(value) = VT_R8;
    V_R8(value) = static_cast<double>(reinterpret_cast<uintptr_t>(m));
    return S_OK;
}

// Returns once the dialog has closed. A dialog that cannot be shown, or that
// is already showing on this thread, fails the call with its error.
STDMETHODIMP KelpGzip::About(VARIANT* result) {
    if (result) VariantInit(result);
    try {
        ShowAbout();
    } catch (const ControlFailure& e) {
        return automationerror(e);
    }
    return S_OK;
}

} // namespace kelp
