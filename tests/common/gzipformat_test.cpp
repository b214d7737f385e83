// gzip's format module held to zlib: headers it writes, with every flag,
// are members zlib's inflate reads back field by field, and headers zlib's
// deflate writes are what its reader reads, header CRC included.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <string>
#include <vector>

#include "gzipformat.h"

namespace gz = kelp::gzip;

namespace {

// Gives zlib's crc32 the signature that putheader and readheader take as their checksum callback.
// The running value goes in and comes out, so a checksum can be built up in pieces, starting from
// 0.
uint32_t zcrc(uint32_t crc, const unsigned char* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

const std::string kData = "a few words, then the same few words again: a few words";

// data deflated by zlib at level: a raw stream for windowbits -15, a gzip
// member with header for 15 + 16.
std::vector<unsigned char> deflated(const std::string& data, int level, int windowbits, gz_header* header = nullptr) {
    // Zeroed fields leave the allocator hooks null, which makes zlib use its own.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, windowbits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (header) {
        // zlib accepts a header only for a gzip stream and before the first deflate call. It keeps
        // the pointer, so the caller's header and its buffers must last until deflate is done.
        EXPECT_EQ(deflateSetHeader(&s, header), Z_OK);
    }
    // The bound is asked for after the header is set, and with the spare bytes one Z_FINISH call
    // should complete the stream; anything but Z_STREAM_END fails the test.
    std::vector<unsigned char> out(deflateBound(&s, static_cast<uLong>(data.size())) + 256);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// One header to write. A string is filled only where its flag is set, except that the empty extra
// field sets the flag with no bytes.
struct Written {
    const char* what;
    unsigned char flags;
    std::string extra, name, comment;
};

class Writer : public ::testing::TestWithParam<Written> {};

TEST_P(Writer, WritesAMemberZlibReadsFieldByField) {
    const Written& c = GetParam();
    gz::Header h;
    h.flags = c.flags;
    // Four different bytes, so a wrong byte order would show: the file must hold 04 03 02 01.
    h.mtime = 0x01020304;
    h.xfl = 2;
    h.os = 11;
    h.extra.assign(c.extra.begin(), c.extra.end());
    h.name = c.name;
    h.comment = c.comment;
    // The buffer has exactly the size headersize reports, so that must match what putheader
    // writes. With every flag it is 10 fixed bytes, 2 + 10 for the extra field, 5 for "name" and 8
    // for "comment" with their terminators, and 2 for the CRC: 37.
    std::vector<unsigned char> member(gz::headersize(h));
    gz::putheader(h, member.data(), zcrc);
    // A raw stream has no wrapper, so the header and trailer around it are the ones built here.
    std::vector<unsigned char> body = deflated(kData, 6, -15);
    member.insert(member.end(), body.begin(), body.end());
    unsigned char trailer[gz::TRAILER];
    // The trailer is the CRC-32 of the uncompressed data and then its length, both little-endian;
    // the 55 bytes of kData end the member with 37 00 00 00.
    gz::putle32(trailer, zcrc(0, reinterpret_cast<const unsigned char*>(kData.data()), kData.size()));
    gz::putle32(trailer + 4, static_cast<uint32_t>(kData.size()));
    member.insert(member.end(), trailer, trailer + gz::TRAILER);

    z_stream s{};
    ASSERT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
    gz_header got{};
    std::vector<unsigned char> extra(256), name(256), comment(256);
    got.extra = extra.data();
    // The limits keep zlib inside the buffers. Every string in the cases is far shorter than 256,
    // so the names also keep their terminators.
    got.extra_max = static_cast<uInt>(extra.size());
    got.name = name.data();
    got.name_max = static_cast<uInt>(name.size());
    got.comment = comment.data();
    got.comm_max = static_cast<uInt>(comment.size());
    ASSERT_EQ(inflateGetHeader(&s, &got), Z_OK);
    std::string out(kData.size() + 16, '\0');
    s.next_in = member.data();
    s.avail_in = static_cast<uInt>(member.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    // inflate also checks the header CRC where there is one, and the trailer's CRC and length, so
    // Z_STREAM_END vouches for those as well as for the data.
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END) << (s.msg ? s.msg : "");
    out.resize(s.total_out);
    inflateEnd(&s);
    EXPECT_EQ(out, kData);
    EXPECT_EQ(got.done, 1);
    EXPECT_EQ(got.text, (c.flags & gz::FTEXT) != 0);
    EXPECT_EQ(got.time, 0x01020304u);
    EXPECT_EQ(got.xflags, 2);
    EXPECT_EQ(got.os, 11);
    EXPECT_EQ(got.hcrc, (c.flags & gz::FHCRC) != 0);
    if (c.flags & gz::FEXTRA) {
        // Compared by length, since the extra field may contain zero bytes.
        EXPECT_EQ(std::string(extra.begin(), extra.begin() + got.extra_len), c.extra);
    } else {
        // zlib sets this pointer to null when the header has no extra field.
        EXPECT_EQ(got.extra, nullptr);
    }
    if (c.flags & gz::FNAME) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name.data())), c.name);
    }
    if (c.flags & gz::FCOMMENT) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(comment.data())), c.comment);
    }

    // And the module's own reader takes back what it wrote.
    gz::MemorySource in(member.data(), member.size());
    gz::Header back;
    ASSERT_EQ(gz::readheader(in, back, zcrc), gz::Read::Ok);
    EXPECT_EQ(back.length, gz::headersize(h));
    EXPECT_EQ(back.flags, h.flags);
    EXPECT_EQ(back.extra, h.extra);
    EXPECT_EQ(back.name, (c.flags & gz::FNAME) ? c.name : "");
    EXPECT_EQ(back.comment, (c.flags & gz::FCOMMENT) ? c.comment : "");
}

// Explicit lengths keep the embedded zero bytes, which would otherwise end the strings. Each
// subfield is two id bytes, a two-byte little-endian length and the data: "ab" holds the 2 bytes
// "xy", and "KG" holds none.
const std::string kSubfields = std::string("ab\x02\x00xy", 6) + std::string("KG\x00\x00", 4);

INSTANTIATE_TEST_SUITE_P(Headers, Writer,
                         ::testing::Values(Written{"fixed part only", 0, "", "", ""},
                                           Written{"text", gz::FTEXT, "", "", ""},
                                           Written{"name", gz::FNAME, "", "n\xe9.txt", ""},
                                           Written{"comment", gz::FCOMMENT, "", "", "a comment"},
                                           Written{"empty extra field", gz::FEXTRA, "", "", ""},
                                           Written{"subfields", gz::FEXTRA, kSubfields, "", ""},
                                           Written{"header CRC alone", gz::FHCRC, "", "", ""},
                                           Written{"every flag", gz::FTEXT | gz::FHCRC | gz::FEXTRA | gz::FNAME |
                                                                     gz::FCOMMENT,
                                                   kSubfields, "name", "comment"}),
                         [](const ::testing::TestParamInfo<Written>& i) {
                             std::string name = i.param.what;
                             // Test names may hold only letters, digits and underscores, so "fixed
                             // part only" becomes "fixed_part_only". The descriptions must remain
                             // distinct after this.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// zlib's own header, every field set and a header CRC: read whole, the CRC
// checked, and the deflate data found right after it. A changed CRC byte is
// BadCrc with the CRC checked and nothing without; a member cut inside the
// header is Short.
TEST(Reader, ReadsZlibsHeaderAndChecksItsCrc) {
    unsigned char extra[] = {'a', 'b', 2, 0, 'x', 'y'};
    char name[] = "file.txt", comment[] = "said";
    gz_header h{};
    h.text = 1;
    h.time = 1622548800;
    h.os = 3;
    h.extra = extra;
    h.extra_len = sizeof extra;
    h.name = reinterpret_cast<Bytef*>(name);
    h.comment = reinterpret_cast<Bytef*>(comment);
    h.hcrc = 1;
    std::vector<unsigned char> member = deflated(kData, 9, 15 + 16, &h);

    gz::MemorySource in(member.data(), member.size());
    gz::Header got;
    ASSERT_EQ(gz::readheader(in, got, zcrc), gz::Read::Ok);
    EXPECT_EQ(got.flags, gz::FTEXT | gz::FHCRC | gz::FEXTRA | gz::FNAME | gz::FCOMMENT);
    EXPECT_EQ(got.mtime, 1622548800u);
    EXPECT_EQ(got.os, 3);
    EXPECT_EQ(got.xfl, 2);  // zlib's mark of its slowest level
    EXPECT_EQ(got.extra, std::vector<unsigned char>(extra, extra + sizeof extra));
    EXPECT_EQ(got.name, "file.txt");
    EXPECT_EQ(got.comment, "said");
    size_t length = 0;
    // The result points at the subfield's data, past its id and length, and length receives 2.
    const unsigned char* xy = gz::findsubfield(got.extra.data(), got.extra.size(), 'a', 'b', &length);
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(std::string(xy, xy + length), "xy");

    // The deflate data begins where the reader says the header ends.
    z_stream r{};
    ASSERT_EQ(inflateInit2(&r, -15), Z_OK);
    std::string out(kData.size(), '\0');
    // The raw stream must start on the exact byte after the header, here offset 34: 10 fixed, 2 +
    // 6 extra, 9 name, 5 comment and 2 CRC. The gzip trailer left in the input is not read,
    // because inflate stops at the end of the deflate data.
    r.next_in = member.data() + got.length;
    r.avail_in = static_cast<uInt>(member.size() - got.length);
    r.next_out = reinterpret_cast<Bytef*>(&out[0]);
    r.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&r, Z_FINISH), Z_STREAM_END);
    inflateEnd(&r);
    EXPECT_EQ(out, kData);

    std::vector<unsigned char> bad = member;
    // Byte 33 is the last of the header, the high byte of its CRC, so the fields themselves stay
    // intact and only the check can fail.
    bad[got.length - 1] ^= 1;
    gz::MemorySource damaged(bad.data(), bad.size());
    EXPECT_EQ(gz::readheader(damaged, got, zcrc), gz::Read::BadCrc);
    gz::MemorySource unchecked(bad.data(), bad.size());
    EXPECT_EQ(gz::readheader(unchecked, got, nullptr), gz::Read::Ok);
    // Leaves 33 of the 34 header bytes, so the cut falls inside the CRC, after all the fields.
    gz::MemorySource cut(member.data(), got.length - 1);
    EXPECT_EQ(gz::readheader(cut, got, zcrc), gz::Read::Short);
}

} // namespace
