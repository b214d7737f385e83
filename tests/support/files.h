// Small file helpers for the tests: a scratch folder, whole-file reads and
// writes, deterministic data, and an independent gzip reader (zlib's own).
#pragma once

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

inline bool isprefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// The files a job writes while it runs, in place of its destination: the
// ~kelp*.tmp beside it, in folder (which ends with a backslash). The folder
// lists such a file until the last handle to it closes, although nobody can
// open it by its name while it is to be deleted.
inline std::vector<std::string> asidefiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "~kelp*.tmp").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(folder + fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

// The attributes of the file at path as its folder lists them, read without
// opening the file (an open, GetFileAttributes' too, is refused while the
// file is to be deleted); INVALID_FILE_ATTRIBUTES when the folder lists none.
inline DWORD listedattributes(const std::string& path) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(path.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
    FindClose(h);
    return fd.dwFileAttributes;
}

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

// The gzip file zlib's own gzip writer makes of data at level, written in
// blocks of 4,096 bytes as the engine's single stream writes it.
inline void zlibgzip(const std::string& path, const std::string& data, int level) {
    const char mode[] = {'w', 'b', static_cast<char>('0' + level), '\0'};
    gzFile f = gzopen(path.c_str(), mode);
    for (size_t i = 0; i < data.size(); i += 4096)
        gzwrite(f, data.data() + i, static_cast<unsigned>(data.size() - i < 4096 ? data.size() - i : 4096));
    gzclose(f);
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

// zlib's reading of one stream made for windowbits (31 gzip, 15 zlib, -15
// raw deflate), independent of the engine: "<damaged>" unless the stream
// ends exactly where the bytes do.
inline std::string zlibinflate(const std::string& z, int windowbits) {
    z_stream s{};
    if (inflateInit2(&s, windowbits) != Z_OK) return "<no inflate>";
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    s.avail_in = static_cast<uInt>(z.size());
    int ret;
    do {
        s.next_out = buf.data();
        s.avail_out = static_cast<uInt>(buf.size());
        ret = inflate(&s, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - s.avail_out);
    } while (ret == Z_OK);
    bool whole = ret == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return whole ? out : "<damaged>";
}

// zlib's reading of a file of gzip members as the decompression job reads
// them (another member follows where 1F 8B does): the bytes inflate gives
// before it stops, and whether it stopped at an error or a cut.
struct ZlibRead {
    std::string data;
    bool refused;
};
inline ZlibRead zlibread(const std::string& gz) {
    ZlibRead r{std::string(), false};
    z_stream s{};
    inflateInit2(&s, 15 + 16);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    s.avail_in = static_cast<uInt>(gz.size());
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        s.next_out = buf.data();
        s.avail_out = static_cast<uInt>(buf.size());
        int ret = inflate(&s, Z_NO_FLUSH);
        r.data.append(reinterpret_cast<char*>(buf.data()), buf.size() - s.avail_out);
        if (ret == Z_STREAM_END) {
            if (s.avail_in >= 2 && s.next_in[0] == 0x1f && s.next_in[1] == 0x8b) {
                inflateReset(&s);
                continue;
            }
            break;
        }
        if (ret != Z_OK) {
            r.refused = true;
            break;
        }
    }
    inflateEnd(&s);
    return r;
}
