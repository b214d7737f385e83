// The control as kelpcli uses it (control.h).
#include "control.h"

#include "bar.h"
#include "interrupt.h"

using kelp::ComPtr;

namespace cli {

// Creates the control through COM, connects an event sink to it, and wraps its header reading and
// thread setting. For each job, reset clears what the last one left in the sink; Progress then
// draws the bar, ErrorCode keeps the number and message, and Finished closes the bar. The other
// functions need a Control that create has filled.
void Events::reset(const std::wstring& shown, bool drawbar) {
    finished = started = false;
    number = -1;
    message.clear();
    name = shown;
    bar = drawbar;
}

// A cancelled job still ends with Progress 100: the bar stays where the job
// was when Ctrl+C came.
void Events::Progress(LONG value) {
    // The number is -1 until ErrorCode sets it, so progress that follows a reported error of 0 or
    // more does not mark the job as started.
    if (number < 0) started = true;
    if (bar && !interrupted) drawbar(name, value);
}

void Events::ErrorCode(LONG* n, BSTR* text) {
    number = *n;
    // The length comes from the BSTR itself, and a null one gives an empty message.
    message.assign(*text ? *text : L"", *text ? SysStringLen(*text) : 0);
}

void Events::Finished() {
    finished = true;
    if (bar && started) endbar(interrupted != 0);
}

bool create(Control& c) {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(kelp::kProgId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kelp::IID__KelpGzip, c.ctl.outv())))
        return false;
    ComPtr<IConnectionPointContainer> cpc;
    if (SUCCEEDED(c.ctl->QueryInterface(IID_IConnectionPointContainer, cpc.outv())))
        cpc->FindConnectionPoint(kelp::DIID___KelpGzip, c.point.out());
    if (!c.point || FAILED(c.point->Advise(&c.events, &c.cookie))) {
        // Dropping the point on failure means it is held only while the sink is connected.
        c.point.reset();
        return false;
    }
    return true;
}

std::wstring callerror(HRESULT hr, const EXCEPINFO* ex) {
    if (ex && ex->bstrDescription) return ex->bstrDescription;
    ComPtr<IErrorInfo> info;
    BSTR text = nullptr;
    // The thread's error object is asked only when there is no EXCEPINFO, as Invoke reports
    // through that instead. Without a description from either, the code's system text is used.
    if (!ex && GetErrorInfo(0, info.out()) == S_OK) info->GetDescription(&text);
    std::wstring s = text ? text : systemmessage(static_cast<DWORD>(hr));
    SysFreeString(text);
    return s;
}

bool storedheader(Control& c, const std::wstring& path, StoredHeader& h) {
    ComPtr<kelp::_KelpGzip3> three;
    if (FAILED(c.ctl->QueryInterface(kelp::IID__KelpGzip3, three.outv()))) return false;
    kelp::UniqueBstr p(SysAllocString(path.c_str()));
    VARIANT r;
    VariantInit(&r);
    // The properties below are read only after this call succeeds; on failure h keeps its old
    // values.
    if (FAILED(three->ReadGzipHeader(p.get(), &r))) return false;
    BSTR name = nullptr;
    three->get_GzipName(&name);
    h.name = name ? name : L"";
    SysFreeString(name);
    three->get_GzipTime(&h.mtime);
    three->get_GzipLength(&h.length);
    return true;
}

bool setthreads(Control& c, LONG threads, Report& report) {
    ComPtr<IDispatch> disp;
    DISPID id;
    LPOLESTR name = const_cast<LPOLESTR>(L"Threads");
    if (FAILED(c.ctl->QueryInterface(IID_IDispatch, disp.outv())) ||
        disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id) != S_OK) {
        report.error(L"--threads: the registered control has no Threads property; it needs a newer "
                     L"kelpgzips150.ocx");
        return false;
    }
    VARIANT value;
    V_VT(&value) = VT_I4;
    V_I4(&value) = threads;
    // Automation requires the new value of a property put to be passed as a named argument with
    // this id.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &named, 1, 1};
    EXCEPINFO ex = {};
    HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, &ex, nullptr);
    // A server may delay filling in the strings, so this must run before callerror reads the
    // description.
    if (hr == DISP_E_EXCEPTION && ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
    bool ok = SUCCEEDED(hr);
    if (!ok) report.error(L"--threads " + std::to_wstring(threads) + L": " + callerror(hr, &ex));
    // The caller of Invoke owns these strings. They are freed only after the message is built, and
    // those never set are null, which SysFreeString accepts.
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    return ok;
}

} // namespace cli
