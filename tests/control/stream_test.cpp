// The stream jobs of _KelpGzip5, through COM: sources and destinations that
// are system streams, a stream of the test's own (short reads, failures,
// refusals, agile or bound to this apartment) or paths, checked by zlib; the
// errors they end with; pause, cancel, several at once; and which threads a
// stream is called on.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../engine/gzip_fixtures.h"
#include "control_client.h"
#include "files.h"
#include "jobmessages.h"

namespace {

// An in-memory IStream with the faults a host's streams have. Bound to the
// apartment that made it unless agile, when it aggregates the free-threaded
// marshaler as the system's streams do. It records the threads that called
// it and every move of its position, which a job must never make.
class TestStream final : public IStream {
public:
    struct Faults {
        bool agile = false;
        size_t most = 0;           // the most bytes a Read gives; 0: what is asked
        int64_t failreadat = -1;   // a Read at or past this position fails
        int64_t failwriteat = -1;  // a Write once this much is written fails
        int64_t refuseat = -1;     // ... or takes nothing
        bool nosize = false;       // Stat fails
    };
    static constexpr HRESULT kFailure = HRESULT_FROM_WIN32(ERROR_NETNAME_DELETED);

    TestStream(std::string data, Faults f) : data_(std::move(data)), f_(f) {
        InitializeCriticalSection(&lock_);
        if (f_.agile) CoCreateFreeThreadedMarshaler(this, ftm_.out());
    }
    ~TestStream() { DeleteCriticalSection(&lock_); }

    std::string written;
    std::set<DWORD> threads;
    size_t at() const { return at_; }
    int moves = 0, commits = 0, writesafterrefusal = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IMarshal && ftm_) return ftm_->QueryInterface(riid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return n;
    }
    STDMETHODIMP Read(void* buffer, ULONG n, ULONG* got) override {
        seen();
        if (f_.failreadat >= 0 && static_cast<int64_t>(at_) >= f_.failreadat) return kFailure;
        size_t give = std::min<size_t>(n, data_.size() - at_);
        if (f_.most) give = std::min(give, f_.most);
        if (f_.failreadat >= 0) give = std::min<size_t>(give, static_cast<size_t>(f_.failreadat) - at_);
        std::memcpy(buffer, data_.data() + at_, give);
        at_ += give;
        if (got) *got = static_cast<ULONG>(give);
        return give < n ? S_FALSE : S_OK;
    }
    STDMETHODIMP Write(const void* data, ULONG n, ULONG* put) override {
        seen();
        if (put) *put = 0;
        if (refused_) ++writesafterrefusal;
        if (f_.refuseat >= 0 && static_cast<int64_t>(written.size()) >= f_.refuseat) {
            refused_ = true;
            return S_OK;
        }
        if (f_.failwriteat >= 0 && static_cast<int64_t>(written.size()) >= f_.failwriteat) return kFailure;
        // Takes at most 1,000 bytes a call: a writer must go on with the rest.
        ULONG take = std::min<ULONG>(n, 1000);
        written.append(static_cast<const char*>(data), take);
        if (put) *put = take;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        seen();
        if (move.QuadPart != 0 || origin != STREAM_SEEK_CUR) {
            ++moves;
            return STG_E_INVALIDFUNCTION;
        }
        if (at) at->QuadPart = at_;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override {
        ++commits;
        return S_OK;
    }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG* st, DWORD) override {
        if (f_.nosize) return E_NOTIMPL;
        *st = STATSTG();
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = data_.size();
        return S_OK;
    }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    void seen() {
        EnterCriticalSection(&lock_);
        threads.insert(GetCurrentThreadId());
        LeaveCriticalSection(&lock_);
    }
    LONG refs_ = 1;
    std::string data_;
    size_t at_ = 0;
    Faults f_;
    bool refused_ = false;
    ComPtr<IUnknown> ftm_;
    CRITICAL_SECTION lock_;
};

VARIANT objectvariant(IUnknown* p) {
    VARIANT v;
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = p;  // borrowed: the caller keeps its reference
    return v;
}

VARIANT stringvariant(BSTR s) {
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = s;
    return v;
}

VARIANT nullvariant() {
    VARIANT v;
    V_VT(&v) = VT_NULL;
    return v;
}

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

VARIANT missingvariant() {
    VARIANT v;
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
    return v;
}

// The bytes of an HGLOBAL stream, wherever it stands.
std::string hglobalbytes(IStream* s) {
    HGLOBAL h = nullptr;
    if (FAILED(GetHGlobalFromStream(s, &h))) return "<no memory>";
    STATSTG st = {};
    s->Stat(&st, STATFLAG_NONAME);
    const char* p = static_cast<const char*>(GlobalLock(h));
    std::string out(p, static_cast<size_t>(st.cbSize.QuadPart));
    GlobalUnlock(h);
    return out;
}

ComPtr<IStream> hglobalwith(const std::string& data) {
    ComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.out()), S_OK);
    ULONG put = 0;
    if (!data.empty()) s->Write(data.data(), static_cast<ULONG>(data.size()), &put);
    LARGE_INTEGER zero = {};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
}

class Streams : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    ScratchDir dir{"streams"};

    // The control's stream methods, early-bound.
    static ComPtr<kelp::_KelpGzip5> five(Control& c) {
        ComPtr<kelp::_KelpGzip5> f;
        EXPECT_EQ(c.ctl->QueryInterface(kelp::IID__KelpGzip5, f.outv()), S_OK);
        return f;
    }
    static HRESULT run(Control& c, bool compress, VARIANT src, VARIANT dst, VARIANT level = missingvariant()) {
        ComPtr<kelp::_KelpGzip5> f = five(c);
        VARIANT r;
        return compress ? f->CompressStream(src, dst, level, &r) : f->UncompressStream(src, dst, &r);
    }
    static std::wstring lasterrorevent(Control& c) {
        for (auto it = c.sink.events.rbegin(); it != c.sink.events.rend(); ++it)
            if (it->rfind(L"ErrorCode ", 0) == 0) return *it;
        return L"";
    }
};

enum class Kind { Memory, FileStream, Own, OwnAgile, Path };
const char* kindname(Kind k) {
    switch (k) {
    case Kind::Memory: return "memory";
    case Kind::FileStream: return "file stream";
    case Kind::Own: return "own stream (short reads)";
    case Kind::OwnAgile: return "own agile stream";
    case Kind::Path: return "path";
    }
    return "?";
}

// One side of a table case, made and read back.
struct Side {
    Kind kind;
    std::string path;
    ComPtr<IStream> system;
    TestStream* own = nullptr;  // held by `system` as well
    kelp::UniqueBstr name;

    Side(Kind k, const std::string& file, const std::string* data) : kind(k), path(file) {
        TestStream::Faults f;
        f.most = 7777;
        switch (k) {
        case Kind::Memory: system = hglobalwith(data ? *data : std::string()); break;
        case Kind::FileStream:
            if (data) writefile(path, *data);
            EXPECT_EQ(SHCreateStreamOnFileEx(widen(path).c_str(),
                                             data ? STGM_READ | STGM_SHARE_DENY_WRITE
                                                  : STGM_CREATE | STGM_WRITE | STGM_SHARE_DENY_WRITE,
                                             FILE_ATTRIBUTE_NORMAL, data ? FALSE : TRUE, nullptr, system.out()),
                      S_OK);
            break;
        case Kind::OwnAgile: f.agile = true; [[fallthrough]];
        case Kind::Own:
            own = new TestStream(data ? *data : std::string(), f);
            system = ComPtr<IStream>(own);
            own->Release();
            break;
        case Kind::Path:
            if (data) writefile(path, *data);
            name.reset(Control::bstr(path));
            break;
        }
    }
    VARIANT variant() const { return kind == Kind::Path ? stringvariant(name.get()) : objectvariant(system.get()); }
    std::string bytes() {
        switch (kind) {
        case Kind::Memory: return hglobalbytes(system.get());
        case Kind::FileStream: system.reset(); return readfile(path);
        case Kind::Own: case Kind::OwnAgile: return own->written;
        case Kind::Path: return readfile(path);
        }
        return "";
    }
};

// Every kind of source into every kind of destination, both ways, on one
// thread and on all: the output is what zlib makes of it or made it from,
// and a stream of this apartment was called on this thread alone.
TEST_F(Streams, EverySourceIntoEveryDestination) {
    const std::string plain = loglines(700000, 30) + textdata(200000);
    const std::string gz = gzipmember(plain.substr(0, 400000)) + gzipmember(plain.substr(400000));
    const Kind sources[] = {Kind::Memory, Kind::FileStream, Kind::Own, Kind::OwnAgile, Kind::Path};
    const Kind destinations[] = {Kind::Memory, Kind::FileStream, Kind::Own, Kind::Path};
    int n = 0;
    for (bool compress : {true, false})
        for (LONG threads : {1, 0})
            for (Kind from : sources)
                for (Kind to : destinations) {
                    std::string what = std::string(compress ? "compress " : "uncompress ") + kindname(from) +
                                       " into " + kindname(to) + " threads " + std::to_string(threads);
                    SCOPED_TRACE(what);
                    ++n;
                    Side in(from, dir / ("in" + std::to_string(n)), compress ? &plain : &gz);
                    Side out(to, dir / ("out" + std::to_string(n)), nullptr);
                    Control c;
                    c.threads(threads);
                    c.wait(true);
                    ASSERT_EQ(run(c, compress, in.variant(), out.variant()), S_OK);
                    ASSERT_TRUE(c.waitfinished());
                    EXPECT_EQ(c.lasterror(), 0) << (c.sink.events.size() > 1 ? narrow(c.sink.events[1]) : "");
                    std::string got = out.bytes();
                    if (compress) EXPECT_TRUE(zlibinflate(got, 31) == plain);
                    else EXPECT_TRUE(got == plain) << got.size() << " bytes of " << plain.size();
                    for (Side* s : {&in, &out})
                        if (s->kind == Kind::Own) {
                            EXPECT_EQ(s->own->threads, std::set<DWORD>{GetCurrentThreadId()});
                            EXPECT_EQ(s->own->moves, 0);
                        }
                    if (out.own) {
                        EXPECT_EQ(out.own->commits, 1);
                    }
                    DOUBLE done = -1;
                    five(c)->get_BytesDone(&done);
                    EXPECT_EQ(done, static_cast<double>(compress ? plain.size() : gz.size()));
                }
}

// A stream that fails or refuses ends the job with the file methods' read or
// write error, the HRESULT in its description; a refusing destination is
// given nothing more. A damaged gzip stream is 14, with what came before the
// damage written.
TEST_F(Streams, FailuresEndTheJob) {
    const std::string plain = textdata(600000);
    std::string damaged = gzipmember(plain);
    damaged[damaged.size() / 2] ^= 0x55;
    char hr[16];
    wsprintfA(hr, "(0x%08X)", static_cast<unsigned>(TestStream::kFailure));
    struct Case {
        const char* name;
        bool compress;
        const std::string& data;
        TestStream::Faults in, out;
        LONG number;
        bool hresult;
    };
    const std::string gz = gzipmember(plain);
    TestStream::Faults none, failread, failgzip, failwrite, refuse;
    failread.failreadat = 200000;
    failgzip.failreadat = static_cast<int64_t>(gz.size() / 2);
    failwrite.failwriteat = 5000;
    refuse.refuseat = 3000;
    const Case cases[] = {
        {"source fails", true, plain, failread, none, kelp::JOB_READ_FAILED, true},
        {"destination fails", true, plain, none, failwrite, kelp::JOB_WRITE_FAILED, true},
        {"destination refuses", true, plain, none, refuse, kelp::JOB_WRITE_FAILED, false},
        {"gzip source fails", false, gz, failgzip, none, kelp::JOB_READ_FAILED, true},
        {"decoded destination refuses", false, gz, none, refuse, kelp::JOB_WRITE_FAILED, false},
        {"damaged gzip", false, damaged, none, none, kelp::kDataErrorNumber, false},
    };
    for (const Case& k : cases)
        for (bool agile : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (agile ? ", agile" : ""));
            TestStream::Faults fin = k.in, fout = k.out;
            fin.agile = fout.agile = agile;
            ComPtr<TestStream> in(new TestStream(k.data, fin)), out(new TestStream("", fout));
            in->Release();
            out->Release();
            Control c;
            c.threads(1);
            c.wait(true);
            ASSERT_EQ(run(c, k.compress, objectvariant(in.get()), objectvariant(out.get())), S_OK);
            ASSERT_TRUE(c.waitfinished());
            EXPECT_EQ(c.lasterror(), k.number);
            std::wstring event = lasterrorevent(c);
            EXPECT_EQ(event.find(widen(hr)) != std::wstring::npos, k.hresult) << narrow(event);
            EXPECT_EQ(out->writesafterrefusal, 0);
            EXPECT_EQ(out->commits, 0);
            // What a failure cut short is the start of the data; what damage
            // ended holds the data up to the damage, and whatever the bytes
            // from there decoded to before the decoder could tell.
            if (!k.compress && k.number != kelp::kDataErrorNumber) {
                EXPECT_TRUE(isprefix(out->written, plain)) << out->written.size();
            }
            if (k.number == kelp::kDataErrorNumber) {
                EXPECT_TRUE(isprefix(plain.substr(0, 100000), out->written)) << out->written.size();
            }
        }
}

// The arguments the methods refuse, as the file methods refuse theirs:
// ErrorCode then Finished, nothing raised.
TEST_F(Streams, ArgumentsRefused) {
    ComPtr<IStream> a = hglobalwith("some data"), b = hglobalwith("");
    kelp::UniqueBstr empty(SysAllocString(L"")), missingfile(Control::bstr(dir / "none.txt"));
    VARIANT nothing;
    VariantInit(&nothing);
    VARIANT number;
    V_VT(&number) = VT_I4;
    V_I4(&number) = 7;
    VARIANT ten;
    V_VT(&ten) = VT_I4;
    V_I4(&ten) = 10;
    kelp::UniqueBstr word(SysAllocString(L"fast"));
    ComPtr<IUnknown> nostream;
    ASSERT_EQ(CoCreateInstance(kelp::CLSID_KelpGzip, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nostream.outv()),
              S_OK);
    struct Case {
        const char* name;
        VARIANT src, dst, level;
        LONG number;
    } cases[] = {
        {"empty source", nothing, objectvariant(b.get()), missingvariant(), 5},
        {"number destination", objectvariant(a.get()), number, missingvariant(), 6},
        {"object without a stream", objectvariant(nostream.get()), objectvariant(b.get()), missingvariant(), 5},
        {"one stream both ways", objectvariant(a.get()), objectvariant(a.get()), missingvariant(), 2},
        {"empty path", stringvariant(empty.get()), objectvariant(b.get()), missingvariant(), 3},
        {"missing file", stringvariant(missingfile.get()), objectvariant(b.get()), missingvariant(), 5},
        {"level 10", objectvariant(a.get()), objectvariant(b.get()), ten, 12},
        {"level a word", objectvariant(a.get()), objectvariant(b.get()), stringvariant(word.get()), 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Control c;
        ASSERT_EQ(run(c, true, k.src, k.dst, k.level), S_OK);
        EXPECT_EQ(c.lasterror(), k.number);
        ASSERT_EQ(c.sink.events.size(), 2u);
        EXPECT_EQ(c.sink.events.back(), L"Finished");
    }
    EXPECT_EQ(hglobalbytes(b.get()), "");
}

// A long job into a stream: Progress follows the source's size, a pause
// holds it, a cancel ends it with Cancelled and what was written so far a
// whole gzip member of what was read. A source with no size stays at 0.
TEST_F(Streams, PauseCancelAndProgress) {
    const std::string plain = textdata(24 << 20, 5);
    for (bool sized : {true, false}) {
        SCOPED_TRACE(sized ? "sized" : "no size");
        TestStream::Faults f;
        f.nosize = !sized;
        ComPtr<TestStream> in(new TestStream(plain, f)), out(new TestStream("", {}));
        in->Release();
        out->Release();
        Control c;
        c.threads(1);
        std::vector<LONG> progress;
        c.sink.onProgress = [&](LONG v) { progress.push_back(v); };
        ASSERT_EQ(run(c, true, objectvariant(in.get()), objectvariant(out.get()), nullvariant()), S_OK);
        // A Null level is no number: refused before anything started.
        EXPECT_EQ(c.lasterror(), 12);
        c.sink.events.clear();
        c.sink.finishedcount = 0;
        progress.clear();
        VARIANT nine;
        V_VT(&nine) = VT_I4;
        V_I4(&nine) = 9;
        ASSERT_EQ(run(c, true, objectvariant(in.get()), objectvariant(out.get()), nine), S_OK);
        DOUBLE before = 0, after = 0;
        ASSERT_TRUE(pumpuntil([&] {
            five(c)->get_BytesDone(&before);
            return before > (2 << 20);
        }));
        c.ctl->PauseExecution(nullptr);
        pumpuntil([] { return false; }, 300);
        five(c)->get_BytesDone(&before);
        pumpuntil([] { return false; }, 300);
        five(c)->get_BytesDone(&after);
        VARIANT_BOOL busy = VARIANT_FALSE;
        ComPtr<kelp::_KelpGzip3> three;
        c.ctl->QueryInterface(kelp::IID__KelpGzip3, three.outv());
        three->get_Busy(&busy);
        EXPECT_EQ(busy, VARIANT_TRUE);
        // A paused job still reads a block at each wait.
        EXPECT_LT(after - before, 1 << 20);
        c.ctl->CancelExecution(nullptr);
        ASSERT_TRUE(c.waitfinished());
        VARIANT_BOOL cancelled = VARIANT_FALSE;
        three->get_Cancelled(&cancelled);
        EXPECT_EQ(cancelled, VARIANT_TRUE);
        EXPECT_EQ(c.lasterror(), 0);
        std::string read = zlibinflate(out->written, 31);
        EXPECT_TRUE(isprefix(read, plain));
        EXPECT_LT(read.size(), plain.size());
        EXPECT_EQ(out->commits, 0);
        bool moved = std::any_of(progress.begin(), progress.end(), [](LONG v) { return v > 0 && v < 100; });
        EXPECT_EQ(moved, sized) << progress.size() << " Progress events";
    }
}

// Jobs of several controls at once, streams of this apartment and agile
// ones, each with its own output; then a stream job and a file job in turn
// on one control.
TEST_F(Streams, SeveralAtOnceAndInTurn) {
    std::vector<std::string> data;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<ComPtr<TestStream>> ins, outs;
    for (int i = 0; i < 4; ++i) {
        data.push_back(textdata(3 << 20, 10 + i));
        TestStream::Faults f;
        f.agile = i % 2 == 1;
        ins.emplace_back(new TestStream(data.back(), f));
        outs.emplace_back(new TestStream("", f));
        ins.back()->Release();
        outs.back()->Release();
        controls.push_back(std::make_unique<Control>());
        controls.back()->threads(i % 2 ? 0 : 1);
        ASSERT_EQ(run(*controls.back(), true, objectvariant(ins.back().get()), objectvariant(outs.back().get())),
                  S_OK);
    }
    ASSERT_TRUE(pumpuntil([&] {
        return std::all_of(controls.begin(), controls.end(), [](auto& c) { return c->sink.finishedcount == 1; });
    }));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(controls[i]->lasterror(), 0);
        EXPECT_TRUE(zlibinflate(outs[i]->written, 31) == data[i]);
    }

    Control c;
    c.wait(true);
    const std::string plain = textdata(500000);
    writefile(dir / "plain.txt", plain);
    ComPtr<IStream> mem = hglobalwith(plain), back;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, back.out()), S_OK);
    ASSERT_EQ(run(c, true, objectvariant(mem.get()), objectvariant(back.get())), S_OK);
    ASSERT_EQ(c.compress(dir / "plain.txt", dir / "plain.gz"), S_OK);
    kelp::UniqueBstr gzpath(Control::bstr(dir / "plain.gz"));
    ComPtr<IStream> decoded;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, decoded.out()), S_OK);
    ASSERT_EQ(run(c, false, stringvariant(gzpath.get()), objectvariant(decoded.get())), S_OK);
    ASSERT_TRUE(c.waitfinished(3));
    EXPECT_EQ(c.lasterror(), 0);
    EXPECT_TRUE(zlibinflate(hglobalbytes(back.get()), 31) == plain);
    EXPECT_TRUE(gunzip(dir / "plain.gz").data == plain);
    EXPECT_TRUE(hglobalbytes(decoded.get()) == plain);
}

// EngineModule: nothing before the control has loaded its engine, then the
// module whose entry the jobs run through.
TEST_F(Streams, EngineModuleNamesTheLoadedEngine) {
    Control c;
    VARIANT m;
    ASSERT_EQ(five(c)->get_EngineModule(&m), S_OK);
    ASSERT_EQ(V_VT(&m), VT_R8);
    EXPECT_EQ(V_R8(&m), 0);
    BSTR version = nullptr;
    ASSERT_EQ(c.ctl->ZlibVersion(&version), S_OK);
    SysFreeString(version);
    ASSERT_EQ(five(c)->get_EngineModule(&m), S_OK);
    HMODULE engine = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(V_R8(&m)));
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(GetProcAddress(engine, kelp::kEntryName), nullptr);
    EXPECT_EQ(engine, GetModuleHandleA(deployedmodule().c_str()));
}

// A control released while its job runs on streams: the job's calls fail
// from then on (one of this apartment's no longer waits for a thread that
// does not serve it, an agile one is not called again), so the job ends
// long before the source's end, and the streams are let go of.
TEST_F(Streams, ReleasedDuringAJob) {
    const std::string plain = textdata(24 << 20, 7);
    for (bool agile : {false, true}) {
        SCOPED_TRACE(agile ? "agile" : "this apartment's");
        TestStream::Faults f;
        f.agile = agile;
        ComPtr<TestStream> in(new TestStream(plain, f)), out(new TestStream("", f));
        in->Release();
        out->Release();
        {
            Control c;
            c.threads(1);
            VARIANT nine;
            V_VT(&nine) = VT_I4;
            V_I4(&nine) = 9;
            ASSERT_EQ(run(c, true, objectvariant(in.get()), objectvariant(out.get()), nine), S_OK);
            DOUBLE done = 0;
            ASSERT_TRUE(pumpuntil([&] {
                five(c)->get_BytesDone(&done);
                return done > 0;
            }));
        }
        // The engine's job ends by itself; the streams are ours alone again.
        auto refs = [](IUnknown* p) {
            p->AddRef();
            return p->Release();
        };
        ASSERT_TRUE(pumpuntil([&] { return refs(in.get()) == 1 && refs(out.get()) == 1; }, 20000))
            << in->at() << " read, " << out->written.size() << " written";
        EXPECT_LT(in->at(), plain.size());
        if (!agile) {
            EXPECT_LT(in->threads.size(), 2u);
        }
    }
}

} // namespace
