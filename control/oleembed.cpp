// What containers need to place the control on a form: IOleObject, in-place
// activation with a small face window, IOleControl, IViewObject2 and the two
// persistence interfaces (there is nothing to save). The control always
// measures 550 x 550 twips, whatever size is asked for.
#include "control.h"
#include "resource.h"

namespace kelp {

namespace {

const wchar_t kFaceClass[] = L"KelpGzipFace";

ATOM faceclass() {
    static const ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = KelpGzip::faceproc;
        wc.hInstance = server::module;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kFaceClass;
        return RegisterClassW(&wc);
    }();
    return atom;
}

} // namespace

// 550 twips in pixels at the screen's resolution (15 twips a pixel at 96 dpi).
SIZE KelpGzip::pixelsize() const {
    ScreenDC screen;
    return {MulDiv(kSizeTwips, GetDeviceCaps(screen.get(), LOGPIXELSX), 1440),
            MulDiv(kSizeTwips, GetDeviceCaps(screen.get(), LOGPIXELSY), 1440)};
}

void KelpGzip::drawface(HDC hdc, const RECT& r) {
    FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(hdc, const_cast<RECT*>(&r), EDGE_RAISED, BF_RECT);
    UniqueIcon icon(static_cast<HICON>(LoadImageW(server::module, MAKEINTRESOURCEW(IDI_FACE), IMAGE_ICON, 32, 32, 0)));
    if (icon) {
        int x = r.left + (r.right - r.left - 32) / 2, y = r.top + (r.bottom - r.top - 32) / 2;
        DrawIconEx(hdc, x, y, icon.get(), 32, 32, 0, nullptr, DI_NORMAL);
    }
}

LRESULT CALLBACK KelpGzip::faceproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        KelpGzip* self = impl_from_window(hwnd);
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        if (self) self->drawface(hdc, r);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// --- IOleObject ------------------------------------------------------------

STDMETHODIMP KelpGzip::SetClientSite(IOleClientSite* site) {
    embed_.site = site;
    return S_OK;
}

STDMETHODIMP KelpGzip::GetClientSite(IOleClientSite** out) {
    if (!out) return E_POINTER;
    *out = embed_.site.get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

STDMETHODIMP KelpGzip::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP KelpGzip::Close(DWORD) {
    InPlaceDeactivate();
    if (embed_.adviseholder) embed_.adviseholder->SendOnClose();
    return S_OK;
}

STDMETHODIMP KelpGzip::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
STDMETHODIMP KelpGzip::GetMoniker(DWORD, DWORD, IMoniker** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP KelpGzip::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
STDMETHODIMP KelpGzip::GetClipboardData(DWORD, IDataObject** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP KelpGzip::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT) {
    if (site && !embed_.site) embed_.site = site;
    switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
        return inplaceactivate();
    case OLEIVERB_HIDE:
        if (embed_.face) ShowWindow(embed_.face.get(), SW_HIDE);
        return S_OK;
    default:
        return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
    }
}

// In-place activation inside the site's window, at the position it gives
// and at the control's own fixed size.
HRESULT KelpGzip::inplaceactivate() {
    if (!embed_.site) return E_UNEXPECTED;
    if (!embed_.inplacesite) {
        ComPtr<IOleInPlaceSite> site;
        if (FAILED(embed_.site->QueryInterface(IID_IOleInPlaceSite, site.outv()))) return E_NOINTERFACE;
        if (site->CanInPlaceActivate() != S_OK) return E_FAIL;
        site->OnInPlaceActivate();
        embed_.inplacesite = site;
    }
    HWND parent = nullptr;
    embed_.inplacesite->GetWindow(&parent);
    ComPtr<IOleInPlaceFrame> frame;
    ComPtr<IOleInPlaceUIWindow> doc;
    RECT pos = {}, clip = {};
    OLEINPLACEFRAMEINFO info = {};
    info.cb = sizeof info;
    embed_.inplacesite->GetWindowContext(frame.out(), doc.out(), &pos, &clip, &info);
    if (!embed_.face) {
        faceclass();
        SIZE s = pixelsize();
        embed_.face.reset(CreateWindowExW(0, kFaceClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, pos.left, pos.top,
                                    s.cx, s.cy, parent, nullptr, server::module, nullptr));
        if (!embed_.face) return E_FAIL;
        tiewindow(embed_.face.get());
    }
    SetObjectRects(&pos, &clip);
    ShowWindow(embed_.face.get(), SW_SHOW);
    return S_OK;
}

STDMETHODIMP KelpGzip::EnumVerbs(IEnumOLEVERB** out) { return OleRegEnumVerbs(CLSID_KelpGzip, out); }
STDMETHODIMP KelpGzip::Update() { return S_OK; }
STDMETHODIMP KelpGzip::IsUpToDate() { return S_OK; }

STDMETHODIMP KelpGzip::GetUserClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_KelpGzip;
    return S_OK;
}

STDMETHODIMP KelpGzip::GetUserType(DWORD form, LPOLESTR* type) { return OleRegGetUserType(CLSID_KelpGzip, form, type); }

// Any requested size leaves the control at 550 x 550 twips.
STDMETHODIMP KelpGzip::SetExtent(DWORD aspect, SIZEL*) { return aspect == DVASPECT_CONTENT ? S_OK : E_FAIL; }

STDMETHODIMP KelpGzip::GetExtent(DWORD aspect, SIZEL* size) {
    if (!size) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    size->cx = size->cy = kSizeHimetric;
    return S_OK;
}

STDMETHODIMP KelpGzip::Advise(IAdviseSink* sink, DWORD* cookie) {
    if (!embed_.adviseholder && FAILED(CreateOleAdviseHolder(embed_.adviseholder.out()))) return E_OUTOFMEMORY;
    return embed_.adviseholder->Advise(sink, cookie);
}

STDMETHODIMP KelpGzip::Unadvise(DWORD cookie) {
    return embed_.adviseholder ? embed_.adviseholder->Unadvise(cookie) : OLE_E_NOCONNECTION;
}

STDMETHODIMP KelpGzip::EnumAdvise(IEnumSTATDATA** out) {
    if (out) *out = nullptr;
    return embed_.adviseholder ? embed_.adviseholder->EnumAdvise(out) : E_FAIL;
}

STDMETHODIMP KelpGzip::GetMiscStatus(DWORD, DWORD* status) {
    if (!status) return E_POINTER;
    *status = kMiscStatus;
    return S_OK;
}

STDMETHODIMP KelpGzip::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// --- In-place object ---------------------------------------------------------

STDMETHODIMP KelpGzip::GetWindow(HWND* out) {
    if (!out) return E_POINTER;
    *out = embed_.face.get();
    return embed_.face ? S_OK : E_FAIL;
}

STDMETHODIMP KelpGzip::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP KelpGzip::InPlaceDeactivate() {
    embed_.face.reset();
    if (embed_.inplacesite) {
        ComPtr<IOleInPlaceSite> site = embed_.inplacesite;
        embed_.inplacesite.reset();
        site->OnInPlaceDeactivate();
    }
    return S_OK;
}

STDMETHODIMP KelpGzip::UIDeactivate() { return S_OK; }

// The position is taken; the size stays the control's own, and a site that
// asked for another is told the real one.
STDMETHODIMP KelpGzip::SetObjectRects(LPCRECT pos, LPCRECT) {
    if (!pos) return E_POINTER;
    SIZE s = pixelsize();
    embed_.pos = {pos->left, pos->top, pos->left + s.cx, pos->top + s.cy};
    if (embed_.face) MoveWindow(embed_.face.get(), embed_.pos.left, embed_.pos.top, s.cx, s.cy, TRUE);
    if (embed_.inplacesite && (pos->right - pos->left != s.cx || pos->bottom - pos->top != s.cy))
        embed_.inplacesite->OnPosRectChange(&embed_.pos);
    return S_OK;
}

STDMETHODIMP KelpGzip::ReactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP KelpGzip::TranslateAccelerator(LPMSG) { return S_FALSE; }
STDMETHODIMP KelpGzip::OnFrameWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP KelpGzip::OnDocWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP KelpGzip::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
STDMETHODIMP KelpGzip::EnableModeless(BOOL) { return S_OK; }

// --- IOleControl -------------------------------------------------------------

STDMETHODIMP KelpGzip::GetControlInfo(CONTROLINFO* info) {
    if (!info) return E_POINTER;
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}
STDMETHODIMP KelpGzip::OnMnemonic(MSG*) { return E_NOTIMPL; }
STDMETHODIMP KelpGzip::OnAmbientPropertyChange(DISPID) { return S_OK; }
STDMETHODIMP KelpGzip::FreezeEvents(BOOL) { return S_OK; }

// --- IViewObject2 ------------------------------------------------------------

STDMETHODIMP KelpGzip::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdc, LPCRECTL bounds, LPCRECTL,
                            BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!hdc) return E_INVALIDARG;
    RECT r;
    if (bounds) {
        r = {static_cast<LONG>(bounds->left), static_cast<LONG>(bounds->top), static_cast<LONG>(bounds->right),
             static_cast<LONG>(bounds->bottom)};
    } else {
        SIZE s = pixelsize();
        r = {0, 0, s.cx, s.cy};
    }
    drawface(hdc, r);
    return S_OK;
}

STDMETHODIMP KelpGzip::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) {
    if (colors) *colors = nullptr;
    return S_FALSE;
}
STDMETHODIMP KelpGzip::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
STDMETHODIMP KelpGzip::Unfreeze(DWORD) { return E_NOTIMPL; }

STDMETHODIMP KelpGzip::SetAdvise(DWORD, DWORD, IAdviseSink* sink) {
    embed_.viewsink = sink;
    return S_OK;
}

STDMETHODIMP KelpGzip::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    if (aspects) *aspects = DVASPECT_CONTENT;
    if (flags) *flags = 0;
    if (sink) {
        *sink = embed_.viewsink.get();
        if (*sink) (*sink)->AddRef();
    }
    return S_OK;
}

STDMETHODIMP KelpGzip::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
    return GetExtent(aspect, size);
}

// --- Persistence: nothing to keep, and every call succeeds --------------------

STDMETHODIMP KelpGzip::GetClassID(CLSID* clsid) { return GetUserClassID(clsid); }
STDMETHODIMP KelpGzip::IsDirty() { return S_FALSE; }
STDMETHODIMP KelpGzip::Load(LPSTREAM) { return S_OK; }
STDMETHODIMP KelpGzip::Save(LPSTREAM, BOOL) { return S_OK; }
STDMETHODIMP KelpGzip::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    size->QuadPart = 0;
    return S_OK;
}
STDMETHODIMP KelpGzip::InitNew() { return S_OK; }
STDMETHODIMP KelpGzip::Load(IPropertyBag*, IErrorLog*) { return S_OK; }
STDMETHODIMP KelpGzip::Save(IPropertyBag*, BOOL, BOOL) { return S_OK; }

} // namespace kelp
