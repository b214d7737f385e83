// The in-memory commands through CallWindowProcA: buffers by address, lengths
// through "sourcelen"/"stringcompresslen" and "destlen", the result length
// from "stringcompresslen2"; zlib in the test is the independent writer and
// reader of the zlib format.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "engine_fixture.h"

namespace {

const unsigned char CANARY = 0xA5;
const size_t GUARD = 64;  // canary bytes behind the capacity zlib is told

// zlib's own one-shot compression at its default level.
std::string zlibcompress(const std::string& data) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::string out(n, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
                       static_cast<uLong>(data.size())),
              Z_OK);
    out.resize(n);
    return out;
}

std::string zlibuncompress(const std::string& z, size_t size) {
    std::string out(size + 1, '\0');
    uLongf n = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(z.data()),
                   static_cast<uLong>(z.size())) != Z_OK)
        return "(not a zlib stream)";
    out.resize(n);
    return out;
}

std::string gzipped(const std::string& data) {
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A destination of `capacity` bytes followed by a guard of canaries.
struct Buffer {
    explicit Buffer(size_t capacity) : capacity(capacity), bytes(capacity + GUARD, CANARY) {}
    UINT_PTR address() { return reinterpret_cast<UINT_PTR>(bytes.data()); }
    std::string first(size_t n) const { return std::string(reinterpret_cast<const char*>(bytes.data()), n); }
    bool guardintact() const {
        for (size_t i = capacity; i < bytes.size(); ++i)
            if (bytes[i] != CANARY) return false;
        return true;
    }
    size_t capacity;
    std::vector<unsigned char> bytes;
};

UINT_PTR address(const std::string& s) { return reinterpret_cast<UINT_PTR>(s.data()); }

} // namespace

struct RoundTripCase {
    const char* name;
    std::string (*make)();
    const char* lengthword;  // the two words that set sourcelen
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class MemoryRoundTrip : public EngineTest, public ::testing::WithParamInterface<RoundTripCase> {};

// The engine's compression is zlib's at its default level, byte for byte,
// never writes past sourcelen + 20, and its output comes back through
// "stringuncompress" into a buffer of exactly the content's size.
TEST_P(MemoryRoundTrip, CompressesAsZlibAndBack) {
    const std::string data = GetParam().make();
    const size_t n = data.size();
    const std::string reference = zlibcompress(data);

    Buffer packed(n + 20);
    ASSERT_EQ(engine->call(GetParam().lengthword, n), 0);
    ASSERT_EQ(engine->call(cmd::destlen, 0), 0);  // no say in compression
    ASSERT_EQ(engine->call(cmd::stringcompress, address(data), packed.address()), Z_OK);
    int32_t len = engine->call(cmd::stringcompresslen2);
    ASSERT_EQ(static_cast<size_t>(len), reference.size());
    EXPECT_TRUE(packed.first(len) == reference);
    EXPECT_TRUE(packed.guardintact());
    EXPECT_TRUE(zlibuncompress(packed.first(len), n) == data);

    Buffer back(n);
    ASSERT_EQ(engine->call(cmd::sourcelen, len), 0);
    ASSERT_EQ(engine->call(cmd::destlen, n), 0);
    ASSERT_EQ(engine->call(cmd::stringuncompress, packed.address(), back.address()), Z_OK);
    EXPECT_EQ(engine->call(cmd::stringcompresslen2), static_cast<int32_t>(n));
    EXPECT_TRUE(back.first(n) == data);
    EXPECT_TRUE(back.guardintact());
}

const RoundTripCase roundtrips[] = {
    {"Empty", [] { return std::string(); }, cmd::sourcelen},
    {"OneByte", [] { return std::string("\0", 1); }, cmd::stringcompresslen},
    {"ThousandRandomBytes", [] { return makedata(1000, 0); }, cmd::sourcelen},
    {"Text", [] { return makedata(100000, 1); }, cmd::stringcompresslen},
    {"FiveMegabytesOfZeros", [] { return std::string(5000000, '\0'); }, cmd::sourcelen},
};

INSTANTIATE_TEST_SUITE_P(Data, MemoryRoundTrip, ::testing::ValuesIn(roundtrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.name); });

TEST_F(EngineTest, EmptySourceIsAnEightByteStream) {
    Buffer packed(20);
    engine->call(cmd::sourcelen, 0);
    ASSERT_EQ(engine->call(cmd::stringcompress, address(std::string()), packed.address()), Z_OK);
    EXPECT_EQ(engine->call(cmd::stringcompresslen2), 8);
}

// Data that does not shrink outgrows the sourcelen + 20 that zlib is told,
// whatever "destlen" said before: Z_BUF_ERROR, with zlib's output filling the
// buffer exactly to that mark and not a byte beyond.
TEST_F(EngineTest, IncompressibleDataOverflowsTheCapacity) {
    const std::string data = makedata(100000, 0);
    const std::string reference = zlibcompress(data);
    ASSERT_GT(reference.size(), data.size() + 20);
    Buffer packed(data.size() + 20);
    engine->call(cmd::sourcelen, data.size());
    engine->call(cmd::destlen, 1 << 30);
    EXPECT_EQ(engine->call(cmd::stringcompress, address(data), packed.address()), Z_BUF_ERROR);
    EXPECT_TRUE(packed.first(packed.capacity) == reference.substr(0, packed.capacity));
    EXPECT_TRUE(packed.guardintact());
}

struct UncompressCase {
    const char* name;
    std::string (*make)(const std::string& content);  // the bytes handed in
    int lengthcut;                                  // bytes left off sourcelen
    int capacity;                                   // destlen relative to the content's size
    int32_t result;
};
void PrintTo(const UncompressCase& c, std::ostream* os) { *os << c.name; }

class MemoryUncompress : public EngineTest, public ::testing::WithParamInterface<UncompressCase> {};

// The result zlib gives, and nothing written past the capacity in destlen.
TEST_P(MemoryUncompress, ResultAndCapacity) {
    const UncompressCase& c = GetParam();
    const std::string content = makedata(5000, 1);
    const std::string in = c.make(content);
    Buffer out(content.size() + c.capacity);
    engine->call(cmd::sourcelen, in.size() - c.lengthcut);
    engine->call(cmd::destlen, out.capacity);
    EXPECT_EQ(engine->call(cmd::stringuncompress, address(in), out.address()), c.result);
    EXPECT_TRUE(out.guardintact());
}

const UncompressCase uncompresscases[] = {
    {"ExactCapacity", zlibcompress, 0, 0, Z_OK},
    {"CapacityOneShort", zlibcompress, 0, -1, Z_BUF_ERROR},
    {"CapacityHalf", zlibcompress, 0, -2500, Z_BUF_ERROR},
    {"LastByteMissing", zlibcompress, 1, 100, Z_DATA_ERROR},
    {"HalfMissing",
     [](const std::string& c) {
         std::string z = zlibcompress(c);
         return z.substr(0, z.size() / 2);
     },
     0, 100, Z_DATA_ERROR},
    {"BadAdler",
     [](const std::string& c) {
         std::string z = zlibcompress(c);
         z.back() = static_cast<char>(z.back() ^ 1);
         return z;
     },
     0, 100, Z_DATA_ERROR},
    {"BadHeader",
     [](const std::string& c) {
         std::string z = zlibcompress(c);
         z[0] = 0x79;
         return z;
     },
     0, 100, Z_DATA_ERROR},
    {"GzipMember", gzipped, 0, 100, Z_DATA_ERROR},
    {"NotCompressed", [](const std::string& c) { return c; }, 0, 100, Z_DATA_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Inputs, MemoryUncompress, ::testing::ValuesIn(uncompresscases),
                         [](const ::testing::TestParamInfo<UncompressCase>& i) { return std::string(i.param.name); });
