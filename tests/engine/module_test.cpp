// What the engine file itself says: its exports, the export table's name and
// its version block; and the protocol it is driven by, as published.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine_client.h"

// Three independent checks pin what callers of the engine depend on. The first loads the DLL as a
// module and walks the PE headers mapped in memory, while the last reads the version resource
// through the file's path without loading it. The middle one never touches the DLL: it compares
// the shared header's constants with literals written out here. Where a later step would follow a
// pointer or index an array, an ASSERT comes first, so a failure ends that test there.
TEST(EngineModule, ExportsAndExportName) {
    HMODULE m = LoadLibraryA((programfolder() + "kelpgzip.dll").c_str());
    ASSERT_TRUE(m);
    for (const char* name : {kelp::kEntryName, "complevel", "setfim"})
        EXPECT_TRUE(GetProcAddress(m, name)) << name;
    // A loaded module's handle is its base address, and the image is already laid out by section,
    // so the relative addresses in the headers need only the base added.
    auto base = reinterpret_cast<const BYTE*>(m);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& d = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + d.VirtualAddress);
    // This name is stored inside the export table and is independent of the name on disk, so the
    // two may differ.
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "gzip.dll");
    // With the three lookups above, a count of 3 means that no further name is exported.
    EXPECT_EQ(exports->NumberOfNames, 3u);
    // Unloading comes last because base, nt and exports all point into the mapped image.
    FreeLibrary(m);
}

// Programs written against the engine spell its words and read its numbers as
// published: the shared header must not drift from them, in either width of
// text. This is the one place that spells them out.
TEST(EngineModule, ProtocolIsThePublishedOne) {
    EXPECT_STREQ(kelp::kEntryName, "interface1");
    // Order matters: entry i is compared with entry i of KELP_COMMAND_WORDS, so a word added there
    // needs its text at the same position here.
    const char* published[] = {"netcompress",       "compress",           "netuncompress",  "uncompress",
                               "compressw",         "uncompressw",
                               "setfinished",       "getfinished",        "getporcentagem", "pause",
                               "resume",            "cancel",             "getintret",      "compressionlevel",
                               "status",            "cpuspeed",           "getcpuname",     "getbrandstring",
                               "readerror",         "stringcompresslen",  "stringcompresslen2",
                               "stringcompress",    "sourcelen",          "destlen",        "stringuncompress",
                               "myversion",         "notifywindow",       "waitjobthread",
                               "compressionthreads", "getcompressionthreads", "jobcancelled",
                               "jobopen",           "jobstart",           "jobquery",       "jobpause",
                               "jobresume",         "jobcancel",          "jobclose",
                               "compressdata",      "uncompressdata",     "freedata",
                               "pipelinestats"};
// Only the name is used and the text dropped, so the array holds the constants callers really use.
#define KELP_WORD_ENTRY(name, text) kelp::cmd::name,
    const kelp::CommandWord words[] = {KELP_COMMAND_WORDS(KELP_WORD_ENTRY)};
#undef KELP_WORD_ENTRY
    // Unequal lengths must stop the test, since the loop indexes both arrays by the size of words.
    ASSERT_EQ(std::size(words), std::size(published));
    for (size_t i = 0; i < std::size(words); ++i) {
        EXPECT_STREQ(words[i].narrow, published[i]);
        EXPECT_EQ(std::wstring(words[i].wide), std::wstring(published[i], published[i] + std::strlen(published[i])));
    }
    // Values repeat between groups, for example 9 is both JOB_BAD_GZIP and DATA_NOT_GZIP, so a
    // number has meaning only beside the command that returned it.
    const std::pair<int32_t, int32_t> numbers[] = {
        {kelp::JOB_OK, 0},           {kelp::JOB_SRC_OPEN, 7},     {kelp::JOB_DST_GZOPEN, 8},
        {kelp::JOB_BAD_GZIP, 9},     {kelp::JOB_SRC_GZOPEN, 10},  {kelp::JOB_DST_OPEN, 11},
        {kelp::JOB_READ_FAILED, 15}, {kelp::JOB_WRITE_FAILED, 16}, {kelp::JOB_NO_THREAD, 255},
        {kelp::kStartRefused, 1},    {kelp::kNoSuchJob, -1},      {kelp::kBadRequest, 2},
        {kelp::JOBKIND_COMPRESS, 0}, {kelp::JOBKIND_UNCOMPRESS, 1},
        {kelp::DATA_GZIP, 0},        {kelp::DATA_ZLIB, 1},        {kelp::DATA_RAW, 2},
        {kelp::DATA_OK, 0},          {kelp::DATA_NOT_GZIP, 9},    {kelp::DATA_BAD_LEVEL, 12},
        {kelp::DATA_DAMAGED, 14},    {kelp::DATA_BAD_REQUEST, 17}, {kelp::DATA_BAD_FORMAT, 18},
        {kelp::DATA_TOO_LARGE, 19},  {kelp::DATA_NO_MEMORY, 20}};
    for (auto n : numbers) EXPECT_EQ(n.first, n.second);
}

TEST(EngineModule, VersionBlock) {
    std::string path = programfolder() + "kelpgzip.dll";
    DWORD handle = 0, size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    // The query results point into block, so they need no freeing but last only as long as it
    // does.
    VS_FIXEDFILEINFO* fixed;
    UINT len;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    // Each half packs two 16-bit parts: 0x00010002 is 1.2 and 0x00000001 is 0.1, together 1.2.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    char* name;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\OriginalFilename",
                               reinterpret_cast<void**>(&name), &len));
    EXPECT_STREQ(name, "kelpgzip.dll");
    char* version;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion",
                               reinterpret_cast<void**>(&version), &len));
    // The text is stored apart from the numeric version, so a version change must update both.
    EXPECT_STREQ(version, "1.2.0.1");
}
