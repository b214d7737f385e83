// Build-time tool, run under Wine: writes, for the width it is built for,
// the control's side-by-side assembly manifest and an application manifest
// that depends on it, from the tables the type library and the registration
// are made of (typelib/surface.cpp, registration.h, kelpgzip_iface.h).
//
//   mkmanifest ASSEMBLY.manifest APPLICATION.manifest
//
// The assembly manifest, beside kelpgzips150.ocx, lets a program whose own
// manifest names the assembly create the control by its ProgID or CLSID
// with nothing registered: it describes the file, its class (with the
// threading model, the type library and the status flags a registration
// writes), the type library and every interface it marshals through it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "kelpgzip_iface.h"
#include "kelpgzip_version.h"
#include "registration.h"
#include "surface.h"

namespace {

// The marshallers a type library's interfaces use: the automation
// marshaller for dual interfaces, IDispatch's for dispatch-only ones.
const wchar_t kPSOAInterface[] = L"{00020424-0000-0000-C000-000000000046}";
const wchar_t kPSDispatch[] = L"{00020420-0000-0000-C000-000000000046}";

const wchar_t* const kArchitecture = sizeof(void*) == 8 ? L"amd64" : L"x86";

std::wstring guidtext(REFGUID g) {
    wchar_t s[40];
    StringFromGUID2(g, s, 40);
    return s;
}

// The assembly's identity, as its own manifest and a dependency name it.
std::wstring identity() {
    return std::wstring(L"<assemblyIdentity type=\"win32\" name=\"") + kelp::kAssemblyName + L"\" version=\"" +
           L"" KELPGZIP_FILEVERSION_TEXT L"\" processorArchitecture=\"" + kArchitecture + L"\"/>";
}

std::wstring miscstatus() {
    std::wstring names;
    for (const kelp::MiscName& m : kelp::kMiscNames)
        if (kelp::kMiscStatus & m.flag) names += (names.empty() ? L"" : L",") + std::wstring(m.name);
    return names;
}

std::wstring assembly(const kelp::surface::Library& lib) {
    const std::wstring tlbid = guidtext(lib.guid);
    wchar_t version[16];
    wsprintfW(version, L"%u.%u", lib.major, lib.minor);
    std::wstring m = L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                     L"<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
                     L"  " + identity() + L"\r\n";
    m += std::wstring(L"  <file name=\"") + kelp::kControlFile + L"\">\r\n";
    for (const kelp::surface::Type& t : lib.types) {
        if (t.kind != TKIND_COCLASS) continue;
        m += L"    <comClass clsid=\"" + guidtext(t.guid) + L"\" progid=\"" + lib.progid + L"\" description=\"" +
             kelp::kClassName + L"\" threadingModel=\"" + kelp::kThreadingModel + L"\" tlbid=\"" + tlbid +
             L"\" miscStatus=\"" + miscstatus() + L"\"/>\r\n";
    }
    m += L"    <typelib tlbid=\"" + tlbid + L"\" version=\"" + version + L"\" helpdir=\"\"/>\r\n";
    m += L"  </file>\r\n";
    for (const kelp::surface::Type& t : lib.types) {
        if (t.kind != TKIND_INTERFACE && t.kind != TKIND_DISPATCH) continue;
        m += std::wstring(L"  <comInterfaceExternalProxyStub name=\"") + t.name + L"\" iid=\"" + guidtext(t.guid) +
             L"\" proxyStubClsid32=\"" + (t.kind == TKIND_INTERFACE ? kPSOAInterface : kPSDispatch) +
             L"\" tlbid=\"" + tlbid + L"\"/>\r\n";
    }
    return m + L"</assembly>\r\n";
}

// A program's manifest that depends on the assembly and asks for no more
// rights than its user has.
std::wstring application() {
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           L"<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
           L"  <dependency>\r\n"
           L"    <dependentAssembly>\r\n"
           L"      " + identity() + L"\r\n"
           L"    </dependentAssembly>\r\n"
           L"  </dependency>\r\n"
           L"  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
           L"    <security>\r\n"
           L"      <requestedPrivileges>\r\n"
           L"        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\r\n"
           L"      </requestedPrivileges>\r\n"
           L"    </security>\r\n"
           L"  </trustInfo>\r\n"
           L"</assembly>\r\n";
}

bool write(const wchar_t* path, const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], n, nullptr, nullptr);
    FILE* f = _wfopen(path, L"wb");
    if (!f) return false;
    bool ok = std::fwrite(utf8.data(), 1, utf8.size(), f) == utf8.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkmanifest ASSEMBLY.manifest APPLICATION.manifest\n");
        return 2;
    }
    const kelp::surface::Library& lib = kelp::surface::library();
    if (!write(argv[1], assembly(lib)) || !write(argv[2], application())) {
        std::fprintf(stderr, "mkmanifest: cannot write %ls or %ls\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
