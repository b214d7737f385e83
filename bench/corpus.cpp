// The corpus the tables measure on, made the same on every machine.
#include "bench.h"

namespace bench {

// xorshift64*: fast, and the same sequence on every machine.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ULL;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) % n); }
};

// Writes bytes of three kinds in segments of 16 to 256 KiB, the kind drawn
// for each segment: text-like (about half: prose and log lines), binary
// records (about 30%) and random bytes (about 20%). The stream depends on the
// seed only, so a shorter corpus is a prefix of a longer one. A change here
// changes the corpus: scripts/bench.sh then needs a new version in its name.
class Corpus {
public:
    enum Kind { MIX, TEXT, MIXED };
    explicit Corpus(Kind kind = MIX) : rng_{0x4b656c70475a6970ULL}, kind_(kind) {
        // Letters about as frequent as in English, words of 1 to 10 letters,
        // and phrases of 2 to 6 words that recur as phrases do.
        static const char letters[] = "eeeeeeeeeeeetttttttttaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrdd"
                                      "ddllllluuucccmmmwwffggyyppbbvkjxqz";
        for (int i = 0; i < 8000; ++i) {
            int n = 1 + static_cast<int>(rng_.below(3) + rng_.below(4) + rng_.below(4));
            std::string w;
            for (int k = 0; k < n; ++k) w += letters[rng_.below(sizeof letters - 1)];
            words_.push_back(w);
        }
        for (int i = 0; i < 3000; ++i) {
            std::string p;
            for (int k = 0, n = 2 + static_cast<int>(rng_.below(5)); k < n; ++k) {
                if (k) p += ' ';
                p += words_[rank(words_.size())];
            }
            phrases_.push_back(p);
        }
        static const char names[16][9] = {"pump-01", "pump-02", "valve-a", "valve-b", "meter-1", "meter-2",
                                          "gauge-x", "gauge-y", "fan-000", "fan-001", "heat-01", "heat-02",
                                          "cool-01", "cool-02", "door-in", "door-ou"};
        for (int i = 0; i < 16; ++i) {
            std::memcpy(devices_[i].name, names[i], 8);
            devices_[i].unit = static_cast<uint16_t>(i * 3);
            devices_[i].config = static_cast<uint32_t>(rng_.next());
            devices_[i].value = static_cast<int32_t>(rng_.below(100000));
        }
    }

    void write(FILE* f, uint64_t total) {
        std::vector<char> seg;
        uint64_t written = 0;
        while (written < total) {
            size_t len = 16384 + rng_.below(240 * 1024);
            uint32_t kind = rng_.below(10);
            if (kind_ == TEXT) kind = rng_.below(5);
            if (kind_ == MIXED) {
                len = (1u << 20) + rng_.below(3u << 20);
                uint32_t third = rng_.below(3);
                kind = third == 0 ? rng_.below(5) : third == 1 ? 5 : 8;
            }
            seg.clear();
            if (kind < 3) prose(seg, len);
            else if (kind < 5) logs(seg, len);
            else if (kind < 8) records(seg, len);
            else noise(seg, len);
            size_t n = static_cast<size_t>(std::min<uint64_t>(seg.size(), total - written));
            std::fwrite(seg.data(), 1, n, f);
            written += n;
        }
    }

private:
    // A rank from 0 to n-1, small ranks far more often (log-uniform, about
    // as word frequencies fall off).
    size_t rank(size_t n) {
        double u = static_cast<double>(rng_.next() >> 11) / 9007199254740992.0;
        size_t r = static_cast<size_t>(std::exp(u * std::log(static_cast<double>(n))));
        return std::min(r, n) - 1;
    }

    // Sentences of phrases and single words, with numbers now and then, in
    // lines of at most 72 characters.
    void prose(std::vector<char>& out, size_t len) {
        size_t column = 0;
        bool capital = true;
        while (out.size() < len) {
            std::string w = rng_.below(3) == 0 ? words_[rank(words_.size())] : phrases_[rank(phrases_.size())];
            if (rng_.below(30) == 0) w = std::to_string(rng_.below(10000));
            if (capital && w[0] >= 'a') w[0] = static_cast<char>(w[0] - 32);
            capital = false;
            if (rng_.below(5) == 0) {
                w += rng_.below(3) == 0 ? "," : ".";
                capital = w.back() == '.';
            }
            if (column + w.size() > 72) {
                out.push_back('\n');
                column = 0;
            } else if (column) {
                out.push_back(' ');
                ++column;
            }
            out.insert(out.end(), w.begin(), w.end());
            column += w.size();
        }
        out.resize(len);
    }

    // A server's log: a clock that creeps forward, levels, components and
    // message templates with numbers in them.
    void logs(std::vector<char>& out, size_t len) {
        static const char* levels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "DEBUG", "WARN ", "ERROR"};
        static const char* parts[] = {"http.server", "db.pool", "cache",   "scheduler", "auth",         "storage",
                                      "mailer",      "queue",   "metrics", "gateway",   "search.index", "billing"};
        static const char* messages[] = {"request %u completed in %u ms",
                                         "connection %u returned to pool after %u ms",
                                         "cache miss for key user:%u:profile (%u bytes)",
                                         "job %u scheduled, next run in %u s",
                                         "token refreshed for session %u, ttl %u",
                                         "uploaded object part %u of %u",
                                         "message %u queued for delivery, retry %u",
                                         "consumer lag %u messages on partition %u",
                                         "gauge cpu.load=%u.%u",
                                         "upstream %u responded 200 in %u ms",
                                         "reindexed %u documents in %u ms",
                                         "invoice %u settled, amount %u cents",
                                         "slow query took %u ms on shard %u",
                                         "user %u logged in from 10.0.%u.0"};
        char line[256];
        while (out.size() < len) {
            clock_ += rng_.below(40);
            uint64_t s = clock_ / 1000;
            int n = std::snprintf(line, sizeof line, "2024-03-%02u %02u:%02u:%02u.%03u %s [%s] ",
                                  static_cast<unsigned>(1 + s / 86400 % 28), static_cast<unsigned>(s / 3600 % 24),
                                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60),
                                  static_cast<unsigned>(clock_ % 1000), levels[rng_.below(7)], parts[rng_.below(12)]);
            request_ += rng_.below(5);
            n += std::snprintf(line + n, sizeof line - n - 1, messages[rng_.below(14)], request_, rng_.below(1000));
            line[n++] = '\n';
            out.insert(out.end(), line, line + n);
        }
        out.resize(len);
    }

    // 32-byte little-endian records of sixteen devices: a counter, a time
    // stamp, the device's name, a status that changes now and then, its unit,
    // a value that wanders, its configuration word and two noisy bytes.
    void records(std::vector<char>& out, size_t len) {
        while (out.size() < len) {
            Device& d = devices_[rng_.below(16)];
            if (rng_.below(8) == 0) d.status = static_cast<uint16_t>(rng_.below(6));
            d.value += static_cast<int32_t>(rng_.below(61)) - 30;
            uint32_t id = ++records_;
            stamp_ += rng_.below(64);
            uint16_t noise = static_cast<uint16_t>(rng_.below(65536));
            unsigned char r[32] = {};
            std::memcpy(r, &id, 4);
            std::memcpy(r + 4, &stamp_, 4);
            std::memcpy(r + 8, d.name, 8);
            std::memcpy(r + 16, &d.status, 2);
            std::memcpy(r + 18, &d.unit, 2);
            std::memcpy(r + 20, &d.value, 4);
            std::memcpy(r + 24, &d.config, 4);
            std::memcpy(r + 28, &noise, 2);
            out.insert(out.end(), r, r + sizeof r);
        }
        out.resize(len);
    }

    void noise(std::vector<char>& out, size_t len) {
        out.resize(len);
        for (size_t i = 0; i < len; i += 8) {
            uint64_t v = rng_.next();
            std::memcpy(&out[i], &v, std::min<size_t>(8, len - i));
        }
    }

    struct Device {
        char name[8];
        uint16_t status = 0, unit = 0;
        int32_t value = 0;
        uint32_t config = 0;
    };

    Rng rng_;
    Kind kind_;
    std::vector<std::string> words_, phrases_;
    Device devices_[16];
    uint64_t clock_ = 1700000000000ULL;
    uint32_t request_ = 100000, records_ = 0, stamp_ = 1700000000;
};

int makecorpus(const char* path, uint64_t mib, const char* kind) {
    Corpus::Kind k = std::strcmp(kind, "text") == 0    ? Corpus::TEXT
                     : std::strcmp(kind, "mixed") == 0 ? Corpus::MIXED
                                                       : Corpus::MIX;
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "kelpbench: cannot write %s\n", path);
        return 1;
    }
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    Corpus(k).write(f, mib << 20);
    bool ok = std::fflush(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}

} // namespace bench
