// The plain loop: the job's loop written the plain way over the same zlib,
// the baseline of the first table.
#include "bench.h"

namespace bench {

// The baseline: the job's loop written the plain way, with zlib's and the
// runtime's default buffers. Returns false when a file cannot be opened or
// zlib cannot finish the output.
bool plaincompress(const std::string& src, const std::string& dst, int level) {
    const char mode[] = {'w', 'b', static_cast<char>('0' + level), '\0'};
    FILE* in = std::fopen(src.c_str(), "rb");
    if (!in) return false;
    gzFile out = gzopen(dst.c_str(), mode);
    if (!out) {
        std::fclose(in);
        return false;
    }
    unsigned char block[kBlock];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) gzwrite(out, block, static_cast<unsigned>(n));
    std::fclose(in);
    return gzclose(out) == Z_OK;
}

bool plainuncompress(const std::string& src, const std::string& dst) {
    gzFile in = gzopen(src.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(dst.c_str(), "wb");
    if (!out) {
        gzclose(in);
        return false;
    }
    unsigned char block[kBlock];
    int n;
    while ((n = gzread(in, block, sizeof block)) > 0) std::fwrite(block, 1, static_cast<size_t>(n), out);
    gzclose(in);
    return std::fclose(out) == 0;
}

// Runs the plain loop on a thread of its own, as the engine runs its job,
// while this thread waits: both runners meet the scheduler the same way.
// Returns the wall time in seconds, or -1 when the loop failed.
double plainrun(bool compress, const std::string& src, const std::string& dst, int level) {
    struct Job {
        bool compress;
        const std::string &src, &dst;
        int level;
        bool ok;
        static DWORD WINAPI run(LPVOID p) {
            Job* j = static_cast<Job*>(p);
            j->ok = j->compress ? plaincompress(j->src, j->dst, j->level) : plainuncompress(j->src, j->dst);
            return 0;
        }
    } job{compress, src, dst, level, false};
    double t0 = seconds();
    UniqueHandle thread(CreateThread(nullptr, 0, Job::run, &job, 0, nullptr));
    if (!thread) return -1;
    WaitForSingleObject(thread.get(), INFINITE);
    double wall = seconds() - t0;
    return job.ok ? wall : -1;
}

} // namespace bench
