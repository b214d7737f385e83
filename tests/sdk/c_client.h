/* The C host in c_client.c, for the C++ test that checks what it wrote. */
#pragma once

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

long c_client_compress(const wchar_t* input, const wchar_t* output, long level);

#ifdef __cplusplus
}
#endif
