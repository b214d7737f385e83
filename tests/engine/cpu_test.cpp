// The information commands through CallWindowProcA, against the test's own
// reading of the processor (<cpuid.h>) and of the linked zlib.
#include <gtest/gtest.h>
#include <cpuid.h>
#include <x86intrin.h>
#include <zlib.h>

#include <atomic>
#include <cstring>

#include "engine_fixture.h"

namespace {

const char FILL = '~';
const size_t BUFSIZE = 301;  // what the control passes: 300 characters and a zero

std::string cpuidvendor() {
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return "Unavailable";
    char v[13] = {};
    std::memcpy(v, &b, 4);
    std::memcpy(v + 4, &d, 4);
    std::memcpy(v + 8, &c, 4);
    return *v ? v : "Unavailable";
}

std::string cpuidbrand() {
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) return "Unavailable";
    char s[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
        unsigned r[4];
        __get_cpuid(0x80000002u + i, &r[0], &r[1], &r[2], &r[3]);
        std::memcpy(s + 16 * i, r, 16);
    }
    return *s ? s : "Unavailable";
}

std::string linkedzlib() { return zlibVersion(); }

bool hastsc() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 4));  // EDX bit 4: time-stamp counter
}

// Sends word with a buffer like the control's and returns the text, checking
// that the command returned 0 and left every byte behind the text's zero as
// it was.
std::string asktext(const EngineClient& engine, const char* word) {
    char buffer[BUFSIZE];
    std::memset(buffer, FILL, sizeof buffer);
    EXPECT_EQ(engine.call(word, reinterpret_cast<UINT_PTR>(buffer), 0), 0) << word;
    const char* end = static_cast<const char*>(std::memchr(buffer, '\0', sizeof buffer));
    if (!end) {
        ADD_FAILURE() << word << ": no terminating zero";
        return "";
    }
    for (const char* p = end + 1; p < buffer + sizeof buffer; ++p)
        if (*p != FILL) {
            ADD_FAILURE() << word << ": byte " << (p - buffer) << " behind the text was changed";
            break;
        }
    return std::string(buffer, static_cast<size_t>(end - buffer));
}

double seconds(LONGLONG ticks) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}

LONGLONG now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// "<digits>.<four digits> MHz", nothing else.
bool ismhztext(const std::string& s) {
    const std::string unit = " MHz";
    if (s.size() < unit.size() + 6 || s.compare(s.size() - unit.size(), unit.size(), unit) != 0) return false;
    std::string figure = s.substr(0, s.size() - unit.size());
    size_t point = figure.find('.');
    if (point == std::string::npos || point == 0 || figure.size() - point - 1 != 4) return false;
    for (size_t i = 0; i < figure.size(); ++i)
        if (i != point && (figure[i] < '0' || figure[i] > '9')) return false;
    return true;
}

} // namespace

struct TextCase {
    const char* word;
    std::string (*expected)();
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.word; }

class InformationText : public EngineTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(InformationText, MatchesAnIndependentReading) {
    const TextCase& c = GetParam();
    std::string expected = c.expected();
    EXPECT_EQ(asktext(*engine, c.word), expected);
    // Asked again, the same answer: the buffer is refilled, not appended to.
    EXPECT_EQ(asktext(*engine, c.word), expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, InformationText,
                         ::testing::Values(TextCase{cmd::getcpuname, cpuidvendor}, TextCase{cmd::getbrandstring, cpuidbrand},
                                           TextCase{cmd::myversion, linkedzlib}),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.word); });

namespace {

// Watches a thread's priority from outside and keeps the highest it saw.
class PriorityWatch {
public:
    PriorityWatch() {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &watched_, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        thread_ = CreateThread(nullptr, 0, watch, this, 0, nullptr);
    }
    ~PriorityWatch() { stop(); }
    int stop() {
        if (thread_) {
            done_ = true;
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            CloseHandle(watched_);
            thread_ = nullptr;
        }
        return highest_;
    }

private:
    static DWORD WINAPI watch(LPVOID p) {
        auto self = static_cast<PriorityWatch*>(p);
        while (!self->done_) {
            int q = GetThreadPriority(self->watched_);
            if (q > self->highest_) self->highest_ = q;
            Sleep(5);
        }
        return 0;
    }
    HANDLE watched_ = nullptr, thread_ = nullptr;
    std::atomic<bool> done_{false};
    std::atomic<int> highest_{THREAD_PRIORITY_IDLE};
};

// The time-stamp rate in MHz over a fifth of a second, measured here.
double ownmhz() {
    LONGLONG t0 = now();
    uint64_t c0 = __rdtsc();
    Sleep(200);
    uint64_t c1 = __rdtsc();
    LONGLONG t1 = now();
    return static_cast<double>(c1 - c0) / seconds(t1 - t0) / 1e6;
}

} // namespace

// The first "cpuspeed" spins for one second at THREAD_PRIORITY_HIGHEST and
// puts the caller's priority back; the second answers at once with the same
// text.
TEST_F(EngineTest, SpeedIsMeasuredOnceAtRaisedPriority) {
    ASSERT_TRUE(hastsc()) << "no time-stamp counter to compare with";
    double expected = ownmhz();
    HANDLE self = GetCurrentThread();
    SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL);
    PriorityWatch watch;
    LONGLONG t0 = now();
    std::string first = asktext(*engine, cmd::cpuspeed);
    LONGLONG t1 = now();
    int highest = watch.stop();
    int after = GetThreadPriority(self);
    SetThreadPriority(self, THREAD_PRIORITY_NORMAL);

    EXPECT_GE(seconds(t1 - t0), 1.0);
    EXPECT_LT(seconds(t1 - t0), 3.0);
    EXPECT_EQ(highest, THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(after, THREAD_PRIORITY_BELOW_NORMAL);
    ASSERT_TRUE(ismhztext(first)) << '"' << first << '"';
    double mhz = std::stod(first);
    EXPECT_GT(mhz, expected * 0.8) << first;
    EXPECT_LT(mhz, expected * 1.25) << first;

    LONGLONG t2 = now();
    std::string second = asktext(*engine, cmd::cpuspeed);
    EXPECT_LT(seconds(now() - t2), 0.1);
    EXPECT_EQ(second, first);
}

namespace {

std::atomic<int> countercalls{0};

BOOL WINAPI failingcounter(LARGE_INTEGER*) {
    ++countercalls;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

} // namespace

class SpeedFallback : public EngineTest, public ::testing::WithParamInterface<const char*> {};

// With either counter call failing inside the engine, "cpuspeed" answers the
// fallback with its blank and line feed, and keeps answering it without
// trying again.
TEST_P(SpeedFallback, WhenACounterCallFails) {
    ASSERT_TRUE(patchimport(engine->module(), GetParam(), reinterpret_cast<void*>(failingcounter)));
    countercalls = 0;
    EXPECT_EQ(asktext(*engine, cmd::cpuspeed), "Unavailable \n");
    EXPECT_EQ(countercalls, 1);
    EXPECT_EQ(asktext(*engine, cmd::cpuspeed), "Unavailable \n");
    EXPECT_EQ(countercalls, 1);
}

INSTANTIATE_TEST_SUITE_P(Counters, SpeedFallback,
                         ::testing::Values("QueryPerformanceCounter", "QueryPerformanceFrequency"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });
