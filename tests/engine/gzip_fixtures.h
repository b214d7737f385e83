// gzip members made with zlib's deflate, with a header of the test's choosing.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"

struct GzipOptions {
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    std::string name, comment, extra;  // empty: the field is absent
    bool hcrc = false;
    size_t flushevery = 0;  // a flush of flushkind after every so many input bytes
    int flushkind = Z_SYNC_FLUSH;
    // With flushkind Z_BLOCK: empty blocks of the fixed code after each
    // flush, as pigz puts them between its blocks to align them.
    int emptyfixed = 0;

    bool header() const { return !name.empty() || !comment.empty() || !extra.empty() || hcrc; }
    // Bytes before the deflate data.
    size_t headerlength() const {
        return 10 + (extra.empty() ? 0 : 2 + extra.size()) + (name.empty() ? 0 : name.size() + 1) +
               (comment.empty() ? 0 : comment.size() + 1) + (hcrc ? 2 : 0);
    }
};

// One gzip member of data, written by zlib's deflate with a header of our
// choosing (zlib's plain one when no field is asked for).
inline std::string gzipmember(const std::string& data, const GzipOptions& o = {}) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, o.level, Z_DEFLATED, 15 + 16, 8, o.strategy), Z_OK);
    gz_header h{};
    h.time = 1700000000;
    h.os = 3;
    h.name = o.name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(const_cast<char*>(o.name.c_str()));
    h.comment = o.comment.empty() ? Z_NULL : reinterpret_cast<Bytef*>(const_cast<char*>(o.comment.c_str()));
    h.extra = o.extra.empty() ? Z_NULL : reinterpret_cast<Bytef*>(const_cast<char*>(o.extra.data()));
    h.extra_len = static_cast<uInt>(o.extra.size());
    h.hcrc = o.hcrc;
    if (o.header()) {
        EXPECT_EQ(deflateSetHeader(&s, &h), Z_OK);
    }

    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    size_t pos = 0;
    int flush;
    do {
        size_t chunk = data.size() - pos;
        if (o.flushevery) chunk = std::min(chunk, o.flushevery);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data())) + pos;
        s.avail_in = static_cast<uInt>(chunk);
        pos += chunk;
        flush = pos == data.size() ? Z_FINISH : o.flushkind;
        do {
            s.next_out = buf.data();
            s.avail_out = static_cast<uInt>(buf.size());
            deflate(&s, flush);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - s.avail_out);
        } while (s.avail_out == 0);
        if (flush == Z_BLOCK) {
            for (int i = 0; i < o.emptyfixed; ++i) {
                EXPECT_EQ(deflatePrime(&s, 10, 2), Z_OK);
            }
        }
    } while (flush != Z_FINISH);
    deflateEnd(&s);
    return out;
}

// A member of data at a level and strategy of zlib's.
inline std::string zlibmember(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    GzipOptions o;
    o.level = level;
    o.strategy = strategy;
    return gzipmember(data, o);
}

inline std::string textdata(size_t n, uint32_t seed = 3) { return makedata(n, 1, seed); }

// Log lines: one template with a clock and `noise` random hex digits a
// line. zlib -6 makes about 25:1 of none, 14:1 of two, 8:1 of eight and 4:1
// of forty: text whose copies reach through every window.
inline std::string loglines(size_t n, unsigned noise, uint32_t seed = 1) {
    std::string s;
    s.reserve(n + 256);
    uint32_t x = seed;
    char head[96];
    for (unsigned i = 1; s.size() < n; ++i) {
        std::snprintf(head, sizeof head, "2027-01-04T12:%02u:%02uZ INFO service=kelp GET /api/v1/items status=200 ",
                      (i / 60) % 60, i % 60);
        s += head;
        for (unsigned k = 0; k < noise; ++k) {
            x = x * 1664525u + 1013904223u;
            s += "0123456789abcdef"[(x >> 24) & 15];
        }
        s += '\n';
    }
    s.resize(n);
    return s;
}

// Text, random bytes and runs of zeros in turn: blocks of every kind.
inline std::string mixeddata(size_t n) {
    std::string s;
    for (uint32_t seed = 1; s.size() < n; ++seed)
        s += textdata(150000, seed) + makedata(40000, 0, seed) + std::string(70000, '\0');
    s.resize(n);
    return s;
}
