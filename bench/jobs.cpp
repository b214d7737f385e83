// The tables of one control job: a case against the plain loop, its thread
// counts with the pipeline's breakdown, and its peak working set.
#include "bench.h"
#include "control.h"

namespace bench {

bool parsecase(const char* name, bool& compress, int& level) {
    if (std::strcmp(name, "d") == 0) {
        compress = false;
        level = 0;
        return true;
    }
    if (name[0] == 'c' && name[1] >= '0' && name[1] <= '9' && name[2] == 0) {
        compress = true;
        level = name[1] - '0';
        return true;
    }
    return false;
}

// Both runners on the same input, one run of each in turn, the order changing
// from one pair to the next so that neither always follows the other. The
// ratio is the median of the pairs' ratios: the machine's speed drifts, and
// two runs made back to back meet the same drift. The peak working set is
// taken after the first control job, before the plain loop has run at all.
int runcase(const char* name, const std::string& src, const std::string& dst, int repeats) {
    bool compress;
    int level;
    if (!parsecase(name, compress, level)) return 2;
    Bench bench;
    if (!bench.open(1)) return 1;
    const std::string outcontrol = dst + ".control", outplain = dst + ".plain";
    std::vector<double> cwall, chost, cjob, cdelay, cend, pwall, ratios;
    size_t peak = 0;
    bool ok = true;
    for (int i = 0; i < repeats && ok; ++i) {
        for (int turn = 0; turn < 2 && ok; ++turn) {
            bool controlturn = (turn == 0) == (i % 2 == 0);
            // Each runner writes a new file: emptying the old one would make
            // the run wait for the kernel to write back and drop its pages.
            DeleteFileA((controlturn ? outcontrol : outplain).c_str());
            if (controlturn) {
                ControlRun r;
                ok = bench.run(compress, src, outcontrol, level, r);
                if (!peak) peak = peakworkingset();
                cwall.push_back(r.wall);
                chost.push_back(r.hostcpu);
                cjob.push_back(r.jobcpu);
                cdelay.push_back(r.delay);
                cend.push_back(r.job);
            } else {
                double wall = plainrun(compress, src, outplain, level);
                ok = wall >= 0;
                if (!ok) std::fprintf(stderr, "kelpbench: the plain loop failed on %s\n", src.c_str());
                pwall.push_back(wall);
            }
        }
        if (ok) ratios.push_back(cwall.back() / pwall.back());
    }
    bench.close();
    if (!ok) return 1;
    for (size_t i = 0; i < cwall.size(); ++i)
        std::printf("kelpbench-run case=%s n=%zu control=%.4f plain=%.4f job=%.4f delay=%.4f host_cpu=%.3f "
                    "job_cpu=%.3f\n",
                    name, i, cwall[i], pwall[i], cend[i], cdelay[i], chost[i], cjob[i]);
    std::printf("kelpbench case=%s runs=%zu in=%lld control=%.4f control_min=%.4f control_max=%.4f plain=%.4f "
                "plain_min=%.4f plain_max=%.4f ratio=%.4f ratio_min=%.4f ratio_max=%.4f host_cpu=%.3f job_cpu=%.3f "
                "delay=%.4f delay_max=%.4f out_control=%lld out_plain=%lld same=%d peak=%llu\n",
                name, cwall.size(), static_cast<long long>(sizeoffile(src)), median(cwall),
                *std::min_element(cwall.begin(), cwall.end()), *std::max_element(cwall.begin(), cwall.end()),
                median(pwall), *std::min_element(pwall.begin(), pwall.end()),
                *std::max_element(pwall.begin(), pwall.end()), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                sum(chost), sum(cjob), median(cdelay), *std::max_element(cdelay.begin(), cdelay.end()),
                static_cast<long long>(sizeoffile(outcontrol)), static_cast<long long>(sizeoffile(outplain)),
                samebytes(outcontrol, outplain) ? 1 : 0, static_cast<unsigned long long>(peak));
    return 0;
}

// One "kelpbench breakdown" line of a counted pipeline: the job thread's
// seconds in each of its parts, the lock, the waits and the workers' busy
// shares of the pipeline's wall time.
void printbreakdown(const char* name, LONG threads, int32_t resolved, const kelp::PipelineStats& s) {
    uint32_t stays = std::min<uint32_t>(s.visits, kelp::kMaxThreads);
    double busy = 0, least = stays ? 1e300 : 0, most = 0;
    for (uint32_t i = 0; i < stays; ++i) {
        busy += s.busy[i];
        least = std::min(least, s.busy[i]);
        most = std::max(most, s.busy[i]);
    }
    double wall = s.wall > 0 ? s.wall : 1;
    // Fills made on a reader thread of the pipeline's own are not the job
    // thread's.
    double jobbusy = (s.reader ? 0 : s.fill) + s.emit + s.finish + s.work;
    std::printf("kelpbench breakdown case=%s threads=%ld resolved=%d units=%u slots=%u wall=%.4f job_busy=%.4f "
                "fill=%.4f emit=%.4f finish=%.4f work=%.4f wait=%.4f job_waits=%llu handed=%llu locks=%llu "
                "contended=%llu lockwait=%.4f worker_waits=%llu idle=%.4f inflight=%.2f maxinflight=%u "
                "visits=%u peak=%u busy=%.4f share=%.3f share_min=%.3f share_max=%.3f reader=%u fillwait=%.4f "
                "accepted=%u redecoded=%u overflowed=%u workerfailed=%u handedback=%u markers=%llu decoded=%llu "
                "resolve=%.4f redecode=%.4f write=%.4f\n",
                name, static_cast<long>(threads), resolved, s.units, s.slots, s.wall, jobbusy, s.fill, s.emit,
                s.finish, s.work, s.wait, static_cast<unsigned long long>(s.jobwaits),
                static_cast<unsigned long long>(s.handed), static_cast<unsigned long long>(s.locks),
                static_cast<unsigned long long>(s.contended), s.lockwait,
                static_cast<unsigned long long>(s.workerwaits), s.idle,
                s.units ? static_cast<double>(s.inflight) / s.units : 0, s.maxinflight, s.visits, s.peakworkers,
                busy, stays ? busy / stays / wall : 0, least / wall, most / wall, s.reader, s.fillwait, s.accepted,
                s.redecoded, s.overflowed, s.workerfailed, s.handedback, static_cast<unsigned long long>(s.markers),
                static_cast<unsigned long long>(s.decoded), s.resolve, s.redecode, s.write);
}

// The control alone at a thread count, REPEATS jobs into DST in turn; the
// peak working set is taken after the first.
int runthreads(const char* name, const std::string& src, const std::string& dst, int repeats, LONG threads) {
    bool compress;
    int level;
    if (!parsecase(name, compress, level)) return 2;
    Bench bench;
    if (!bench.open(threads)) return 1;
    std::vector<double> wall, host, job, ended;
    size_t peak = 0;
    for (int i = 0; i < repeats; ++i) {
        DeleteFileA(dst.c_str());
        ControlRun r;
        if (!bench.run(compress, src, dst, level, r)) {
            bench.close();
            return 1;
        }
        if (!peak) peak = peakworkingset();
        wall.push_back(r.wall);
        host.push_back(r.hostcpu);
        job.push_back(r.jobcpu);
        ended.push_back(r.job);
    }
    int32_t resolved = bench.resolvedthreads();
    // One more job, counted: where its time went (when the control tells its
    // engine, which counts).
    kelp::PipelineStats stats;
    ControlRun counted;
    bool breakdown = false;
    if (bench.count(true, &stats)) {
        DeleteFileA(dst.c_str());
        breakdown = bench.run(compress, src, dst, level, counted) && bench.count(false, &stats) && stats.units > 0;
    }
    bench.close();
    if (breakdown) printbreakdown(name, threads, resolved, stats);
    std::printf("kelpbench threads case=%s threads=%ld resolved=%d runs=%zu in=%lld wall=%.4f wall_min=%.4f "
                "wall_max=%.4f job=%.4f host_cpu=%.3f job_cpu=%.3f out=%lld peak=%llu\n",
                name, static_cast<long>(threads), resolved, wall.size(), static_cast<long long>(sizeoffile(src)),
                median(wall), *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
                median(ended), sum(host), sum(job), static_cast<long long>(sizeoffile(dst)), static_cast<unsigned long long>(peak));
    return 0;
}

// One control job in a process of its own, for the peak working set.
int runpeak(const char* name, const std::string& src, const std::string& dst, LONG threads) {
    bool compress;
    int level;
    if (!parsecase(name, compress, level)) return 2;
    Bench bench;
    if (!bench.open(threads)) return 1;
    DeleteFileA(dst.c_str());
    ControlRun r;
    bool ok = bench.run(compress, src, dst, level, r);
    size_t peak = peakworkingset();
    bench.close();
    if (!ok) return 1;
    std::printf("kelpbench peak case=%s threads=%ld in=%lld peak=%llu\n", name, static_cast<long>(threads),
                static_cast<long long>(sizeoffile(src)), static_cast<unsigned long long>(peak));
    return 0;
}

} // namespace bench
