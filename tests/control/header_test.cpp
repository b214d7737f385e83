// StoreName and ReadGzipHeader of the registered control: what Compress
// writes into the header with and without the name and time, on the single
// stream and the parallel writer, checked byte by byte against the output of
// the same job without them; what ReadGzipHeader reads back of those files
// and of hand-made headers with every flag, and how it fails.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "control_client.h"
#include "files.h"

namespace {

using kelp::_KelpGzip3;

// A time a test gives its sources: 2021-06-01 12:00:00 UTC.
constexpr uint32_t kWhen = 1622548800;

void settime(const std::wstring& path, uint32_t unixtime) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ULARGE_INTEGER t;
    t.QuadPart = (static_cast<uint64_t>(unixtime) + 11644473600ULL) * 10000000ULL;
    FILETIME ft{t.LowPart, t.HighPart};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
}

std::string readwide(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string s;
    if (h == INVALID_HANDLE_VALUE) return "<unreadable>";
    char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) s.append(buf, got);
    CloseHandle(h);
    return s;
}

void writewide(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
    CloseHandle(h);
}

uint32_t le32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

class GzipHeaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override {
        ASSERT_EQ(control.ctl->QueryInterface(kelp::IID__KelpGzip3, ctl.outv()), S_OK);
        control.wait(true);
    }
    // Compresses in into out through the control and waits for its end.
    void compress(const std::wstring& in, const std::wstring& out, LONG level, bool storename) {
        ASSERT_EQ(ctl->put_StoreName(storename ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        int before = control.sink.finishedcount;
        ASSERT_EQ(control.compress(in, out, level), S_OK);
        ASSERT_EQ(control.sink.finishedcount, before + 1);
        ASSERT_EQ(control.lasterror(), 0);
    }
    HRESULT read(const std::wstring& path) {
        kelp::UniqueBstr p(SysAllocString(path.c_str()));
        VARIANT r;
        return ctl->ReadGzipHeader(p.get(), &r);
    }
    std::wstring text(HRESULT (STDMETHODCALLTYPE _KelpGzip3::*get)(BSTR*)) {
        BSTR b = nullptr;
        EXPECT_EQ((ctl.get()->*get)(&b), S_OK);
        std::wstring s = b ? b : L"";
        SysFreeString(b);
        return s;
    }
    std::wstring name() { return text(&_KelpGzip3::get_GzipName); }
    std::wstring comment() { return text(&_KelpGzip3::get_GzipComment); }
    double number(HRESULT (STDMETHODCALLTYPE _KelpGzip3::*get)(DOUBLE*)) {
        DOUBLE d = -2;
        EXPECT_EQ((ctl.get()->*get)(&d), S_OK);
        return d;
    }
    LONG number(HRESULT (STDMETHODCALLTYPE _KelpGzip3::*get)(LONG*)) {
        LONG n = -2;
        EXPECT_EQ((ctl.get()->*get)(&n), S_OK);
        return n;
    }

    Control control;
    ComPtr<_KelpGzip3> ctl;
    ScratchDir dir{"header"};
};

TEST_F(GzipHeaders, StoreNameIsFalseAtFirstAndTakesAnyTrueValue) {
    VARIANT_BOOL b = VARIANT_TRUE;
    ASSERT_EQ(ctl->get_StoreName(&b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    ASSERT_EQ(ctl->put_StoreName(1), S_OK);
    ASSERT_EQ(ctl->get_StoreName(&b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    // Nothing read yet: the properties are empty.
    EXPECT_EQ(name(), L"");
    EXPECT_EQ(number(&_KelpGzip3::get_GzipLength), -1);
    EXPECT_EQ(number(&_KelpGzip3::get_GzipTime), 0);
}

// Every path a compression takes, with a name ISO 8859-1 spells and one it
// cannot: the header gains the name (or not) and the source's time, and
// every other byte is what the same job writes without them.
TEST_F(GzipHeaders, CompressStoresNameAndTimeAndNothingElseChanges) {
    struct Case {
        const char* what;
        LONG threads, level;
        size_t size;
        std::wstring name;
        bool named;     // the name goes into the header
        bool indexed;   // the parallel writer's index precedes it
    } cases[] = {
        {"single stream", 1, 6, 100000, L"caf\u00e9 r\u00e9sum\u00e9.txt", true, false},
        {"single stream, level 0", 1, 0, 1000000, L"plain.txt", true, false},
        {"parallel, one chunk", 0, 6, 100000, L"small.log", true, false},
        {"parallel, indexed", 0, 9, 3 * 256 * 1024 + 17, L"big.log", true, true},
        {"parallel, indexed, a name outside ISO 8859-1", 4, 1, 2 * 256 * 1024 + 5, L"\u039a\u03b5\u03bb\u03c0.txt",
         false, true},
        {"single stream, a name outside ISO 8859-1", 1, 6, 5000, L"\u65e5\u672c.txt", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control.threads(c.threads);
        std::string data = makedata(c.size, 1);
        std::wstring src = widen(dir.path()) + c.name;
        writewide(src, data);
        settime(src, kWhen);
        std::wstring plain = widen(dir / "plain.gz"), named = widen(dir / "named.gz");
        compress(src, plain, c.level, false);
        compress(src, named, c.level, true);
        std::string without = readwide(plain), with = readwide(named);
        ASSERT_GE(without.size(), 18u);
        EXPECT_EQ(without[3] & 0x08, 0);
        EXPECT_EQ(le32(without, 4), 0u);
        EXPECT_EQ(without[3] & 0x04, c.indexed ? 0x04 : 0);

        // What the named file must be: the plain one with the FNAME flag,
        // the time, and the name's ISO 8859-1 bytes after the fixed header.
        std::string expected = without;
        expected[3] = static_cast<char>(expected[3] | (c.named ? 0x08 : 0));
        for (int i = 0; i < 4; ++i) expected[4 + i] = static_cast<char>(kWhen >> (8 * i));
        size_t fixed = c.indexed ? 12 + (static_cast<unsigned char>(without[10]) |
                                         static_cast<unsigned char>(without[11]) << 8)
                                 : 10;
        std::string latin1;
        for (wchar_t ch : c.name) latin1 += static_cast<char>(ch);
        if (c.named) expected.insert(fixed, latin1 + std::string(1, '\0'));
        EXPECT_TRUE(with == expected) << "the named file differs from the plain one beyond its name and time";
        Gunzipped back = gunzip(dir / "named.gz");
        EXPECT_TRUE(back.ok && back.data == data);

        ASSERT_EQ(read(named), S_OK);
        EXPECT_EQ(name(), c.named ? c.name : L"");
        EXPECT_EQ(number(&_KelpGzip3::get_GzipTime), static_cast<double>(kWhen));
        EXPECT_EQ(number(&_KelpGzip3::get_GzipOS), static_cast<unsigned char>(with[9]));
        EXPECT_EQ(comment(), L"");
        EXPECT_EQ(static_cast<uint32_t>(number(&_KelpGzip3::get_GzipCRC)),
                  crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        EXPECT_EQ(number(&_KelpGzip3::get_GzipSize), static_cast<double>(data.size()));
        EXPECT_EQ(number(&_KelpGzip3::get_GzipLength), c.indexed ? static_cast<double>(data.size()) : -1.0);
        EXPECT_EQ(control.lasterror(), 0);

        // Decompression, the parallel reader's included, reads past the name.
        std::wstring out = widen(dir / "back.txt");
        control.threads(0);
        ASSERT_EQ(control.uncompress(named, out), S_OK);
        EXPECT_EQ(control.lasterror(), 0);
        EXPECT_TRUE(readwide(out) == data);
        DeleteFileW(src.c_str());
    }
}

// Headers made by hand, with every flag: what ReadGzipHeader reads, and the
// number it fails with. A failure leaves what the last good read gave.
TEST_F(GzipHeaders, ReadGzipHeaderReadsEveryFlagAndRefusesWhatIsNotAHeader) {
    auto header = [](unsigned flags, const std::string& rest) {
        std::string h = {'\x1f', '\x8b', '\x08', static_cast<char>(flags), '\x01', '\x02', '\x03', '\x04', '\x00',
                         '\x03'};
        return h + rest;
    };
    auto withcrc = [](std::string h) {
        uint32_t c = crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size())) & 0xFFFF;
        return h + std::string{static_cast<char>(c), static_cast<char>(c >> 8)};
    };
    const std::string trailer("\x78\x56\x34\x12\x0a\x00\x00\x00", 8);
    const std::string body("\x03\x00", 2);  // an empty final block
    const std::string extra = std::string("\x06\x00", 2) + std::string("ab\x02\x00xy", 6);
    struct Case {
        const char* what;
        std::string bytes;  // "": no file at all
        LONG error;
        std::wstring name, comment;
    } cases[] = {
        {"every flag", withcrc(header(0x1F, extra + "n\xe9.txt" + std::string(1, '\0') + "a comment" +
                                                std::string(1, '\0'))) + body + trailer,
         0, L"n\u00e9.txt", L"a comment"},
        {"a comment only", header(0x10, std::string("hi\0", 3)) + body + trailer, 0, L"", L"hi"},
        {"no file", "", 5, L"", L""},
        {"too short", header(0, "") + body, 9, L"", L""},
        {"not gzip", std::string(40, 'x'), 9, L"", L""},
        {"another method", "\x1f\x8b\x07" + std::string(30, '\0'), 9, L"", L""},
        {"a reserved flag", header(0x20, "") + body + trailer, 14, L"", L""},
        {"a header CRC that does not match", header(0x02, std::string(2, '\0')) + body + trailer, 14, L"", L""},
        {"a name without its end", header(0x08, std::string(30, 'n')), 14, L"", L""},
        {"an extra field longer than the file", header(0x04, std::string("\xff\x00", 2) + std::string(20, 'e')), 14, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring path = widen(dir / "hand.gz");
        DeleteFileW(path.c_str());
        if (!c.bytes.empty()) writewide(path, c.bytes);
        HRESULT hr = read(path);
        if (c.error == 0) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(name(), c.name);
            EXPECT_EQ(comment(), c.comment);
            EXPECT_EQ(number(&_KelpGzip3::get_GzipTime), 0x04030201);
            EXPECT_EQ(number(&_KelpGzip3::get_GzipOS), 3);
            EXPECT_EQ(number(&_KelpGzip3::get_GzipCRC), 0x12345678);
            EXPECT_EQ(number(&_KelpGzip3::get_GzipSize), 10);
            EXPECT_EQ(number(&_KelpGzip3::get_GzipLength), -1);
        } else {
            EXPECT_EQ(hr, MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, c.error));
            EXPECT_EQ(control.lasterror(), c.error);
            EXPECT_EQ(comment(), L"hi") << "a failure changed what the last good read gave";
        }
    }
    kelp::UniqueBstr empty(SysAllocString(L""));
    VARIANT r;
    EXPECT_EQ(ctl->ReadGzipHeader(empty.get(), &r), MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 3));
}

} // namespace
