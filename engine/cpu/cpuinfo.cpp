// Processor identification: the clock rate measured against the performance
// counter, the vendor identification and the brand string, each with its
// fallback text. The buffers are module-wide and used only on the caller's
// thread.
//
// MinGW has no structured-exception blocks, so instead of catching the fault
// of a missing instruction the guards ask first: CPUID exists when the EFLAGS
// ID bit can be toggled (what __get_cpuid_max tests on a 32-bit processor),
// and RDTSC when CPUID leaf 1 reports the time-stamp counter. Where either is
// missing the workers answer as after a fault.
#include <windows.h>
#include <cpuid.h>
#include <x86intrin.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cpu/cpuinfo.h"

namespace engine {

namespace {

char speedbuffer[256];
char vendorbuffer[256];
char brandbuffer[256];
int32_t speedmeasured = 0;

const char SPEED_UNAVAILABLE[] = "Unavailable \n";
const char UNAVAILABLE[] = "Unavailable";

bool hascpuid() { return __get_cpuid_max(0, nullptr) != 0; }

} // namespace

// Runs CPUID for leaf into the four outputs. Returns 0 when the query ran and
// 1 when the processor has no CPUID, with all four outputs 0.
int32_t safecpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
    *a = *b = *c = *d = 0;
    if (!hascpuid()) return 1;
    unsigned ra, rb, rc, rd;
    __cpuid(leaf, ra, rb, rc, rd);
    *a = ra, *b = rb, *c = rc, *d = rd;
    return 0;
}

// The time-stamp counter, or 0 when the processor has none.
uint64_t readtsc() {
    uint32_t a, b, c, d;
    if (safecpuid(0, &a, &b, &c, &d) != 0 || a < 1) return 0;
    safecpuid(1, &a, &b, &c, &d);
    if (!(d & (1u << 4))) return 0;  // EDX bit 4: time-stamp counter
    return __rdtsc();
}

// The clock rate as "<MHz with four decimals> MHz", or "Unavailable \n";
// measured once per load of the module over one second of the performance
// counter at raised priority, then returned unchanged.
const char* speedtext() {
    if (speedmeasured) return speedbuffer;
    LARGE_INTEGER now, start, frequency;
    if (readtsc() == 0 || !QueryPerformanceCounter(&now) || !QueryPerformanceFrequency(&frequency)) {
        std::memcpy(speedbuffer, SPEED_UNAVAILABLE, sizeof SPEED_UNAVAILABLE);
        speedmeasured = 1;
        return speedbuffer;
    }
    std::memset(speedbuffer, 0, sizeof speedbuffer);
    HANDLE self = GetCurrentThread();
    int priority = GetThreadPriority(self);
    SetThreadPriority(self, THREAD_PRIORITY_HIGHEST);
    QueryPerformanceCounter(&now);
    QueryPerformanceCounter(&start);
    uint64_t tsc0 = readtsc();
    while (now.QuadPart - start.QuadPart < frequency.QuadPart) QueryPerformanceCounter(&now);
    uint64_t tsc1 = readtsc();
    SetThreadPriority(self, priority);
    double mhz = static_cast<double>(static_cast<int64_t>(tsc1 - tsc0)) * 0.000001;
    std::snprintf(speedbuffer, sizeof speedbuffer, "%.4f MHz", mhz);
    speedmeasured = 1;
    return speedbuffer;
}

// The 12-byte vendor identification (EBX, EDX, ECX of leaf 0), or
// "Unavailable" without CPUID.
const char* vendortext() {
    std::memset(vendorbuffer, 0, sizeof vendorbuffer);
    uint32_t r[4];
    if (safecpuid(0, &r[0], &r[1], &r[2], &r[3]) != 0) {
        std::memcpy(vendorbuffer, UNAVAILABLE, sizeof UNAVAILABLE);
        return vendorbuffer;
    }
    std::memcpy(vendorbuffer, &r[1], 4);
    std::memcpy(vendorbuffer + 4, &r[3], 4);
    std::memcpy(vendorbuffer + 8, &r[2], 4);
    return vendorbuffer;
}

// The brand string of leaves 0x80000002 to 0x80000004 (up to 48 characters,
// leading blanks kept), or "Unavailable" when the processor has no such
// leaves. Queried afresh on every call.
const char* brandtext() {
    std::memset(brandbuffer, 0, sizeof brandbuffer);
    uint32_t r[4];
    if (safecpuid(0x80000000u, &r[0], &r[1], &r[2], &r[3]) != 0 || r[0] < 0x80000004u) {
        std::memcpy(brandbuffer, UNAVAILABLE, sizeof UNAVAILABLE);
        return brandbuffer;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        if (safecpuid(0x80000002u + i, &r[0], &r[1], &r[2], &r[3]) != 0) {
            std::memcpy(brandbuffer, UNAVAILABLE, sizeof UNAVAILABLE);
            return brandbuffer;
        }
        std::memcpy(brandbuffer + 16 * i, r, 16);
    }
    return brandbuffer;
}

} // namespace engine
