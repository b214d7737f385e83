// The chunk pipeline (parallel/pipeline.h) with a stage of the test's own:
// units filled in order, worked on by the pool's workers side by side and
// emitted in order, whatever the thread count and whether fill runs on a
// thread of its own; a failed unit reaches emit marked, and a fill or an
// emit that stops the pipeline stops it with nothing after it emitted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "parallel/pipeline.h"

namespace {

// Fills units 0 to count-1 with their number, works each into its square,
// and records what emit sees. failat marks one unit's work failed; stopfill
// and stopemit stop the pipeline at a unit's fill or emit.
class Counting final : public engine::Stage {
public:
    Counting(uint64_t count, bool aside) : count_(count), aside_(aside) {}
    uint64_t failat = UINT64_MAX, stopfill = UINT64_MAX, stopemit = UINT64_MAX;
    std::vector<uint64_t> emitted;
    std::vector<bool> oks;
    std::vector<bool> lasts;
    std::atomic<int> begun{0}, ended{0};

    engine::Fill fill(engine::Slot& s) override {
        if (s.number == stopfill) return engine::Fill::Failed;
        if (!s.in.reserve(8) || !s.out.reserve(8)) return engine::Fill::Failed;
        std::memcpy(s.in.data, &s.number, 8);
        s.in.length = 8;
        return s.number + 1 == count_ ? engine::Fill::Last : engine::Fill::Unit;
    }
    bool emit(engine::Slot& s, bool last) override {
        uint64_t v;
        std::memcpy(&v, s.out.data, 8);
        emitted.push_back(s.number);
        oks.push_back(s.ok && v == s.number * s.number);
        lasts.push_back(last);
        return s.number != stopemit;
    }
    void* begin() override {
        ++begun;
        return this;
    }
    void end(void*) override { ++ended; }
    bool work(void*, engine::Slot& s) override {
        uint64_t v;
        std::memcpy(&v, s.in.data, 8);
        v *= v;
        std::memcpy(s.out.data, &v, 8);
        s.out.length = 8;
        return s.number != failat;
    }
    bool fillsaside() const override { return aside_; }

private:
    uint64_t count_;
    bool aside_;
};

TEST(Pipeline, EmitsEveryUnitInOrderAtEveryThreadCount) {
    for (bool aside : {false, true}) {
        for (int32_t threads : {1, 2, 4, 8}) {
            Counting c(500, aside);
            EXPECT_EQ(engine::runpipeline(c, threads), engine::Ran::Done);
            ASSERT_EQ(c.emitted.size(), 500u) << threads << " threads";
            for (uint64_t i = 0; i < 500; ++i) {
                EXPECT_EQ(c.emitted[i], i);
                EXPECT_TRUE(c.oks[i]) << "unit " << i;
                EXPECT_EQ(c.lasts[i], i == 499) << "unit " << i;
            }
            // Every state made was ended before the pipeline returned.
            EXPECT_EQ(c.begun.load(), c.ended.load());
        }
    }
}

TEST(Pipeline, AFailedUnitReachesEmitMarkedAndStopsGoOnNoFurther) {
    for (bool aside : {false, true}) {
        Counting failed(100, aside);
        failed.failat = 37;
        EXPECT_EQ(engine::runpipeline(failed, 4), engine::Ran::Done);
        ASSERT_EQ(failed.emitted.size(), 100u);
        for (uint64_t i = 0; i < 100; ++i) EXPECT_EQ(failed.oks[i], i != 37) << "unit " << i;

        Counting byemit(100, aside);
        byemit.stopemit = 20;
        EXPECT_EQ(engine::runpipeline(byemit, 4), engine::Ran::Stopped);
        ASSERT_EQ(byemit.emitted.size(), 21u);
        EXPECT_EQ(byemit.emitted.back(), 20u);

        Counting byfill(100, aside);
        byfill.stopfill = 30;
        EXPECT_EQ(engine::runpipeline(byfill, 4), engine::Ran::Stopped);
        EXPECT_LE(byfill.emitted.size(), 30u);
        for (size_t i = 0; i < byfill.emitted.size(); ++i) EXPECT_EQ(byfill.emitted[i], i);
        EXPECT_EQ(byfill.begun.load(), byfill.ended.load());
    }
}

} // namespace
