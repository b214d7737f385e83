// Clocks, processor times, memory and files, for every table.
#include "bench.h"

namespace bench {

// Supplies the clocks, processor times, file helpers and small statistics that the benchmark
// tables are built from. Times are in seconds as doubles; a wall time is the difference of two
// readings of the performance counter, whose frequency is fetched once and kept. Failures come
// back as plain values, such as 0, -1, false or an empty string, so callers must tell them from
// real results.
double seconds() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(freq.QuadPart);
}

// Adds two durations, each counted in units of 100 ns and split into 32-bit halves: 15000000 and
// 5000000 units make 2.0 seconds.
double filetimeseconds(const FILETIME& a, const FILETIME& b) {
    ULARGE_INTEGER x, y;
    x.LowPart = a.dwLowDateTime, x.HighPart = a.dwHighDateTime;
    y.LowPart = b.dwLowDateTime, y.HighPart = b.dwHighDateTime;
    return static_cast<double>(x.QuadPart + y.QuadPart) / 1e7;
}

// User plus kernel processor time of a thread or of the whole process.
double threadcpu(HANDLE thread) {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(thread, &created, &ended, &kernel, &user)) return 0;
    return filetimeseconds(kernel, user);
}

double processcpu() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    return filetimeseconds(kernel, user);
}

// The peak covers the process's whole life and never falls, so a caller must read it before other
// work can raise it.
size_t peakworkingset() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
    return pmc.PeakWorkingSetSize;
}

// Gives -1 when the file's attributes cannot be read, which keeps a missing file apart from an
// empty one.
int64_t sizeoffile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA fa;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &fa)) return -1;
    return (static_cast<int64_t>(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
}

// True when the two files hold the same bytes, read in pieces: they are as
// large as the corpus.
std::string readall(const std::string& path) {
    std::string data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    return data;
}

bool writeall(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered bytes may reach the disk only at fclose, so a failed close counts as a failed
    // write.
    if (f && std::fclose(f) != 0) ok = false;
    return ok;
}

// False when either file cannot be opened; two empty files are equal. Files of 100000 bytes are
// compared as 65536, then 34464, then 0 bytes, which ends the loop. The buffers are static, so two
// threads must not call this at once.
bool samebytes(const std::string& a, const std::string& b) {
    FILE* x = std::fopen(a.c_str(), "rb");
    FILE* y = std::fopen(b.c_str(), "rb");
    bool same = x && y;
    static char bx[65536], by[65536];
    while (same) {
        size_t n = std::fread(bx, 1, sizeof bx, x), m = std::fread(by, 1, sizeof by, y);
        same = n == m && std::memcmp(bx, by, n) == 0;
        if (n == 0) break;
    }
    if (x) std::fclose(x);
    if (y) std::fclose(y);
    return same;
}


std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    // The count includes the terminating null: "abc" gives 4, and the string gets 3 characters. A
    // failed conversion gives 0 and so an empty string.
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
    return w;
}

// Sorts its own copy, so the caller's values keep their run order. An even count averages the
// middle two: 1, 2, 3, 10 give 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

} // namespace bench
