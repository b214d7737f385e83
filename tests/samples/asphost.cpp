// A script host that runs a classic ASP page's script as ASP would, for the
// members a page of ours uses: the VBScript engine through IActiveScript,
// with Request, Response and Server as named items. Request and Response
// are IStreams over a request body read from a file and a response body
// written to one, as ASP's own objects are.
//
//   asphost PAGE.asp REQUEST RESPONSE [agile] [failafter=N]
//
// agile: Request and Response aggregate the free-threaded marshaler, as an
// agile object does; without it they belong to this thread's apartment.
// failafter=N: Response's Write fails, taking nothing, once it would pass N
// bytes (a client that went away).
//
// Prints what the page set (status, content type, headers), its log lines,
// how many times Response was committed, and on which threads Request's
// reads and Response's writes came: "the page's", "others'" or "both".
// Exits 0 when the script ran to its end, 1 on a script error, 2 on a bad
// command line or page.
#include <windows.h>
#include <initguid.h>  // the script engine's interface ids, which no import library holds
#include <activscp.h>
#include <objidl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "raii.h"

using kelp::ComPtr;

namespace {

std::string narrow(const wchar_t* s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    if (n) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

// The text of one argument of an Invoke, converted as a script passes it.
std::wstring argtext(DISPPARAMS* params, UINT fromlast) {
    if (!params || fromlast >= params->cArgs) return std::wstring();
    VARIANT v;
    VariantInit(&v);
    std::wstring out;
    if (SUCCEEDED(VariantChangeType(&v, &params->rgvarg[params->cArgs - 1 - fromlast], 0, VT_BSTR)))
        out.assign(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
    VariantClear(&v);
    return out;
}

// Where the stand-ins' stream calls came from.
struct Threads {
    DWORD page = GetCurrentThreadId();
    std::atomic<bool> onpage{false}, elsewhere{false};
    void note() { (GetCurrentThreadId() == page ? onpage : elsewhere) = true; }
    const char* said() const { return onpage && elsewhere ? "both" : elsewhere ? "others'" : onpage ? "the page's" : "none"; }
};

// An intrinsic object: IDispatch by a table of names, and IStream. One
// count for the object; with agile set, IMarshal is the free-threaded
// marshaler's.
class Intrinsic : public IDispatch, public IStream {
public:
    Intrinsic(const std::vector<const wchar_t*>& names, bool agile) : names_(names) {
        if (agile) CoCreateFreeThreadedMarshaler(static_cast<IDispatch*>(this), ftm_.out());
    }
    virtual ~Intrinsic() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch) *out = static_cast<IDispatch*>(this);
        else if (riid == IID_IStream || riid == IID_ISequentialStream) *out = static_cast<IStream*>(this);
        else if (riid == IID_IMarshal && ftm_) return ftm_->QueryInterface(riid, out);
        else return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return n;
    }

    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (size_t k = 0; i == 0 && k < names_.size(); ++k)
                if (_wcsicmp(names[0], names_[k]) == 0) ids[0] = static_cast<DISPID>(k + 1);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override {
        if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
        if (result) VariantInit(result);
        return member(names_[id - 1], flags, params, result);
    }

    // What the tests' pages do not use is not there.
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        // Only where it stands: neither body can go back.
        if (move.QuadPart != 0 || origin != STREAM_SEEK_CUR) return STG_E_INVALIDFUNCTION;
        if (at) at->QuadPart = position();
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

protected:
    virtual HRESULT member(const wchar_t* name, WORD flags, DISPPARAMS* params, VARIANT* result) = 0;
    virtual ULONGLONG position() const = 0;

private:
    std::vector<const wchar_t*> names_;
    ComPtr<IUnknown> ftm_;
    LONG refs_ = 1;
};

// The request: its body, read in the pieces a network gives.
class Request final : public Intrinsic {
public:
    Request(std::string body, bool agile, Threads& threads)
        : Intrinsic({L"TotalBytes"}, agile), body_(std::move(body)), threads_(threads) {}

    STDMETHODIMP Read(void* buffer, ULONG n, ULONG* got) override {
        threads_.note();
        const size_t kPiece = 8000;
        size_t take = std::min<size_t>({n, kPiece, body_.size() - at_});
        std::memcpy(buffer, body_.data() + at_, take);
        at_ += take;
        if (got) *got = static_cast<ULONG>(take);
        return take < n ? S_FALSE : S_OK;
    }
    // The body's length, as the request's Content-Length gives it.
    STDMETHODIMP Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        *st = STATSTG{};
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = body_.size();
        return S_OK;
    }

protected:
    HRESULT member(const wchar_t*, WORD flags, DISPPARAMS*, VARIANT* result) override {
        if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
        V_VT(result) = VT_I4;
        V_I4(result) = static_cast<LONG>(body_.size());
        return S_OK;
    }
    ULONGLONG position() const override { return at_; }

private:
    std::string body_;
    size_t at_ = 0;
    Threads& threads_;
};

// The response: what the page sets, and its body.
class Response final : public Intrinsic {
public:
    Response(bool agile, long long failafter, Threads& threads)
        : Intrinsic({L"Status", L"ContentType", L"AddHeader", L"Write", L"AppendToLog"}, agile),
          failafter_(failafter), threads_(threads) {}

    std::string status = "200 OK", contenttype = "text/html", body;
    std::vector<std::string> headers, log;
    std::atomic<int> commits{0};

    STDMETHODIMP Write(const void* data, ULONG n, ULONG* written) override {
        threads_.note();
        if (failafter_ >= 0 && static_cast<long long>(body.size() + n) > failafter_) {
            if (written) *written = 0;
            return HRESULT_FROM_WIN32(ERROR_NETNAME_DELETED);
        }
        body.append(static_cast<const char*>(data), n);
        if (written) *written = n;
        return S_OK;
    }
    STDMETHODIMP Commit(DWORD) override {
        ++commits;
        return S_OK;
    }

protected:
    HRESULT member(const wchar_t* name, WORD flags, DISPPARAMS* params, VARIANT*) override {
        std::string value = narrow(argtext(params, 0).c_str());
        bool put = (flags & DISPATCH_PROPERTYPUT) != 0, call = (flags & DISPATCH_METHOD) != 0;
        if (put && !wcscmp(name, L"Status")) status = value;
        else if (put && !wcscmp(name, L"ContentType")) contenttype = value;
        else if (call && !wcscmp(name, L"AddHeader")) headers.push_back(value + ": " + narrow(argtext(params, 1).c_str()));
        else if (call && !wcscmp(name, L"Write")) body += value;
        else if (call && !wcscmp(name, L"AppendToLog")) log.push_back(value);
        else return DISP_E_MEMBERNOTFOUND;
        return S_OK;
    }
    ULONGLONG position() const override { return body.size(); }

private:
    long long failafter_;
    Threads& threads_;
};

// Server.CreateObject: the class of a ProgID, created in this apartment.
class Server final : public Intrinsic {
public:
    Server() : Intrinsic({L"CreateObject"}, false) {}

protected:
    HRESULT member(const wchar_t*, WORD flags, DISPPARAMS* params, VARIANT* result) override {
        if (!(flags & DISPATCH_METHOD) || !result) return DISP_E_MEMBERNOTFOUND;
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(argtext(params, 0).c_str(), &clsid);
        IDispatch* object = nullptr;
        if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&object));
        if (FAILED(hr)) return hr;
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = object;
        return S_OK;
    }
    ULONGLONG position() const override { return 0; }
};

// The site: the named items, and script errors told on standard error.
class Site final : public IActiveScriptSite {
public:
    Site(IDispatch* request, IDispatch* response, IDispatch* server)
        : request_(request), response_(response), server_(server) {}
    bool failed = false;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IActiveScriptSite) return E_NOINTERFACE;
        *out = static_cast<IActiveScriptSite*>(this);
        return S_OK;
    }
    // Lives on the host's stack, longer than the engine.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP GetLCID(LCID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** unknown, ITypeInfo** info) override {
        if (info) *info = nullptr;
        if (unknown) *unknown = nullptr;
        IDispatch* item = !_wcsicmp(name, L"Request")    ? request_
                          : !_wcsicmp(name, L"Response") ? response_
                          : !_wcsicmp(name, L"Server")   ? server_
                                                         : nullptr;
        if (!item) return TYPE_E_ELEMENTNOTFOUND;
        if (!(mask & SCRIPTINFO_IUNKNOWN) || !unknown) return TYPE_E_ELEMENTNOTFOUND;
        item->AddRef();
        *unknown = item;
        return S_OK;
    }
    STDMETHODIMP GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    STDMETHODIMP OnStateChange(SCRIPTSTATE) override { return S_OK; }
    STDMETHODIMP OnScriptError(IActiveScriptError* error) override {
        failed = true;
        EXCEPINFO e = {};
        DWORD context = 0;
        ULONG line = 0;
        LONG column = 0;
        error->GetExceptionInfo(&e);
        error->GetSourcePosition(&context, &line, &column);
        if (e.pfnDeferredFillIn) e.pfnDeferredFillIn(&e);
        std::fprintf(stderr, "script error at line %lu: %s (0x%08lx)\n", line + 1,
                     e.bstrDescription ? narrow(e.bstrDescription).c_str() : "", static_cast<unsigned long>(e.scode));
        SysFreeString(e.bstrSource);
        SysFreeString(e.bstrDescription);
        SysFreeString(e.bstrHelpFile);
        return S_OK;
    }
    STDMETHODIMP OnEnterScript() override { return S_OK; }
    STDMETHODIMP OnLeaveScript() override { return S_OK; }

private:
    IDispatch* request_;
    IDispatch* response_;
    IDispatch* server_;
};

// The script of a page: its <% %> blocks, the directive <%@ %> left out,
// with the page's line breaks kept so that a line of the script is a line of
// the page. False for a page with text outside its blocks, which this host
// does not send.
bool pagescript(const std::string& page, std::string& script) {
    size_t at = 0;
    while (at < page.size()) {
        size_t open = page.find("<%", at);
        std::string outside = page.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (outside.find_first_not_of(" \t\r\n") != std::string::npos) return false;
        script.append(static_cast<size_t>(std::count(outside.begin(), outside.end(), '\n')), '\n');
        if (open == std::string::npos) break;
        size_t close = page.find("%>", open + 2);
        if (close == std::string::npos) return false;
        std::string block = page.substr(open + 2, close - open - 2);
        if (!block.empty() && block[0] == '=') return false;
        if (!block.empty() && block[0] == '@') block.assign(static_cast<size_t>(std::count(block.begin(), block.end(), '\n')), '\n');
        script += block;
        at = close + 2;
    }
    return true;
}

bool readfile(const wchar_t* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: asphost PAGE.asp REQUEST RESPONSE [agile] [failafter=N]\n");
        return 2;
    }
    bool agile = false;
    long long failafter = -1;
    for (int i = 4; i < argc; ++i) {
        if (!wcscmp(argv[i], L"agile")) agile = true;
        else if (!wcsncmp(argv[i], L"failafter=", 10)) failafter = std::wcstoll(argv[i] + 10, nullptr, 10);
        else return 2;
    }
    std::string page, script, body;
    if (!readfile(argv[1], page) || !pagescript(page, script)) {
        std::fprintf(stderr, "asphost: %s is no page this host runs\n", narrow(argv[1]).c_str());
        return 2;
    }
    if (!readfile(argv[2], body)) return 2;

    // ASP runs a page on a single-threaded apartment thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int status = 0;
    {
        Threads threads;
        ComPtr<Request> request;
        *request.out() = new Request(body, agile, threads);
        ComPtr<Response> response;
        *response.out() = new Response(agile, failafter, threads);
        ComPtr<Server> server;
        *server.out() = new Server();
        Site site(request.get(), response.get(), server.get());

        CLSID vbscript;
        ComPtr<IActiveScript> engine;
        ComPtr<IActiveScriptParse> parse;
        HRESULT hr = CLSIDFromProgID(L"VBScript", &vbscript);
        if (SUCCEEDED(hr)) hr = CoCreateInstance(vbscript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.outv());
        if (SUCCEEDED(hr)) hr = engine->QueryInterface(IID_IActiveScriptParse, parse.outv());
        if (SUCCEEDED(hr)) hr = parse->InitNew();
        if (SUCCEEDED(hr)) hr = engine->SetScriptSite(&site);
        for (const wchar_t* item : {L"Request", L"Response", L"Server"})
            if (SUCCEEDED(hr)) hr = engine->AddNamedItem(item, SCRIPTITEM_ISVISIBLE);
        std::wstring code = widen(script);
        EXCEPINFO e = {};
        if (SUCCEEDED(hr)) hr = parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE, nullptr, &e);
        if (SUCCEEDED(hr)) hr = engine->SetScriptState(SCRIPTSTATE_CONNECTED);
        if (engine) engine->Close();
        if (FAILED(hr) && !site.failed) std::fprintf(stderr, "asphost: the script engine failed (0x%08lx)\n", static_cast<unsigned long>(hr));
        if (FAILED(hr) || site.failed) status = 1;

        std::ofstream(argv[3], std::ios::binary).write(response->body.data(), static_cast<std::streamsize>(response->body.size()));
        std::printf("status: %s\n", response->status.c_str());
        std::printf("content-type: %s\n", response->contenttype.c_str());
        for (const std::string& h : response->headers) std::printf("header: %s\n", h.c_str());
        for (const std::string& l : response->log) std::printf("log: %s\n", l.c_str());
        std::printf("commits: %d\n", response->commits.load());
        std::printf("stream calls: %s\n", threads.said());
    }
    CoUninitialize();
    return status;
}
