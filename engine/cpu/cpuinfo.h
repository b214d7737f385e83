// The processor information part: the texts of the processor commands, each
// with its fallback, in cpuinfo.cpp.
#pragma once

namespace engine {

const char* speedtext();
const char* vendortext();
const char* brandtext();

} // namespace engine
