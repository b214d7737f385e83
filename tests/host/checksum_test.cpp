// The module checksum over arrays, files and the program's own resource, and
// the word builder it ends with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"

using kelp::ZipClass;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<std::pair<int, size_t>> runs) {
    std::vector<uint8_t> v;
    for (auto r : runs) v.insert(v.end(), r.second, static_cast<uint8_t>(r.first));
    return v;
}

struct SumCase {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t mask;  // the bits the case pins down
    uint32_t expected;
};

class ChecksumArray : public ::testing::TestWithParam<SumCase> {};

TEST_P(ChecksumArray, Value) {
    const SumCase& c = GetParam();
    uint32_t got = static_cast<uint32_t>(ZipClass::Adler32(c.data));
    EXPECT_EQ(got & c.mask, c.expected) << std::hex << got;
    EXPECT_GE(ZipClass::Adler32(c.data), 0);
}

constexpr uint32_t M1 = kChecksumM1, M2 = kChecksumM2;

// Byte 1 followed by zeros keeps s1 at 1 and adds 1 to s2 per byte, which walks
// s2 onto its modulus exactly; 256 bytes of 255 and one of 241 walk s1 onto
// its own (s2 has been reduced on the way there, so only s1 is pinned).
// "abc" also tells this checksum from RFC 1950's Adler-32, which starts s1 at
// 1 and gives 0x024D0127 for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumArray,
    ::testing::Values(SumCase{"Empty", {}, 0xFFFFFFFF, 0},
                      SumCase{"AbcIsNotRfc1950Adler32", {0x61, 0x62, 0x63}, 0xFFFFFFFF, (586u << 16) | 294u},
                      SumCase{"HighByteIsUnsigned", {0xFF}, 0xFFFFFFFF, 0x00FF00FFu},
                      SumCase{"S2EqualToModulusStays", bytes({{1, 1}, {0, M2 - 1}}), 0xFFFFFFFF, (M2 << 16) | 1u},
                      SumCase{"S2AboveModulusReduces", bytes({{1, 1}, {0, M2}}), 0xFFFFFFFF, (1u << 16) | 1u},
                      SumCase{"S1EqualToModulusStays", bytes({{255, 256}, {241, 1}}), 0xFFFF, M1},
                      SumCase{"S1AboveModulusReduces", bytes({{255, 256}, {241, 1}, {1, 1}}), 0xFFFF, 1u}),
    [](const ::testing::TestParamInfo<SumCase>& i) { return std::string(i.param.name); });

struct WordCase {
    int32_t lo, hi;
    uint32_t expected;
};

TEST(Checksum, SetHILOwordTakesBothLowHalves) {
    const WordCase cases[] = {{0x12345678, static_cast<int32_t>(0x9ABCDEF0), 0xDEF05678u},
                              {0x0000FFFF, 0, 0x0000FFFFu},
                              {0, 0x0000FFFF, 0xFFFF0000u},
                              {-1, -1, 0xFFFFFFFFu},
                              {0x00010000, 0x00010000, 0u}};
    for (const WordCase& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(ZipClass::SetHILOword(c.lo, c.hi)), c.expected) << std::hex << c.lo << " " << c.hi;
}

class ChecksumFile : public ::testing::Test {
protected:
    ZipClass z;
    ScratchDir dir{"sum"};
};

TEST_F(ChecksumFile, WholeFileEqualsArray) {
    std::string data = makedata(200000);
    writefile(dir / "data.bin", data);
    std::vector<uint8_t> v(data.begin(), data.end());
    EXPECT_EQ(z.Adler32file(widen(dir / "data.bin")), ZipClass::Adler32(v));
    writefile(dir / "abc.bin", "abc");
    EXPECT_EQ(z.Adler32file(widen(dir / "abc.bin")), static_cast<int32_t>((586u << 16) | 294u));
}

// A zero-length file has the empty checksum, so Init replaces it.
TEST_F(ChecksumFile, EmptyFileGivesZero) {
    writefile(dir / "empty.bin", "");
    EXPECT_EQ(z.Adler32file(widen(dir / "empty.bin")), 0);
}

TEST_F(ChecksumFile, UnreadableFileRaises) {
    writefile(dir / "locked.bin", "abc");
    kelp::UniqueHandle lock(CreateFileA((dir / "locked.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    CreateDirectoryA((dir / "folder").c_str(), nullptr);
    struct Case {
        std::string path;
        int32_t number;
    } cases[] = {{dir / "missing.bin", 53}, {dir / "nofolder\\x.bin", 53}, {dir / "locked.bin", 70}};
    for (const Case& c : cases) {
        try {
            z.Adler32file(widen(c.path));
            ADD_FAILURE() << c.path << " did not raise";
        } catch (const kelp::HostError& e) {
            EXPECT_EQ(e.number, c.number) << c.path;
        }
    }
    EXPECT_THROW(z.Adler32file(widen(dir / "folder")), kelp::HostError);
}

TEST_F(ChecksumFile, ResourceIsTheEngine) {
    std::vector<uint8_t> engine(enginebytes().begin(), enginebytes().end());
    ASSERT_FALSE(engine.empty());
    EXPECT_EQ(z.ExtractResAdler32(kelp::kEngineResourceId), ZipClass::Adler32(engine));
    EXPECT_NE(z.ExtractResAdler32(kelp::kEngineResourceId), 0);
}

// 65537 would name resource 1 if the id were cut to 16 bits.
TEST_F(ChecksumFile, ResourceNotCarriedGivesZero) {
    for (int32_t id : {2, 0, -1, 65537}) EXPECT_EQ(z.ExtractResAdler32(id), 0) << id;
}

} // namespace
