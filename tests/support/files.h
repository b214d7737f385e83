// Small file helpers for the tests: a scratch folder, whole-file reads and
// writes, deterministic data, and an independent gzip reader (zlib's own).
#pragma once

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "text.h"

// A fresh folder under the temporary folder, removed with what it holds.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        path_ = std::string(tmp) + "kelptest-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter()++) + "\\";
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~ScratchDir() { removetree(path_); }
    std::string operator/(const std::string& name) const { return path_ + name; }
    const std::string& path() const { return path_; }

    static void removetree(const std::string& dir) { removetree(widen(dir)); }
    // Wide, so that names no ANSI code page carries go too.
    static void removetree(const std::wstring& dir) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring full = dir + name;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    removetree(full + L"\\");
                } else {
                    SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(full.c_str());
                }
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryW(dir.c_str());
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string path_;
};

inline void writefile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string readfile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Deterministic bytes: kind 0 random, 1 text-like (compresses well).
inline std::string makedata(size_t n, int kind = 0, uint32_t seed = 12345) {
    std::string s(n, '\0');
    uint32_t x = seed;
    static const char* words[] = {"kelp ", "gzip ", "stream ", "block ", "deflate ", "window ", "\r\n"};
    if (kind == 0) {
        for (size_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            s[i] = static_cast<char>(x >> 24);
        }
    } else {
        size_t i = 0;
        while (i < n) {
            x = x * 1664525u + 1013904223u;
            for (const char* w = words[(x >> 16) % 7]; *w && i < n; ++w) s[i++] = *w;
        }
    }
    return s;
}

struct Gunzipped {
    bool ok;         // read to the end with no error
    std::string data;
};

// Decompresses a gzip file with zlib's reader, independent of the engine.
inline Gunzipped gunzip(const std::string& path) {
    Gunzipped r{false, {}};
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return r;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) r.data.append(buf, static_cast<size_t>(n));
    int err = Z_OK;
    gzerror(f, &err);
    r.ok = n == 0 && err == Z_OK;
    gzclose(f);
    return r;
}
