#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine_client.h"
#include "../support/files.h"

// Every test gets a freshly loaded engine (the module's words start over at
// each load) and a scratch folder of its own.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<EngineClient>(programfolder() + "kelpgzip.dll");
        ASSERT_TRUE(engine->ok());
        ASSERT_EQ(engine->call("status"), 0);
    }
    void TearDown() override {
        // Never unload while a job thread runs inside the module.
        while (engine && engine->call("status") != 0) Sleep(5);
        engine.reset();
    }

    // Clears finished, starts a job with the given word and waits for its end.
    int32_t run(const char* word, const std::string& src, const std::string& dst) {
        engine->call("setfinished", 0);
        EXPECT_EQ(engine->call(word, src, dst), 0);
        return wait();
    }
    int32_t wait() {
        for (int i = 0; i < 60000 && engine->call("getfinished") != 1; ++i) Sleep(1);
        EXPECT_EQ(engine->call("getfinished"), 1);
        while (engine->call("status") != 0) Sleep(1);
        return engine->call("getintret");
    }
    // Waits until the running job has read something, so its start-of-job
    // resets of the pause and cancel flags are behind it.
    void waitprogress() {
        while (engine->call("getporcentagem") == 0 && engine->call("status") == 1) {
        }
    }

    std::unique_ptr<EngineClient> engine;
    ScratchDir dir{"engine"};
};
