// Many small files through the control, one job after another, against the
// plain loop over the same files.
#include "bench.h"
#include "control.h"

namespace bench {

// The plain names of the files in dir, sorted.
std::vector<std::string> filesin(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    // A directory that cannot be listed gives an empty list, which runmany reports as having no
    // files.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // Leaves out subdirectories, and with them the "." and ".." entries.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    // FindNextFile promises no order; sorting gives both runners the same sequence on any file
    // system.
    std::sort(names.begin(), names.end());
    return names;
}

// The plain loop over every file, on one thread of its own; the wall time,
// or -1 when a file failed.
double plainmany(const std::vector<std::string>& srcs, const std::vector<std::string>& dsts) {
    // Holds references to the caller's lists, which is valid because plainmany waits for the
    // thread before it returns. That wait also makes it correct to read ok afterwards without a
    // lock.
    struct Job {
        const std::vector<std::string>&srcs, &dsts;
        bool ok;
        static DWORD WINAPI run(LPVOID p) {
            Job* j = static_cast<Job*>(p);
            // Stops at the first file that fails, as the time of a partial set would mean nothing.
            for (size_t i = 0; i < j->srcs.size() && j->ok; ++i) j->ok = plaincompress(j->srcs[i], j->dsts[i], kManyLevel);
            return 0;
        }
    } job{srcs, dsts, true};
    // The clock covers creating the thread and waiting for its end, besides the compression
    // itself.
    double t0 = seconds();
    HANDLE thread = CreateThread(nullptr, 0, Job::run, &job, 0, nullptr);
    if (!thread) return -1;
    WaitForSingleObject(thread, INFINITE);
    double wall = seconds() - t0;
    CloseHandle(thread);
    return job.ok ? wall : -1;
}

// Compresses the whole set with both runners in each round and prints one time per set, not per
// file. The three path lists share one index, so entry k of each belongs to the same source.
// Returns 1 when there is nothing to compress or a job fails, and prints the table only after all
// rounds have succeeded.
int runmany(const std::string& srcdir, const std::string& outdir, int repeats) {
    std::vector<std::string> names = filesin(srcdir);
    if (names.empty()) {
        std::fprintf(stderr, "kelpbench: no files in %s\n", srcdir.c_str());
        return 1;
    }
    std::vector<std::string> srcs, outcontrol, outplain;
    for (const std::string& n : names) {
        srcs.push_back(srcdir + "\\" + n);
        outcontrol.push_back(outdir + "\\" + n + ".control.gz");
        outplain.push_back(outdir + "\\" + n + ".plain.gz");
    }
    // The result is not checked, since the call also fails when the directory already exists.
    CreateDirectoryA(outdir.c_str(), nullptr);
    Bench bench;
    if (!bench.open(1)) return 1;
    std::vector<double> cwall, pwall, ratios;
    bool ok = true;
    for (int i = 0; i < repeats && ok; ++i) {
        for (int turn = 0; turn < 2 && ok; ++turn) {
            // True in the first turn of even rounds and the second turn of odd ones: control,
            // plain, then plain, control. Neither runner always gets the file cache the other has
            // just warmed.
            bool controlturn = (turn == 0) == (i % 2 == 0);
            const std::vector<std::string>& outs = controlturn ? outcontrol : outplain;
            // Old outputs go before the clock starts, so that neither runner's time includes
            // removing or emptying them.
            for (const std::string& o : outs) DeleteFileA(o.c_str());
            if (controlturn) {
                double t0 = seconds();
                // Each job must succeed before the next starts, so the files are never compressed
                // side by side.
                for (size_t k = 0; k < srcs.size() && ok; ++k) ok = bench.filejob(true, srcs[k], outcontrol[k], kManyLevel);
                cwall.push_back(seconds() - t0);
            } else {
                double wall = plainmany(srcs, outplain);
                ok = wall >= 0;
                if (!ok) std::fprintf(stderr, "kelpbench: the plain loop failed in %s\n", srcdir.c_str());
                pwall.push_back(wall);
            }
        }
        // Both turns have run when ok still holds, so the two last entries belong to this round:
        // 2.2 s against 2.0 s gives 1.1. Pairing them keeps slow drift of the machine out of the
        // ratio.
        if (ok) ratios.push_back(cwall.back() / pwall.back());
    }
    bench.close();
    if (!ok) return 1;
    size_t same = 0;
    long long in = 0;
    for (size_t k = 0; k < srcs.size(); ++k) {
        // The comparison has to come before the deletions below. The count equals the number of
        // files when both runners wrote identical output throughout.
        same += samebytes(outcontrol[k], outplain[k]) ? 1 : 0;
        in += sizeoffile(srcs[k]);
        DeleteFileA(outcontrol[k].c_str());
        DeleteFileA(outplain[k].c_str());
    }
    // Reached only when no round failed, so both vectors have one entry per round and share the
    // index.
    for (size_t i = 0; i < cwall.size(); ++i)
        std::printf("kelpbench-many-run count=%zu n=%zu control=%.4f plain=%.4f\n", srcs.size(), i, cwall[i],
                    pwall[i]);
    std::printf("kelpbench many count=%zu in=%lld runs=%zu control=%.4f control_min=%.4f control_max=%.4f "
                "plain=%.4f ratio=%.4f ratio_min=%.4f ratio_max=%.4f same=%zu\n",
                srcs.size(), in, cwall.size(), median(cwall), *std::min_element(cwall.begin(), cwall.end()),
                *std::max_element(cwall.begin(), cwall.end()), median(pwall), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                same);
    return 0;
}

} // namespace bench
