// The data part: the in-memory commands of the original table and the data
// words, on the caller's thread.
#pragma once

#include <cstdint>

#include "engine_protocol.h"

namespace engine {

// In-memory commands, in memory.cpp.
int32_t stringcompress(const void* src, void* dst);
int32_t stringuncompress(const void* src, void* dst);

// The data words, in memorydata.cpp.
int32_t compressdata(kelp::DataRequest* r);
int32_t uncompressdata(kelp::DataRequest* r);
int32_t freedata(void* output);

} // namespace engine
