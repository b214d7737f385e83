/* A C host of the control, compiled against the SDK header alone with its
 * COBJMACROS macros: creates the control by its class id, compresses one
 * file while waiting for the job, and answers the control's last error
 * number, or -1 when a call failed. */
#define COBJMACROS
#include <windows.h>

#include "kelpgzip.h"

#include "c_client.h"

long c_client_compress(const wchar_t* input, const wchar_t* output, long level) {
    _KelpGzip* ctl = NULL;
    VARIANT_BOOL wait = VARIANT_TRUE;
    BSTR in, out;
    VARIANT result;
    LONG error = -1;
    HRESULT hr = CoCreateInstance(&CLSID_KelpGzip, NULL, CLSCTX_INPROC_SERVER, &IID__KelpGzip, (void**)&ctl);
    if (FAILED(hr)) return -1;
    in = SysAllocString(input);
    out = SysAllocString(output);
    VariantInit(&result);
    if (SUCCEEDED(_KelpGzip_put_WaitExecution(ctl, &wait)) &&
        SUCCEEDED(_KelpGzip_Compress(ctl, in, out, level, &result)) && V_VT(&result) == VT_EMPTY &&
        FAILED(_KelpGzip_GetLastError(ctl, &error)))
        error = -1;
    VariantClear(&result);
    SysFreeString(in);
    SysFreeString(out);
    _KelpGzip_Release(ctl);
    return error;
}
