// The sides read and written straight through (sides.h): the caller's
// streams and the two ways every such side is reached.
#include "jobs/sides.h"

#include <io.h>

#include <algorithm>

namespace engine {

namespace {

// The most bytes one call to the caller or to WriteFile is given: both count
// in 32 bits.
constexpr size_t STEP = size_t(1) << 30;

} // namespace

void CallerStream::take(const kelp::JobStream* given) {
    stream_ = given ? *given : kelp::JobStream{};
    given_ = given != nullptr;
    ended_ = failed_ = false;
}

int CallerStream::read(void* buffer, unsigned n) {
    if (failed_) return -1;
    if (ended_ || n == 0) return 0;
    n = static_cast<unsigned>(std::min<size_t>(n, STEP));
    uint32_t got = 0;
    // A count above what was asked is no count the stream could have given:
    // a failure, as is any answer but 0.
    if (stream_.read(stream_.context, buffer, n, &got) != 0 || got > n) {
        failed_ = true;
        return -1;
    }
    ended_ = got == 0;
    return static_cast<int>(got);
}

bool CallerStream::write(const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (n > 0 && !failed_) {
        size_t piece = std::min(n, STEP);
        if (stream_.write(stream_.context, p, static_cast<uint32_t>(piece)) != 0) failed_ = true;
        p += piece;
        n -= piece;
    }
    return !failed_;
}

void CallerStream::end() {
    if (!given_) return;
    given_ = false;
    if (stream_.done) stream_.done(stream_.context);
}

int SideReader::read(void* buffer, unsigned n) const {
    return stream_ ? stream_->read(buffer, n) : _read(fd_, buffer, n);
}

bool SideWriter::write(const void* data, size_t n) const {
    if (stream_) return stream_->write(data, n);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        DWORD wrote = 0, ask = static_cast<DWORD>(std::min(n, STEP));
        if (!WriteFile(handle_, p, ask, &wrote, nullptr) || wrote == 0) return false;
        p += wrote;
        n -= wrote;
    }
    return true;
}

} // namespace engine
