#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine_client.h"
#include "../support/files.h"

namespace cmd = kelp::cmd;

// Every test gets a freshly loaded engine (the module's words start over at
// each load) and a scratch folder of its own.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<EngineClient>(programfolder() + "kelpgzip.dll");
        ASSERT_TRUE(engine->ok());
        ASSERT_EQ(engine->call(cmd::status), 0);
    }
    void TearDown() override {
        // Never unload while a job thread runs inside the module.
        while (engine && engine->call(cmd::status) != 0) Sleep(5);
        engine.reset();
    }

    // Clears finished, starts a job with the given word and waits for its end.
    int32_t run(const char* word, const std::string& src, const std::string& dst) {
        engine->call(cmd::setfinished, 0);
        EXPECT_EQ(engine->call(word, src, dst), 0);
        return wait();
    }
    int32_t wait() {
        for (int i = 0; i < 60000 && engine->call(cmd::getfinished) != 1; ++i) Sleep(1);
        EXPECT_EQ(engine->call(cmd::getfinished), 1);
        while (engine->call(cmd::status) != 0) Sleep(1);
        return engine->call(cmd::getintret);
    }
    // Waits until the running job has read something, so its start-of-job
    // resets of the pause and cancel flags are behind it.
    void waitprogress() {
        while (engine->call(cmd::getporcentagem) == 0 && engine->call(cmd::status) == 1) {
        }
    }

    // Decompresses src into dst on two threads (or threads), pauses the job once it shows
    // progress and cancels it while paused. A paused job shows less than the
    // whole; the cancel leaves in dst, in order, a whole number of blocks
    // from the start of content, and not all of it. Until the job's first
    // steps the words still give the job before it, 100: the wait is for a
    // value between.
    void cancelwhilepaused(const std::string& src, const std::string& dst, const std::string& content,
                           int32_t threads = 2) {
        engine->call(cmd::compressionthreads, threads);
        engine->call(cmd::setfinished, 0);
        ASSERT_EQ(engine->call(cmd::uncompress, src, dst), 0);
        for (int32_t p = 0; engine->call(cmd::status) == 1 && (p == 0 || p == 100);)
            p = engine->call(cmd::getporcentagem);
        engine->call(cmd::pause);
        bool running = engine->call(cmd::status) == 1;
        Sleep(300);
        int32_t shown = engine->call(cmd::getporcentagem);
        engine->call(cmd::cancel);
        EXPECT_EQ(wait(), 0);
        ASSERT_TRUE(running) << "the job ended before it could be paused";
        EXPECT_GT(shown, 0);
        EXPECT_LT(shown, 100);
        EXPECT_EQ(engine->call(cmd::readerror), 0);
        EXPECT_EQ(engine->call(cmd::jobcancelled), 1);
        std::string back = readfile(dst);
        EXPECT_GT(back.size(), 0u);
        EXPECT_LT(back.size(), content.size());
        EXPECT_EQ(back.size() % 4096, 0u);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), content.begin()));
    }

    std::unique_ptr<EngineClient> engine;
    ScratchDir dir{"engine"};
};

// Points the module's import of kernel32's `name` at `stub`; false when the
// module does not import it. The patch lasts until the module is unloaded,
// which each test's fresh engine does.
inline bool patchimport(HMODULE module, const char* name, void* stub) {
    auto base = reinterpret_cast<BYTE*>(module);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<char*>(base + d->Name), "kernel32.dll") != 0) continue;
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto byname = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byname->Name), name) != 0) continue;
            DWORD old;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(stub);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}
