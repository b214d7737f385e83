// The data methods against the file jobs and the plain loop.
#include "bench.h"
#include "control.h"

namespace bench {

// Times in-memory compression and decompression through the control against a file job and bare
// zlib calls on the same bytes. The first loop takes the ways in turn for each round, from file to
// array to plain zlib; the last round's outputs are then compared byte for byte. Three further
// loops time 1 KiB calls, where the unpack loop reads what the pack loop left behind. One flag,
// ok, runs through all loops, so a first failure stops the remaining work, yet cleanup still
// happens before the result is reported.
int rundata(const std::string& src, const std::string& dst, size_t mib, int repeats, LONG threads) {
    std::string data = readall(src).substr(0, mib << 20);
    if (data.size() < (mib << 20)) {
        std::fprintf(stderr, "kelpbench: %s holds less than %zu MiB\n", src.c_str(), mib);
        return 1;
    }
    // The cut data goes to a file of its own, so that the file job compresses exactly the bytes
    // the arrays hold and not the whole of src.
    const std::string in = dst + ".in", gz = dst + ".gz";
    if (!writeall(in, data)) return 1;
    Bench bench;
    if (!bench.open(threads)) return 1;
    ComPtr<kelp::_KelpGzip3> ctl;
    if (FAILED(CoCreateInstance(kelp::CLSID_KelpGzip, nullptr, CLSCTX_INPROC_SERVER, kelp::IID__KelpGzip3,
                                ctl.outv())) ||
        FAILED(ctl->put_Threads(threads)))
        return 1;
    // Copies n bytes into a new one-dimensional byte array. The VARIANT returned owns that array,
    // so the VariantClear calls at the end free it. The access call locks the data and must be
    // paired with the unaccess call, as a locked array cannot be destroyed.
    auto bytes = [](const char* p, size_t n) {
        VARIANT v;
        V_VT(&v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&v) = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
        void* d;
        SafeArrayAccessData(V_ARRAY(&v), &d);
        std::memcpy(d, p, n);
        SafeArrayUnaccessData(V_ARRAY(&v));
        return v;
    };
    VARIANT missing, level, whole = bytes(data.data(), data.size()), packed, unpacked;
    // An error VARIANT with this code is how Automation marks an optional argument as left out.
    V_VT(&missing) = VT_ERROR, V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    V_VT(&level) = VT_I4, V_I4(&level) = 6;
    VariantInit(&packed);
    VariantInit(&unpacked);
    std::vector<double> file, mem, plain, unmem, unplain;
    // One deflate call with Z_FINISH must fit the whole stream, so there is room for data that
    // does not shrink: 1 MiB gets 1048576 + 10485 + 1024 = 1060085 bytes. The way back needs
    // exactly the input's size.
    std::string plainout(data.size() + data.size() / 100 + 1024, '\0'), back(data.size(), '\0');
    bool ok = true, same = false;
    for (int i = 0; i < repeats && ok; ++i) {
        DeleteFileA(gz.c_str());
        double t0 = seconds();
        ok = bench.filejob(true, in, gz, 6);
        file.push_back(seconds() - t0);
        // Freeing the last round's array comes before the clock starts, so its cost is not counted
        // as compression.
        VariantClear(&packed);
        t0 = seconds();
        ok = ok && SUCCEEDED(ctl->CompressData(whole, level, missing, &packed));
        mem.push_back(seconds() - t0);
        VariantClear(&unpacked);
        t0 = seconds();
        ok = ok && SUCCEEDED(ctl->UncompressData(packed, missing, missing, &unpacked));
        unmem.push_back(seconds() - t0);
        z_stream z{};
        t0 = seconds();
        // Window bits 31 are 15 for a 32 KiB window plus 16 for a gzip header and trailer. Setup
        // and teardown of the stream lie inside the timed span.
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(&data[0]);
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(&plainout[0]);
        z.avail_out = static_cast<uInt>(plainout.size());
        ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
        size_t plainlength = z.total_out;
        deflateEnd(&z);
        plain.push_back(seconds() - t0);
        // Back to zeros before inflate uses it: null allocators make zlib take its own.
        z = z_stream{};
        t0 = seconds();
        inflateInit2(&z, 31);
        z.next_in = reinterpret_cast<Bytef*>(&plainout[0]);
        z.avail_in = static_cast<uInt>(plainlength);
        z.next_out = reinterpret_cast<Bytef*>(&back[0]);
        z.avail_out = static_cast<uInt>(back.size());
        ok = ok && inflate(&z, Z_FINISH) == Z_STREAM_END;
        inflateEnd(&z);
        unplain.push_back(seconds() - t0);
    }
    if (ok) {
        // Within this block the name hides the vector of file timings, which the final line
        // prints. The sizes are compared first, so memcmp runs only when both sides have the same
        // length.
        std::string file = readall(gz);
        void* p;
        SafeArrayAccessData(V_ARRAY(&packed), &p);
        same = file.size() == V_ARRAY(&packed)->rgsabound[0].cElements && std::memcmp(file.data(), p, file.size()) == 0;
        SafeArrayUnaccessData(V_ARRAY(&packed));
    }
    // Small calls: 1 KiB slices of the data, each compressed and read back.
    const int kCalls = 100000;
    const size_t kSlice = 1024;
    std::vector<VARIANT> slices;
    // The 256 slices start 40 KiB apart, so the last one ends at 255 * 40 + 1 = 10201 KiB and the
    // data must reach that far.
    for (size_t at = 0; slices.size() < 256; at += 40 * kSlice) slices.push_back(bytes(data.data() + at, kSlice));
    std::vector<VARIANT> small(slices.size());
    for (VARIANT& v : small) VariantInit(&v);
    double t0 = seconds();
    for (int i = 0; i < kCalls && ok; ++i) {
        // The results stay in 256 slots for the unpack loop below. Call 256 returns to slot 0 with
        // slice 0 again, so a slot always holds the packed form of its own slice. Clearing the old
        // result counts towards the time.
        VARIANT& out = small[i % small.size()];
        VariantClear(&out);
        ok = SUCCEEDED(ctl->CompressData(slices[i % slices.size()], level, missing, &out));
    }
    // Microseconds per call: 2.5 seconds over 100000 calls give 25.
    double smallpack = (seconds() - t0) / kCalls * 1e6;
    VARIANT r;
    VariantInit(&r);
    t0 = seconds();
    for (int i = 0; i < kCalls && ok; ++i) {
        VariantClear(&r);
        ok = SUCCEEDED(ctl->UncompressData(small[i % small.size()], missing, missing, &r));
    }
    double smallunpack = (seconds() - t0) / kCalls * 1e6;
    // The plain zlib loop on the same slices: a deflate stream made, used and
    // ended per call, as each call of CompressData does.
    std::string tiny(2 * kSlice, '\0');
    t0 = seconds();
    for (int i = 0; i < kCalls && ok; ++i) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // The same offsets as the slices above: call 257 takes slice 1, at byte 40960.
        size_t at = (i % 256) * 40 * kSlice;
        z.next_in = reinterpret_cast<Bytef*>(&data[at]);
        z.avail_in = static_cast<uInt>(kSlice);
        z.next_out = reinterpret_cast<Bytef*>(&tiny[0]);
        z.avail_out = static_cast<uInt>(tiny.size());
        ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
        deflateEnd(&z);
    }
    double smallplain = (seconds() - t0) / kCalls * 1e6;
    // These were all filled or initialised earlier, so clearing them is valid after a failure too.
    // The level and the missing argument own no memory and need no clearing.
    for (VARIANT* v : {&whole, &packed, &unpacked, &r}) VariantClear(v);
    for (VARIANT& v : slices) VariantClear(&v);
    for (VARIANT& v : small) VariantClear(&v);
    bench.close();
    DeleteFileA(in.c_str());
    DeleteFileA(gz.c_str());
    if (!ok) {
        std::fprintf(stderr, "kelpbench: a data call failed\n");
        return 1;
    }
    // The ratios here are quotients of two medians, not medians of per-round ratios as in the case
    // and many tables.
    std::printf("kelpbench data threads=%ld in=%zu runs=%zu file=%.4f data=%.4f plain=%.4f data_file=%.3f "
                "data_plain=%.3f same=%d unpack=%.4f plain_unpack=%.4f unpack_plain=%.3f small_pack_us=%.1f "
                "small_unpack_us=%.1f small_plain_pack_us=%.1f\n",
                static_cast<long>(threads), data.size(), mem.size(), median(file), median(mem), median(plain),
                median(mem) / median(file), median(mem) / median(plain), same ? 1 : 0, median(unmem),
                median(unplain), median(unmem) / median(unplain), smallpack, smallunpack, smallplain);
    return 0;
}

} // namespace bench
