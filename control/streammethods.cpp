// The stream methods of _KelpGzip5: jobs whose source and destination are
// each a stream or a path, run and followed as the file jobs are
// (operations.cpp, polling.cpp), with the stream sides of streamside.h.
#include "control.h"
#include "variants.h"

namespace kelp {

namespace {

// ADO's ADOStreamConstruction (ADO 2.0 and later): the IStream behind an
// ADODB.Stream.
// {00000283-0000-0010-8000-00aa006d2ea4}
constexpr IID IID_ADOStreamConstruction = {0x00000283, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x6d, 0x2e, 0xa4}};
struct ADOStreamConstruction : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Stream(IUnknown** stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Stream(IUnknown* stream) = 0;
};

// The IStream of an object: its own, or an ADODB.Stream's.
ComPtr<IStream> streamof(IUnknown* object) {
    ComPtr<IStream> stream;
    if (!object) return stream;
    if (SUCCEEDED(object->QueryInterface(IID_IStream, stream.outv()))) return stream;
    ComPtr<ADOStreamConstruction> ado;
    ComPtr<IUnknown> inner;
    if (SUCCEEDED(object->QueryInterface(IID_ADOStreamConstruction, ado.outv())) &&
        SUCCEEDED(ado->get_Stream(inner.out())) && inner)
        inner->QueryInterface(IID_IStream, stream.outv());
    return stream;
}

// A Source or Destination argument: a String is a path, an object a stream;
// anything else, or an object with no stream, is invalid.
JobSide sideof(const VARIANT& arg) {
    const VARIANT& v = deref(arg);
    JobSide side;
    BSTR path = nullptr;
    IUnknown* object = nullptr;
    switch (V_VT(&v)) {
    case VT_BSTR: path = V_BSTR(&v); break;
    case VT_BSTR | VT_BYREF: path = V_BSTRREF(&v) ? *V_BSTRREF(&v) : nullptr; break;
    case VT_UNKNOWN: object = V_UNKNOWN(&v); break;
    case VT_DISPATCH: object = V_DISPATCH(&v); break;
    case VT_UNKNOWN | VT_BYREF: object = V_UNKNOWNREF(&v) ? *V_UNKNOWNREF(&v) : nullptr; break;
    case VT_DISPATCH | VT_BYREF: object = V_DISPATCHREF(&v) ? *V_DISPATCHREF(&v) : nullptr; break;
    default: side.invalid = true; return side;
    }
    if (V_VT(&v) == VT_BSTR || V_VT(&v) == (VT_BSTR | VT_BYREF)) {
        side.path = path ? std::wstring(path, SysStringLen(path)) : std::wstring();
        return side;
    }
    side.stream = streamof(object);
    side.invalid = !side.stream;
    return side;
}

} // namespace

STDMETHODIMP KelpGzip::CompressStream(VARIANT Source, VARIANT Destination, VARIANT Level, VARIANT* result) {
    if (result) VariantInit(result);
    LONG level = 6;
    // A Level that is no number is out of range, as 10 would be.
    if (optionalnumber(Level, 6, &level, kErrorBadLevel)) level = -1;
    try {
        start(sideof(Source), sideof(Destination), level, true);
    } catch (const HostError& e) {
        return automationerror(e);
    }
    return S_OK;
}

STDMETHODIMP KelpGzip::UncompressStream(VARIANT Source, VARIANT Destination, VARIANT* result) {
    if (result) VariantInit(result);
    try {
        start(sideof(Source), sideof(Destination), 0, false);
    } catch (const HostError& e) {
        return automationerror(e);
    }
    return S_OK;
}

} // namespace kelp
