// What the engine file itself says: its exports, the export table's name and
// its version block.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "engine_client.h"

TEST(EngineModule, ExportsAndExportName) {
    HMODULE m = LoadLibraryA((programfolder() + "kelpgzip.dll").c_str());
    ASSERT_TRUE(m);
    for (const char* name : {"interface1", "complevel", "setfim"})
        EXPECT_TRUE(GetProcAddress(m, name)) << name;
    auto base = reinterpret_cast<const BYTE*>(m);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& d = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + d.VirtualAddress);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "gzip.dll");
    EXPECT_EQ(exports->NumberOfNames, 3u);
    FreeLibrary(m);
}

TEST(EngineModule, VersionBlock) {
    std::string path = programfolder() + "kelpgzip.dll";
    DWORD handle = 0, size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed;
    UINT len;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    char* name;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\OriginalFilename",
                               reinterpret_cast<void**>(&name), &len));
    EXPECT_STREQ(name, "kelpgzip.dll");
    char* version;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion",
                               reinterpret_cast<void**>(&version), &len));
    EXPECT_STREQ(version, "1.2.0.1");
}
