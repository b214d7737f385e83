// What the control keeps of its embedding in a container (oleembed.cpp): the
// container's sites and sinks, and the small face window shown while it is
// active in place.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleidl.h>

#include "raii.h"

namespace kelp {

struct Embedding {
    ComPtr<IOleClientSite> site;
    ComPtr<IOleInPlaceSite> inplacesite;
    ComPtr<IOleAdviseHolder> adviseholder;
    ComPtr<IAdviseSink> viewsink;
    UniqueWindow face;
    RECT pos{};
};

} // namespace kelp
