// Writes the table as IDL, and as the reference's table of interfaces. Every
// attribute of the type library has its IDL spelling here; a flag or type
// without one stops the build rather than dropping out of the IDL unnoticed.
#include "writers.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace kelp::surface {

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "mktlb: IDL: %s\n", what.c_str());
    std::exit(1);
}

// The table is ASCII; anything else would need an encoding the IDL
// compilers do not agree on.
std::string narrow(const wchar_t* s) {
    std::string out;
    for (; *s; ++s) {
        if (*s < 0x20 || *s > 0x7e) fail("a text outside printable ASCII");
        out += static_cast<char>(*s);
    }
    return out;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string quoted(const wchar_t* s) { return quoted(narrow(s)); }

std::string guidtext(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::string typetext(const Param& p) {
    std::string base;
    switch (p.type) {
    case VT_BSTR: base = "BSTR"; break;
    case VT_I4: base = "LONG"; break;
    case VT_VARIANT: base = "VARIANT"; break;
    case VT_BOOL: base = "VARIANT_BOOL"; break;
    case VT_R8: base = "DOUBLE"; break;
    default: fail("parameter " + narrow(p.name) + " has a type without an IDL spelling");
    }
    return p.byref ? base + "*" : base;
}

std::string paramattrs(const Param& p) {
    switch (p.flags) {
    case PARAMFLAG_FIN: return "[in]";
    case PARAMFLAG_FIN | PARAMFLAG_FOPT: return "[in, optional]";
    case PARAMFLAG_FIN | PARAMFLAG_FOUT: return "[in, out]";
    case PARAMFLAG_FOUT: return "[out]";
    case PARAMFLAG_FOUT | PARAMFLAG_FRETVAL: return "[out, retval]";
    default: fail("parameter " + narrow(p.name) + " has flags without an IDL spelling");
    }
}

const char* invoketext(INVOKEKIND kind) {
    switch (kind) {
    case INVOKE_FUNC: return "";
    case INVOKE_PROPERTYGET: return ", propget";
    case INVOKE_PROPERTYPUT: return ", propput";
    case INVOKE_PROPERTYPUTREF: return ", propputref";
    }
    fail("an invoke kind without an IDL spelling");
}

// The type's flags as attributes. What IDL implies is left out: a dual
// interface and a dispinterface are dispatchable, a class can be created
// unless it says noncreatable.
std::vector<std::string> flagattrs(const Type& t) {
    struct Spelling {
        WORD flag;
        const char* text;
    };
    static const Spelling spellings[] = {{TYPEFLAG_FHIDDEN, "hidden"},
                                         {TYPEFLAG_FDUAL, "dual"},
                                         {TYPEFLAG_FNONEXTENSIBLE, "nonextensible"},
                                         {TYPEFLAG_FOLEAUTOMATION, "oleautomation"},
                                         {TYPEFLAG_FCONTROL, "control"}};
    WORD implied = t.kind == TKIND_COCLASS ? TYPEFLAG_FCANCREATE : TYPEFLAG_FDISPATCHABLE;
    WORD left = t.flags & ~implied;
    std::vector<std::string> out;
    if (t.kind == TKIND_COCLASS && !(t.flags & TYPEFLAG_FCANCREATE)) out.push_back("noncreatable");
    for (const Spelling& s : spellings) {
        if (!(left & s.flag)) continue;
        left &= ~s.flag;
        out.push_back(s.text);
    }
    if (left) fail("type " + narrow(t.name) + " has flags without an IDL spelling");
    return out;
}

const char* keyword(TYPEKIND kind) {
    switch (kind) {
    case TKIND_INTERFACE: return "interface";
    case TKIND_DISPATCH: return "dispinterface";
    case TKIND_COCLASS: return "coclass";
    default: fail("a type kind without an IDL spelling");
    }
}

class Writer {
public:
    Writer(const Library& lib) : lib_(lib) {}

    std::string text() {
        line("// " + narrow(lib_.doc) + ": the type library " + narrow(lib_.name) + " as IDL.");
        line("// Written by the build with kelpgzip.tlb and kelpgzip.h from one table.");
        line("// MIDL and widl make the C/C++ header of it: midl /h kelpgzip.h kelpgzip.idl");
        line("import \"oaidl.idl\";");
        line("import \"ocidl.idl\";");
        line("");
        header();
        line("[");
        line("    uuid(" + guidtext(lib_.guid) + "),");
        line("    version(" + std::to_string(lib_.major) + "." + std::to_string(lib_.minor) + "),");
        line("    helpstring(" + quoted(lib_.doc) + "),");
        char lcid[16];
        std::snprintf(lcid, sizeof lcid, "0x%lx", static_cast<unsigned long>(lib_.lcid));
        line("    lcid(" + std::string(lcid) + ")");
        line("]");
        line("library " + narrow(lib_.name));
        line("{");
        line("    importlib(\"stdole2.tlb\");");
        for (const Type& t : lib_.types) type(t);
        line("};");
        return out_;
    }

private:
    void line(const std::string& s) { out_ += s + "\n"; }

    // What the header says beyond the types: how to use it, the ProgID, the
    // library's version and every dispatch id.
    void header() {
        quote("/*");
        quote(" * " + narrow(lib_.doc) + ": identifiers, interfaces and dispatch ids.");
        std::string coclass = "the class";
        for (const Type& t : lib_.types)
            if (t.kind == TKIND_COCLASS) coclass = narrow(t.name);
        quote(" * C++: CoCreateInstance(CLSID_" + coclass + ", ...) or __uuidof(" + coclass + "); the");
        quote(" * interfaces are abstract classes. C: define COBJMACROS for the");
        quote(" * Interface_Method(This, ...) macros. The GUIDs are DEFINE_GUID");
        quote(" * declarations: include <initguid.h> before this header in exactly one");
        quote(" * source file to define them.");
        quote(" */");
        quote("#define KELPGZIP_PROGID L" + quoted(lib_.progid));
        quote("#define KELPGZIP_LIBRARY_MAJOR " + std::to_string(lib_.major));
        quote("#define KELPGZIP_LIBRARY_MINOR " + std::to_string(lib_.minor));
        for (const Type& t : lib_.types) {
            if (!t.dispids) continue;
            std::set<std::wstring> seen;  // a property's get and put share an id
            for (const Member& m : t.members)
                if (seen.insert(m.name).second)
                    quote("#define DISPID_" + narrow(t.dispids) + "_" + narrow(m.name) + " " + std::to_string(m.id));
        }
        line("");
    }

    void quote(const std::string& s) { line("cpp_quote(" + quoted(s) + ")"); }

    void type(const Type& t) {
        // A class may list types that come after it in the library.
        if (t.kind == TKIND_COCLASS)
            for (const Ref& r : t.refs)
                if (!defined_.count(r.name)) {
                    const Type* ref = find(lib_, r.name);
                    if (!ref) fail("class " + narrow(t.name) + " lists an unknown type");
                    line("");
                    line(std::string("    ") + keyword(ref->kind) + " " + narrow(r.name) + ";");
                }
        line("");
        std::vector<std::string> attrs{"version(" + std::to_string(lib_.typemajor) + "." +
                                       std::to_string(lib_.typeminor) + ")",
                                       "helpstring(" + quoted(t.doc) + ")"};
        for (const std::string& a : flagattrs(t)) attrs.push_back(a);
        // widl refuses a version and nonextensible on a dispinterface; MIDL
        // takes both, and the library it makes then says what ours says.
        std::vector<std::string> notwidl;
        if (t.kind == TKIND_DISPATCH) {
            for (auto a = attrs.begin(); a != attrs.end();) {
                if (a->rfind("version(", 0) == 0 || *a == "nonextensible") {
                    notwidl.push_back(*a);
                    a = attrs.erase(a);
                } else {
                    ++a;
                }
            }
        }
        line("    [");
        line("        uuid(" + guidtext(t.guid) + "),");
        if (!notwidl.empty()) {
            line("#ifndef __WIDL__");
            for (const std::string& a : notwidl) line("        " + a + ",");
            line("#endif");
        }
        for (size_t i = 0; i < attrs.size(); ++i) line("        " + attrs[i] + (i + 1 < attrs.size() ? "," : ""));
        line("    ]");
        std::string head = std::string("    ") + keyword(t.kind) + " " + narrow(t.name);
        if (t.kind == TKIND_INTERFACE) head += " : " + (t.refs.empty() ? std::string("IDispatch") : narrow(t.refs[0].name));
        line(head);
        line("    {");
        if (t.kind == TKIND_COCLASS) {
            for (const Ref& r : t.refs) {
                std::string attrs;
                if (r.flags & IMPLTYPEFLAG_FDEFAULT) attrs += ", default";
                if (r.flags & IMPLTYPEFLAG_FSOURCE) attrs += ", source";
                if (r.flags & ~(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) fail("interface flags without an IDL spelling");
                const Type* ref = find(lib_, r.name);
                std::string prefix = attrs.empty() ? "" : "[" + attrs.substr(2) + "] ";
                line("        " + prefix + keyword(ref->kind) + " " + narrow(r.name) + ";");
            }
        } else {
            if (t.kind == TKIND_DISPATCH) {
                line("    properties:");
                line("    methods:");
            }
            for (const Member& m : t.members) member(t, m);
        }
        line("    };");
        defined_.insert(t.name);
    }

    void member(const Type& t, const Member& m) {
        line("        [id(" + std::to_string(m.id) + ")" + invoketext(m.kind) + ", helpstring(" + quoted(m.doc) + ")]");
        std::string params;
        for (const Param& p : m.params) {
            if (!params.empty()) params += ", ";
            params += paramattrs(p) + " " + typetext(p) + " " + narrow(p.name);
        }
        const char* result = t.kind == TKIND_DISPATCH ? "void" : "HRESULT";
        line(std::string("        ") + result + " " + narrow(m.name) + "(" + params + ");");
    }

    const Library& lib_;
    std::string out_;
    std::set<std::wstring> defined_;
};

// The GUID as the reference spells it: braces, capitals.
std::string referenceguid(const GUID& g) {
    std::string s = guidtext(g);
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return "`{" + s + "}`";
}

// The reference's table of the library's types: each interface with its own
// members in virtual-table order and their dispatch ids (a property once,
// with its get and put), the class with what it implements.
std::string interfacetable(const Library& lib) {
    std::string out = "| Type | Identifier | Extends or implements | Its own members, in order, with their DISPIDs |\n"
                      "|---|---|---|---|\n";
    for (const Type& t : lib.types) {
        std::string kind, base, members;
        if (t.kind == TKIND_COCLASS) {
            kind = "control class, CLSID";
            for (const Ref& r : t.refs) {
                if (!base.empty()) base += ", ";
                base += "`" + narrow(r.name) + "`" + (r.flags & IMPLTYPEFLAG_FSOURCE ? " (events)" : " (default)");
            }
        } else {
            kind = t.kind == TKIND_DISPATCH ? "events, dispatch only, IID" : "dual, IID";
            if (t.kind == TKIND_INTERFACE)
                base = "`" + (t.refs.empty() ? std::string("IDispatch") : narrow(t.refs[0].name)) + "`";
            for (size_t i = 0; i < t.members.size(); ++i) {
                const Member& m = t.members[i];
                if (i > 0 && m.id == t.members[i - 1].id) continue;  // the put after its get
                std::string access;
                if (m.kind == INVOKE_PROPERTYPUT) access = " (put only)";
                if (m.kind == INVOKE_PROPERTYGET)
                    access = i + 1 < t.members.size() && t.members[i + 1].id == m.id ? " (get, put)" : " (get only)";
                if (!members.empty()) members += ", ";
                members += std::to_string(m.id) + " `" + narrow(m.name) + "`" + access;
            }
        }
        if (base.empty()) base = "-";
        if (members.empty()) members = "-";
        out += "| `" + narrow(t.name) + "` | " + kind + " " + referenceguid(t.guid) + " | " + base + " | " + members +
               " |\n";
    }
    return out;
}

void writetext(const std::string& text, const wchar_t* path) {
    FILE* f = _wfopen(path, L"wb");
    if (!f) fail("cannot create the file");
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) fail("cannot write the file");
}

} // namespace

void writeidl(const Library& lib, const wchar_t* path) { writetext(Writer(lib).text(), path); }

void writeinterfaces(const Library& lib, const wchar_t* path) { writetext(interfacetable(lib), path); }

} // namespace kelp::surface
