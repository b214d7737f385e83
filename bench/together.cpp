// Several controls at once against one control on the whole source.
#include "bench.h"
#include "control.h"

namespace bench {

// One control for "together": created on this thread, its events counted.
struct Member {
    ComPtr<kelp::_KelpGzip2> ctl;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    Events events;

    bool open(LONG threads) {
        ComPtr<IConnectionPointContainer> cpc;
        return SUCCEEDED(CoCreateInstance(kelp::CLSID_KelpGzip, nullptr, CLSCTX_INPROC_SERVER, kelp::IID__KelpGzip2,
                                          ctl.outv())) &&
               SUCCEEDED(ctl->QueryInterface(IID_IConnectionPointContainer, cpc.outv())) &&
               SUCCEEDED(cpc->FindConnectionPoint(kelp::DIID___KelpGzip, point.out())) &&
               SUCCEEDED(point->Advise(&events, &cookie)) && SUCCEEDED(ctl->put_Threads(threads));
    }
    bool start(const std::string& src, const std::string& dst) {
        kelp::UniqueBstr a(SysAllocString(widen(src).c_str())), b(SysAllocString(widen(dst).c_str()));
        events.number = -1;
        events.finishedat = 0;
        DeleteFileA(dst.c_str());
        VARIANT result;
        return SUCCEEDED(ctl->Compress(a.get(), b.get(), kManyLevel, &result));
    }
    ~Member() {
        if (point) point->Unadvise(cookie);
    }
};

// Starts every member's job at once and pumps until all have finished; the
// wall time, or -1 when one failed.
double together(std::vector<std::unique_ptr<Member>>& members, const std::vector<std::string>& srcs,
                const std::vector<std::string>& dsts) {
    double t0 = seconds();
    for (size_t i = 0; i < members.size(); ++i)
        if (!members[i]->start(srcs[i], dsts[i])) return -1;
    for (;;) {
        bool all = true;
        for (auto& m : members) all = all && m->events.finishedat > 0;
        if (all) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    double wall = seconds() - t0;
    for (auto& m : members)
        if (m->events.number != 0) return -1;
    return wall;
}

int runtogether(const std::string& src, const std::string& dir, int repeats, LONG threads) {
    constexpr int kParts = 4;
    CreateDirectoryA(dir.c_str(), nullptr);
    std::vector<std::string> parts, partsout;
    {
        std::string data;
        FILE* f = std::fopen(src.c_str(), "rb");
        if (!f) return 1;
        static char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
        std::fclose(f);
        size_t each = data.size() / kParts;
        for (int i = 0; i < kParts; ++i) {
            parts.push_back(dir + "\\part" + std::to_string(i));
            partsout.push_back(parts.back() + ".gz");
            FILE* o = std::fopen(parts.back().c_str(), "wb");
            if (!o) return 1;
            std::fwrite(data.data() + i * each, 1, i + 1 == kParts ? data.size() - i * each : each, o);
            std::fclose(o);
        }
    }
    std::vector<std::unique_ptr<Member>> four, one;
    for (int i = 0; i < kParts; ++i) four.push_back(std::make_unique<Member>());
    one.push_back(std::make_unique<Member>());
    for (auto* set : {&four, &one})
        for (auto& m : *set)
            if (!m->open(threads)) return 1;
    std::vector<double> wfour, wone, ratios;
    for (int i = 0; i < repeats; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            bool fourturn = (turn == 0) == (i % 2 == 0);
            double w = fourturn ? together(four, parts, partsout) : together(one, {src}, {dir + "\\whole.gz"});
            if (w < 0) {
                std::fprintf(stderr, "kelpbench: a job failed\n");
                return 1;
            }
            (fourturn ? wfour : wone).push_back(w);
        }
        ratios.push_back(wfour.back() / wone.back());
    }
    for (const std::string& p : parts) DeleteFileA(p.c_str());
    for (const std::string& p : partsout) DeleteFileA(p.c_str());
    DeleteFileA((dir + "\\whole.gz").c_str());
    four.clear();
    one.clear();
    std::printf("kelpbench together threads=%ld in=%lld runs=%zu four=%.4f one=%.4f ratio=%.4f ratio_min=%.4f "
                "ratio_max=%.4f\n",
                static_cast<long>(threads), static_cast<long long>(sizeoffile(src)), wfour.size(), median(wfour),
                median(wone), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}

// The data methods on the first MIB of SRC held in memory, against the file
// job on the same bytes (DST.in to DST.gz) and the plain zlib loop in memory
// (one deflate and one inflate over the whole buffer), each the median of
// REPEATS; then 100,000 calls of 1 KiB each way, in microseconds per call.

} // namespace bench
