// What the control says about itself to COM wherever it is found: in the
// registry, where its own registration writes it (server.cpp), and in its
// assembly manifest, which the build writes for registration-free use
// (typelib/writemanifest.cpp). Both take these values from here, and the
// identifiers, the ProgID and the library's version from the automation
// contract (kelpgzip_iface.h), so the two can never say different things.
#pragma once

#include <windows.h>
#include <ole2.h>

namespace kelp {

// The file registration names and the manifest's file entry.
constexpr wchar_t kControlFile[] = L"kelpgzips150.ocx";
// The class key's default value and the manifest's description.
constexpr wchar_t kClassName[] = L"KelpGzip Control";
constexpr wchar_t kThreadingModel[] = L"Apartment";

// What the control tells containers about itself, through GetMiscStatus,
// the MiscStatus key and the manifest's miscStatus.
constexpr DWORD kMiscStatus = OLEMISC_INVISIBLEATRUNTIME | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
                              OLEMISC_SETCLIENTSITEFIRST | OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;

// The names an assembly manifest gives the OLEMISC flags of kMiscStatus.
struct MiscName {
    DWORD flag;
    const wchar_t* name;
};
constexpr MiscName kMiscNames[] = {
    {OLEMISC_INVISIBLEATRUNTIME, L"invisibleatruntime"}, {OLEMISC_ACTIVATEWHENVISIBLE, L"activatewhenvisible"},
    {OLEMISC_INSIDEOUT, L"insideout"},                   {OLEMISC_SETCLIENTSITEFIRST, L"setclientsitefirst"},
    {OLEMISC_CANTLINKINSIDE, L"cantlinkinside"},         {OLEMISC_RECOMPOSEONRESIZE, L"recomposeonresize"},
};

// The component category "Control" that the class key names.
constexpr wchar_t kCatidControl[] = L"{40FC6ED4-2438-11CF-A3DB-080036F12502}";

// The name of the side-by-side assembly the control is for an application
// whose manifest depends on it: its manifest is kAssemblyName + ".manifest",
// beside the control.
constexpr wchar_t kAssemblyName[] = L"KelpGzip.Control";

} // namespace kelp
