// The window resolution of the parallel decoder (paralleldecode.cpp): a
// chunk's markers replaced by the bytes of the window before it, and the
// window carried from one chunk to the next. Run by the workers as the chain
// of chunk ends reaches their chunks, and by the job's thread for what they
// left; owns nothing.
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "reading/chunkinflate.h"

namespace engine {

bool resolvemarkers(const uint16_t* symbols, size_t n, const unsigned char* window, size_t windowlength,
                    unsigned char* out) {
    // A marker names a byte counted from the start of a full window; a
    // shorter one (a member that began less than a window ago) lacks its
    // first bytes.
    size_t missing = WINDOW - windowlength;
    // Sixteen at a time, all sixteen read before any is written, as out may
    // be the symbols' own memory; most sixteens hold no marker.
    uint16_t v[16];
    for (size_t i = 0; i < n; i += 16) {
        size_t m = n - i < 16 ? n - i : 16;
#ifdef __SSE2__
        if (m == 16) {
            // A marker's bit is its symbol's sign.
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i + 8));
            if (!(_mm_movemask_epi8(_mm_or_si128(a, b)) & 0xAAAA)) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
                continue;
            }
        }
#endif
        std::memcpy(v, symbols + i, m * sizeof *v);
        for (size_t k = 0; k < m; ++k) {
            if (v[k] < MARKER) {
                out[i + k] = static_cast<unsigned char>(v[k]);
                continue;
            }
            size_t at = static_cast<size_t>(v[k] - MARKER);
            if (at < missing) return false;
            out[i + k] = window[at - missing];
        }
    }
    return true;
}

void slidewindow(unsigned char* window, size_t* windowlength, const unsigned char* data, size_t length, bool reset) {
    size_t have = reset ? 0 : *windowlength;
    if (length >= WINDOW) {
        std::memcpy(window, data + length - WINDOW, WINDOW);
        *windowlength = WINDOW;
        return;
    }
    size_t keep = have + length > WINDOW ? WINDOW - length : have;
    std::memmove(window, window + have - keep, keep);
    std::memcpy(window + keep, data, length);
    *windowlength = keep + length;
}

} // namespace engine
