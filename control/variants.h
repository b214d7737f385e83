// The arguments of the methods that take Variants: what a by-reference chain
// ends in, whether one was left out, and whole numbers that may be.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

namespace kelp {

// The variant a by-reference chain ends in.
inline const VARIANT& deref(const VARIANT& v) {
    const VARIANT* p = &v;
    while (V_VT(p) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(p)) p = V_VARIANTREF(p);
    return *p;
}

// VariantChangeType reads its source and never changes it.
inline HRESULT changetype(VARIANT* out, const VARIANT& v, VARTYPE type) {
    return VariantChangeType(out, const_cast<VARIANT*>(&v), 0, type);
}

inline bool missing(const VARIANT& v) {
    return V_VT(&v) == VT_EMPTY || (V_VT(&v) == VT_ERROR && V_ERROR(&v) == DISP_E_PARAMNOTFOUND);
}

// A whole number argument that may be left out (or Empty): 0 and the number,
// or refused, the error number that refuses it.
inline int32_t optionalnumber(const VARIANT& arg, LONG fallback, LONG* out, int32_t refused) {
    const VARIANT& v = deref(arg);
    if (missing(v)) {
        *out = fallback;
        return 0;
    }
    VARIANT n;
    VariantInit(&n);
    if (FAILED(changetype(&n, v, VT_I4))) return refused;
    *out = V_I4(&n);
    return 0;
}

} // namespace kelp
