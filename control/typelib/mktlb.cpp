// Build-time tool, run under Wine: writes the control's type library with
// ICreateTypeLib2 and, from the same table (surface.cpp), its IDL and the
// reference's table of interfaces.
//
//   mktlb OUTPUT.tlb [OUTPUT.idl [INTERFACES.md]]
//
// The library holds, in this order: the dual interface _KelpGzip (hidden,
// non-extensible, automation) as first published, the dual interface
// _KelpGzip2 that extends it (version 1.1), the dual interface _KelpGzip3
// that extends that one (version 1.2), the dual interface _KelpGzip4 that
// extends _KelpGzip3 (version 1.3), the dual interface _KelpGzip5 that
// extends _KelpGzip4 and is the default since version 1.4, the control
// class KelpGzip, and the event interface __KelpGzip (dispatch
// only, hidden, non-extensible). The members follow the virtual tables in
// kelpgzip_iface.h.
#include <windows.h>

#include <cstdio>

#include "writers.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: mktlb OUTPUT.tlb [OUTPUT.idl [INTERFACES.md]]\n");
        return 2;
    }
    const kelp::surface::Library& lib = kelp::surface::library();
    CoInitialize(nullptr);
    kelp::surface::writetlb(lib, argv[1]);
    CoUninitialize();
    if (argc >= 3) kelp::surface::writeidl(lib, argv[2]);
    if (argc == 4) kelp::surface::writeinterfaces(lib, argv[3]);
    return 0;
}
