// A host without a message loop follows its job through Busy, Percent and
// Cancelled; and what a job leaves of a file it would replace, seen through
// the control.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "../engine/gzip_fixtures.h"
#include "control_client.h"
#include "files.h"

namespace {

class Polling : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override {
        c = std::make_unique<Control>();
        ASSERT_EQ(c->ctl->QueryInterface(kelp::IID__KelpGzip3, three.outv()), S_OK);
        c->threads(1);  // long enough to be seen running
    }
    void TearDown() override {
        three.reset();
        c.reset();
    }
    bool busy() {
        VARIANT_BOOL b = VARIANT_FALSE;
        EXPECT_EQ(three->get_Busy(&b), S_OK);
        return b != VARIANT_FALSE;
    }
    LONG percent() {
        LONG p = -1;
        EXPECT_EQ(three->get_Percent(&p), S_OK);
        return p;
    }
    bool cancelled() {
        VARIANT_BOOL b = VARIANT_TRUE;
        EXPECT_EQ(three->get_Cancelled(&b), S_OK);
        return b != VARIANT_FALSE;
    }
    // Polls Busy with no message loop at all until it turns False, with
    // what Percent said on the way.
    std::vector<LONG> pollwithoutpumping(const std::function<void(LONG)>& each = nullptr) {
        std::vector<LONG> seen;
        for (DWORD start = GetTickCount(); busy() && GetTickCount() - start < 60000;) {
            LONG p = percent();
            if (seen.empty() || seen.back() != p) seen.push_back(p);
            if (each) each(p);
            Sleep(2);
        }
        seen.push_back(percent());
        return seen;
    }

    std::unique_ptr<Control> c;
    ComPtr<kelp::_KelpGzip3> three;
    ScratchDir dir{"polling"};
};

TEST_F(Polling, BusyReportsTheEndWithoutAMessageLoop) {
    HourTimer hour;  // no tick could end it: only the reads of Busy
    std::string src = dir / "in.txt", gz = dir / "in.gz";
    std::string data = makedata(6 << 20, 1);
    writefile(src, data);
    EXPECT_FALSE(busy());
    EXPECT_EQ(percent(), 0);
    ASSERT_EQ(c->compress(src, gz, 9), S_OK);
    EXPECT_EQ(percent(), 0) << "Progress 0 is raised inside the call";
    EXPECT_TRUE(busy());
    std::vector<LONG> seen = pollwithoutpumping();
    EXPECT_EQ(c->sink.events.back(), L"Finished");
    EXPECT_EQ(c->sink.events[c->sink.events.size() - 3], L"ErrorCode 0 No error");
    EXPECT_EQ(c->lasterror(), 0);
    EXPECT_FALSE(cancelled());
    // Percent rises through the values Progress raised, capped, to 100 (the
    // first read of Busy may already find the job some way in).
    ASSERT_TRUE(std::any_of(seen.begin(), seen.end(), [](LONG p) { return p > 0 && p < 100; }))
        << "no percentage seen between start and end";
    EXPECT_EQ(seen.back(), 100);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LE(seen[i], 98);
    EXPECT_EQ(gunzip(gz).data, data);
}

// Cancelled tells a cancel from a normal end, both of which report 0, and is
// cleared by the next start.
TEST_F(Polling, CancelledTellsACancelFromAnEnd) {
    std::string src = dir / "in.txt", gz = dir / "in.gz";
    writefile(src, makedata(16 << 20, 1));
    ASSERT_EQ(c->compress(src, gz, 9), S_OK);
    bool sent = false;
    pollwithoutpumping([&](LONG p) {
        if (p > 0 && !sent) {
            c->ctl->CancelExecution(nullptr);
            sent = true;
        }
    });
    ASSERT_TRUE(sent);
    EXPECT_EQ(c->lasterror(), 0);
    EXPECT_TRUE(cancelled());
    EXPECT_EQ(percent(), 100);
    writefile(src, "small");
    ASSERT_EQ(c->compress(src, gz, 9), S_OK);
    EXPECT_FALSE(cancelled());
    pollwithoutpumping();
    EXPECT_FALSE(cancelled());
    EXPECT_EQ(gunzip(gz).data, "small");
}

// A damaged gzip file decompressed onto an existing file reports 14 and
// leaves that file as it was; a good one replaces it.
TEST_F(Polling, ExistingDestinationSurvivesAFailedJob) {
    std::string keep = dir / "keep.txt", gz = dir / "damaged.gz", good = dir / "good.gz";
    std::string data = makedata(400000, 1);
    writefile(good, gzipmember(data));
    std::string cut = gzipmember(data);
    cut.resize(cut.size() / 2);
    writefile(gz, cut);
    writefile(keep, "precious");
    c->wait(true);
    ASSERT_EQ(c->uncompress(gz, keep), S_OK);
    EXPECT_EQ(c->lasterror(), 14);
    EXPECT_EQ(readfile(keep), "precious");
    ASSERT_EQ(c->uncompress(good, keep), S_OK);
    EXPECT_EQ(c->lasterror(), 0);
    EXPECT_TRUE(readfile(keep) == data);
    EXPECT_TRUE(asidefiles(dir.path()).empty());
}

} // namespace
