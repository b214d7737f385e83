// The control's automation surface as data: every type, member, parameter,
// dispatch id and help string, in the order the type library lists them.
// The type library, the IDL and (through the IDL) the SDK header are all
// written from this one table, so none of them can say what the others don't.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <vector>

namespace kelp::surface {

struct Param {
    const wchar_t* name;
    VARTYPE type;  // VT_BSTR, VT_I4, VT_VARIANT, VT_BOOL or VT_R8
    bool byref;    // passed by pointer
    USHORT flags;  // PARAMFLAG_*
};

struct Member {
    DISPID id;
    const wchar_t* name;
    INVOKEKIND kind;
    std::vector<Param> params;  // the retval, when there is one, last
    const wchar_t* doc;         // one line, in the user's words
};

// How a type lists another one: the coclass its interfaces, an interface
// the interface it extends.
struct Ref {
    const wchar_t* name;
    INT flags;  // IMPLTYPEFLAG_*, for a coclass
};

struct Type {
    TYPEKIND kind;  // TKIND_INTERFACE (dual), TKIND_DISPATCH (events) or TKIND_COCLASS
    const wchar_t* name;
    GUID guid;
    WORD flags;  // TYPEFLAG_*
    const wchar_t* doc;
    // The prefix of the header's dispatch id names, DISPID_<prefix>_<member>.
    const wchar_t* dispids;
    std::vector<Member> members;  // its own, not those it inherits
    std::vector<Ref> refs;        // a coclass's interfaces; an interface's base, if not IDispatch
};

struct Library {
    const wchar_t* name;
    GUID guid;
    LCID lcid;
    WORD major, minor;
    const wchar_t* doc;
    const wchar_t* progid;
    WORD typemajor, typeminor;  // every type's own version
    std::vector<Type> types;
};

const Library& library();

// The type named name, or null.
const Type* find(const Library& lib, const wchar_t* name);

} // namespace kelp::surface
