// Thousands of damaged gzip files, generated: every cut of a small file,
// single-bit flips across header, data and trailer, bad header flags, huge
// header fields and tiny files. The rule checked for each: the job ends, and
// it either reports an error (result 9 or the data-error flag) or gives back
// exactly the original content. Damaged data is never a clean success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine_fixture.h"
#include "gzip_fixtures.h"

namespace {

class DamagedInput : public EngineTest {
protected:
    struct Outcome {
        int32_t result;
        int32_t readerror;
        std::string output;
    };

    Outcome decompress(const std::string& gz) {
        writefile(dir / "case.gz", gz);
        DeleteFileA((dir / "case.out").c_str());
        int32_t r = run(cmd::uncompress, dir / "case.gz", dir / "case.out");
        return {r, engine->call(cmd::readerror), readfile(dir / "case.out")};
    }

    // Checks one case; returns false (and says why) when it broke the rule.
    bool clean(const std::string& gz, const std::string& content, bool mustfail, const std::string& what) {
        Outcome o = decompress(gz);
        bool success = o.result == 0 && o.readerror == 0;
        bool ok = (o.result == 0 || o.result == 9) && (!success || (!mustfail && o.output == content));
        if (o.result == 9) ok = ok && !exists(dir / "case.out");
        if (!ok) {
            ADD_FAILURE() << what << ": result " << o.result << ", readerror " << o.readerror << ", "
                          << o.output.size() << " bytes out of " << content.size();
        }
        return ok;
    }

    static std::string content() { return makedata(6000, 1, 7) + makedata(1500, 0, 8); }
};

TEST_F(DamagedInput, EveryCutOfASmallFileIsAnError) {
    std::string data = content();
    for (const GzipOptions& o : {GzipOptions{}, [] {
             GzipOptions h;
             h.name = "name.txt";
             h.comment = "a comment";
             h.extra = std::string("XY\x04\x00" "abcd", 8);
             h.hcrc = true;
             return h;
         }()}) {
        std::string gz = gzipmember(data, o);
        int failures = 0;
        // Every cut in the header and the trailer, and every 7th in between.
        for (size_t cut = 0; cut < gz.size() && failures < 5; ++cut) {
            if (cut > 64 && cut + 16 < gz.size() && cut % 7 != 0) continue;
            failures += !clean(gz.substr(0, cut), data, true, "cut at " + std::to_string(cut));
        }
    }
}

TEST_F(DamagedInput, SingleBitFlipsAreCaughtOrHarmless) {
    std::string data = content();
    GzipOptions o;
    o.name = "flip.bin";
    std::string gz = gzipmember(data, o);
    uint32_t x = 2024;
    int failures = 0;
    for (int i = 0; i < 1500 && failures < 5; ++i) {
        x = x * 1664525u + 1013904223u;
        size_t pos = (x >> 8) % gz.size();
        std::string bad = gz;
        bad[pos] = static_cast<char>(bad[pos] ^ (1 << (x & 7)));
        // Only the time stamp, the extra flags, the system byte and the
        // letters of the name may change without the data changing; anything
        // else must be noticed.
        bool harmless = pos >= 4 && pos < 10 + o.name.size();
        failures += !clean(bad, data, !harmless, "bit " + std::to_string(x & 7) + " of byte " + std::to_string(pos));
    }
}

TEST_F(DamagedInput, HeaderFlagsAndFields) {
    std::string data = content();
    std::string plain = gzipmember(data);
    struct Case {
        const char* what;
        std::string gz;
        bool mustfail;
    };
    std::vector<Case> cases;
    for (int bit = 5; bit < 8; ++bit) {
        std::string g = plain;
        g[3] = static_cast<char>(g[3] | (1 << bit));
        cases.push_back({"reserved flag bit", g, true});
    }
    std::string g = plain;
    g[3] = 0x04;  // an extra field that runs past the end of the file
    g.insert(10, "\xff\xff", 2);
    cases.push_back({"extra field longer than the file", g, true});
    g = plain;
    g[3] = 0x08;  // a name that never ends
    cases.push_back({"name without its zero", g.substr(0, 10) + std::string(5000, 'n'), true});
    GzipOptions huge;
    huge.extra = std::string(65535, 'e');
    huge.name = std::string(200000, 'n');
    huge.comment = std::string(200000, 'c');
    huge.hcrc = true;
    cases.push_back({"huge header fields", gzipmember(data, huge), false});
    for (const Case& c : cases) clean(c.gz, data, c.mustfail, c.what);
}

// 0 to 20 bytes: nothing shorter than an empty member passes the header
// test; the empty member itself is a success with nothing in it.
TEST_F(DamagedInput, TinyFiles) {
    std::string empty = gzipmember("");
    ASSERT_EQ(empty.size(), 20u);
    for (size_t n = 0; n <= 20; ++n) {
        clean(empty.substr(0, n), "", n < 20, "empty member cut to " + std::to_string(n));
        clean(makedata(n, 0, static_cast<uint32_t>(n)), "", true, std::to_string(n) + " random bytes");
    }
    Outcome o = decompress(empty);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.readerror, 0);
    EXPECT_TRUE(exists(dir / "case.out"));
}

// Every cut of a gzip file is a data error, whatever the content: the job ends
// with result 0 and readerror 1 and leaves a beginning of the content, unless
// the cut falls exactly after a member, which leaves a valid file of fewer
// members. Highly compressible members matter most: a few bytes of them hold
// megabytes, so a reader can run out of input exactly as it fills its output.
struct Member {
    std::string content;
    int level;
    int threads = 1;  // more: written by the engine's parallel writer, with its index
};

struct CutCase {
    const char* name;
    std::vector<Member> (*make)();
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class EveryCut : public DamagedInput, public ::testing::WithParamInterface<CutCase> {
protected:
    // The engine's own member of m.
    std::string enginemember(const Member& m) {
        writefile(dir / "member.bin", m.content);
        engine->call(cmd::compressionlevel, m.level);
        engine->call(cmd::compressionthreads, m.threads);
        EXPECT_EQ(run(cmd::compress, dir / "member.bin", dir / "member.gz"), 0);
        engine->call(cmd::compressionthreads, 4);
        return readfile(dir / "member.gz");
    }
};

std::string repeatedtext(size_t n) {
    static const std::string line = "A line of a log that repeats itself, word for word, again and again.\r\n";
    std::string s;
    while (s.size() < n) s += line;
    s.resize(n);
    return s;
}

TEST_P(EveryCut, IsADataErrorAndLeavesAPrefix) {
    std::string gz, content;
    std::vector<size_t> ends;           // where each member ends in gz
    std::vector<size_t> contentends;    // and in the content
    // Cut indexed files go to the parallel reader first, which must hand each
    // to the sequential path.
    ASSERT_EQ(engine->call(cmd::compressionthreads, 4), 0);
    for (const Member& m : GetParam().make()) {
        GzipOptions o;
        o.level = m.level;
        gz += m.threads == 1 ? gzipmember(m.content, o) : enginemember(m);
        content += m.content;
        ends.push_back(gz.size());
        contentends.push_back(content.size());
    }
    // Small files are cut everywhere; larger ones everywhere in their first
    // and last bytes (header, trailer and the data next to them) and next to
    // each member boundary, and at about fifty places spread in between.
    std::vector<size_t> cuts;
    size_t stride = std::max<size_t>(1, gz.size() / 50);
    for (size_t c = 0; c < gz.size(); ++c) {
        bool close = gz.size() <= 400 || c < 24 || c + 48 >= gz.size() || c % stride == 0;
        for (size_t e : ends) close = close || (c + 6 >= e && c <= e + 6);
        if (close) cuts.push_back(c);
    }
    int failures = 0;
    for (size_t c : cuts) {
        if (failures >= 5) break;
        Outcome o = decompress(gz.substr(0, c));
        auto member = std::find(ends.begin(), ends.end(), c);
        bool ok;
        if (c < 20) {
            ok = o.result == 9 && !exists(dir / "case.out");
        } else if (member != ends.end()) {
            ok = o.result == 0 && o.readerror == 0 && o.output == content.substr(0, contentends[member - ends.begin()]);
        } else {
            ok = o.result == 0 && o.readerror == 1 && o.output.size() <= content.size() &&
                 std::equal(o.output.begin(), o.output.end(), content.begin());
        }
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "cut at " << c << " of " << gz.size() << ": result " << o.result << ", readerror "
                          << o.readerror << ", " << o.output.size() << " bytes out of " << content.size();
        }
    }
}

const CutCase cutcases[] = {
    {"MegabyteOfZeros", [] { return std::vector<Member>{{std::string(1 << 20, '\0'), 6}}; }},
    {"OneRepeatedByte", [] { return std::vector<Member>{{std::string(100000, 'K'), 9}}; }},
    {"RunsOfText", [] { return std::vector<Member>{{repeatedtext(500000), 6}}; }},
    {"OrdinaryText", [] { return std::vector<Member>{{makedata(30000, 1, 61), 6}}; }},
    {"RandomBytes", [] { return std::vector<Member>{{makedata(5000, 0, 62), 1}}; }},
    {"IndexedChunks", [] { return std::vector<Member>{{makedata(3 * 256 * 1024 + 5000, 1, 65), 6, 4}}; }},
    {"IndexedThenPlain",
     [] { return std::vector<Member>{{makedata(2 * 256 * 1024 + 1, 0, 66), 1, 0}, {makedata(3000, 1, 67), 6}}; }},
    {"SeveralMembers",
     [] {
         return std::vector<Member>{{makedata(3000, 1, 63), 6}, {std::string(200000, '\0'), 6},
                                    {"", 6},                    {"x", 1},
                                    {makedata(2000, 0, 64), 0}, {repeatedtext(100000), 9}};
     }},
};

INSTANTIATE_TEST_SUITE_P(Contents, EveryCut, ::testing::ValuesIn(cutcases),
                         [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

} // namespace
