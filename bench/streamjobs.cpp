// The control's stream jobs against its file jobs on the same data:
// CompressStream and UncompressStream over memory streams
// (CreateStreamOnHGlobal) and over file streams (SHCreateStreamOnFileEx),
// beside Compress and Uncompress over the paths, at -6, each call with
// WaitExecution set. The ways take turns, one run each, REPEATS rounds, so
// that the machine's drift falls on all of them alike; each stream way's
// ratio is the median of its rounds' ratios to the file job's of the same
// round.
//
// What each way is timed for: the file job, the call (it opens, writes aside
// and puts the output in place); the memory streams, the call (the source
// made and put at its start, and the destination made, before); the file
// streams, from opening both to releasing them, which closes the files.
// Decompression reads the file job's own output in all three ways.
//
// The destination memory stream is made as large as the output can be and
// written from its start, as a host that knows the size makes it: one that
// grows as it is written reallocates its block at every write past its end
// (under Wine the whole block each time: a minute for 100 MiB in 64 KiB
// writes), which would time the allocator rather than the job.
#include <shlwapi.h>

#include "bench.h"
#include "control.h"

namespace bench {

namespace {

// {94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90}
constexpr IID kIID_IAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
// {0000033a-0000-0000-c000-000000000046}
constexpr CLSID kCLSID_InProcFreeMarshaler = {0x0000033a, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};

// Whether the control may call the stream on its job's threads: it says it
// is agile, or marshals free-threaded. Any other stream is called through
// this thread's messages, which the row then includes.
bool agile(IStream* s) {
    ComPtr<IUnknown> a;
    if (SUCCEEDED(s->QueryInterface(kIID_IAgileObject, a.outv()))) return true;
    ComPtr<IMarshal> m;
    CLSID how;
    return SUCCEEDED(s->QueryInterface(IID_IMarshal, m.outv())) &&
           SUCCEEDED(m->GetUnmarshalClass(IID_IStream, s, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &how)) &&
           IsEqualCLSID(how, kCLSID_InProcFreeMarshaler);
}

VARIANT streamvariant(IStream* s) {
    VARIANT v;
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = s;
    s->AddRef();
    return v;
}

// A memory stream that holds bytes, standing at its start.
ComPtr<IStream> memorystream(const std::string& bytes) {
    ComPtr<IStream> s;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size() ? bytes.size() : 1);
    if (!h) return s;
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    if (FAILED(CreateStreamOnHGlobal(h, TRUE, s.out()))) {
        GlobalFree(h);
        return s;
    }
    // The stream's size is the block's, which the allocator may round up.
    ULARGE_INTEGER size;
    size.QuadPart = bytes.size();
    s->SetSize(size);
    return s;
}

void rewind(IStream* s) {
    LARGE_INTEGER zero = {};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// An empty memory stream with room for n bytes, standing at its start.
ComPtr<IStream> roomystream(size_t n) {
    ComPtr<IStream> s;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, s.out()))) return s;
    ULARGE_INTEGER size;
    size.QuadPart = n;
    if (FAILED(s->SetSize(size))) s.reset();
    return s;
}

// What was written into a memory stream from its start: the bytes before
// where it stands.
std::string written(IStream* s) {
    HGLOBAL h = nullptr;
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER at = {};
    if (FAILED(GetHGlobalFromStream(s, &h)) || FAILED(s->Seek(zero, STREAM_SEEK_CUR, &at))) return {};
    const char* p = static_cast<const char*>(GlobalLock(h));
    std::string bytes(p, static_cast<size_t>(at.QuadPart));
    GlobalUnlock(h);
    return bytes;
}

ComPtr<IStream> filestream(const std::string& path, bool write) {
    ComPtr<IStream> s;
    DWORD mode = write ? STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE : STGM_READ | STGM_SHARE_DENY_WRITE;
    SHCreateStreamOnFileEx(widen(path).c_str(), mode, FILE_ATTRIBUTE_NORMAL, write ? TRUE : FALSE, nullptr, s.out());
    return s;
}

// Whether gzip data decompresses (zlib, every member) to plain.
bool inflatesto(const std::string& gz, const std::string& plain) {
    std::string back(plain.size() + 1, '\0');
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(&back[0]);
    z.avail_out = static_cast<uInt>(back.size());
    int r;
    while ((r = inflate(&z, Z_NO_FLUSH)) == Z_STREAM_END && z.avail_in > 0) inflateReset(&z);
    inflateEnd(&z);
    return r == Z_STREAM_END && back.size() - z.avail_out == plain.size() &&
           std::memcmp(back.data(), plain.data(), plain.size()) == 0;
}

struct Ratio {
    double median, least, most;
};

Ratio ratios(const std::vector<double>& way, const std::vector<double>& file) {
    std::vector<double> r;
    for (size_t i = 0; i < way.size() && i < file.size(); ++i) r.push_back(file[i] > 0 ? way[i] / file[i] : 0);
    if (r.empty()) return {0, 0, 0};
    return {median(r), *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end())};
}

} // namespace

int runstreams(const std::string& src, const std::string& dst, size_t mib, int repeats, LONG threads) {
    constexpr int kLevel = 6;
    std::string data = readall(src).substr(0, mib << 20);
    if (data.size() < (mib << 20)) {
        std::fprintf(stderr, "kelpbench: %s holds less than %zu MiB\n", src.c_str(), mib);
        return 1;
    }
    const std::string in = dst + ".in", gz = dst + ".gz", out = dst + ".out", streamgz = dst + ".stream.gz",
                      streamout = dst + ".stream.out";
    if (!writeall(in, data)) return 1;
    Bench bench;
    if (!bench.open(threads)) return 1;
    ComPtr<IStream> memoryin = memorystream(data), memorygzin, memoryout;
    bool ok = static_cast<bool>(memoryin), agilememory = ok && agile(memoryin.get()), agilefile = false;
    std::vector<double> cfile, cmemory, cstream, dfile, dmemory, dstream;
    std::string packedmemory, unpackedmemory;
    auto streamjob = [&](bool compress, IStream* from, IStream* to) {
        VARIANT a = streamvariant(from), b = streamvariant(to);
        bool done = bench.runstream(compress, a, b, kLevel);
        VariantClear(&a);
        VariantClear(&b);
        return done;
    };
    // The file streams are opened and released inside the time.
    auto filestreamjob = [&](bool compress, const std::string& from, const std::string& to) {
        ComPtr<IStream> a = filestream(from, false), b = filestream(to, true);
        if (!a || !b) {
            std::fprintf(stderr, "kelpbench: SHCreateStreamOnFileEx failed on %s or %s\n", from.c_str(), to.c_str());
            return false;
        }
        agilefile = agile(a.get());
        return streamjob(compress, a.get(), b.get());
    };
    for (int i = 0; i < repeats && ok; ++i) {
        DeleteFileA(gz.c_str());
        double t0 = seconds();
        ok = bench.filejob(true, in, gz, kLevel);
        cfile.push_back(seconds() - t0);

        rewind(memoryin.get());
        memoryout = roomystream(data.size() + data.size() / 100 + (1 << 16));
        ok = ok && memoryout;
        t0 = seconds();
        ok = ok && streamjob(true, memoryin.get(), memoryout.get());
        cmemory.push_back(seconds() - t0);
        if (ok && i == 0) packedmemory = written(memoryout.get());
        memoryout.reset();

        DeleteFileA(streamgz.c_str());
        t0 = seconds();
        ok = ok && filestreamjob(true, in, streamgz);
        cstream.push_back(seconds() - t0);

        // Decompression, of the file job's output each way.
        if (ok && !memorygzin) memorygzin = memorystream(readall(gz));
        DeleteFileA(out.c_str());
        t0 = seconds();
        ok = ok && bench.filejob(false, gz, out, 0);
        dfile.push_back(seconds() - t0);

        ok = ok && memorygzin;
        if (ok) rewind(memorygzin.get());
        memoryout = roomystream(data.size());
        ok = ok && memoryout;
        t0 = seconds();
        ok = ok && streamjob(false, memorygzin.get(), memoryout.get());
        dmemory.push_back(seconds() - t0);
        if (ok && i == 0) unpackedmemory = written(memoryout.get());
        memoryout.reset();

        DeleteFileA(streamout.c_str());
        t0 = seconds();
        ok = ok && filestreamjob(false, gz, streamout);
        dstream.push_back(seconds() - t0);
    }
    bench.close();
    // Every way's output read back: the compressed ones by zlib.
    bool same = ok && inflatesto(readall(gz), data) && inflatesto(packedmemory, data) &&
                inflatesto(readall(streamgz), data) && readall(out) == data && unpackedmemory == data &&
                readall(streamout) == data;
    for (const std::string& f : {in, gz, out, streamgz, streamout}) DeleteFileA(f.c_str());
    if (!ok) return 1;
    Ratio cm = ratios(cmemory, cfile), cs = ratios(cstream, cfile), dm = ratios(dmemory, dfile),
          ds = ratios(dstream, dfile);
    std::printf("kelpbench streams threads=%ld in=%zu runs=%zu agile_memory=%d agile_file=%d c_file=%.4f "
                "c_memory=%.4f c_stream=%.4f d_file=%.4f d_memory=%.4f d_stream=%.4f c_memory_file=%.3f "
                "c_memory_file_min=%.3f c_memory_file_max=%.3f c_stream_file=%.3f c_stream_file_min=%.3f "
                "c_stream_file_max=%.3f d_memory_file=%.3f d_memory_file_min=%.3f d_memory_file_max=%.3f "
                "d_stream_file=%.3f d_stream_file_min=%.3f d_stream_file_max=%.3f same=%d\n",
                static_cast<long>(threads), data.size(), cfile.size(), agilememory ? 1 : 0, agilefile ? 1 : 0,
                median(cfile), median(cmemory), median(cstream), median(dfile), median(dmemory), median(dstream),
                cm.median, cm.least, cm.most, cs.median, cs.least, cs.most, dm.median, dm.least, dm.most, ds.median,
                ds.least, ds.most, same ? 1 : 0);
    return 0;
}

} // namespace bench
