// The outputs written from the table (surface.h). Each exits the program
// with a message on failure: they run as a build step.
#pragma once

#include "surface.h"

namespace kelp::surface {

// The type library, with ICreateTypeLib2.
void writetlb(const Library& lib, const wchar_t* path);

// The same library as IDL, for MIDL and widl, with the dispatch ids and the
// ProgID for the C/C++ header that either compiler makes of it.
void writeidl(const Library& lib, const wchar_t* path);

// The reference's table of interfaces, in Markdown.
void writeinterfaces(const Library& lib, const wchar_t* path);

} // namespace kelp::surface
