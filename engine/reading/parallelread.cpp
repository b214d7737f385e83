// The parallel gzip reader: the first member of a file whose header carries
// an index of ours (gzindex.h), decoded a unit at a time on workers through
// the pipeline of writing/pipeline.cpp. A unit is one index entry's chunks.
//
//   fill   the job's thread (from the third unit on, the pipeline's reader
//          thread) reads the unit's compressed bytes as the index gives
//          their length, one after another from the end of the header.
//   work   a worker decodes them with deflate's own decoder (the history
//          the unit's own bytes) into exactly the unit's length and takes
//          their CRC-32. A unit that is
//          not the last ends, if the index is right, on a byte boundary after
//          whole blocks none of which is final; the worker appends an empty
//          final block (fixed codes, 03 00) and the decoder must end exactly
//          after those two bytes. The last unit must end exactly at its own
//          end.
//   emit   the job's thread writes each unit in order in blocks of BLOCK_SIZE
//          bytes, with the pause and cancel check before each (the blocks
//          are checked, then written together while no pause is asked for),
//          and joins the CRC-32s; after the last, the trailer must match them.
//
// Nothing in the index is trusted. A unit decoded alone gives the bytes a
// sequential decoder gives from the same place, as long as it really begins at
// a block boundary with no reference back past its start: the decoder refuses
// such a reference, and a unit that ends at a block boundary makes the next
// unit begin at one. Any check that fails empties the output and leaves the
// whole file to the sequential path, which decodes what the file really holds
// and reports damaged data as it always has.
#include <io.h>
#include <libdeflate.h>
#include <windows.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "deflate/deflate.h"
#include "gzindex.h"
#include "jobs/jobs.h"
#include "parallel/pipeline.h"
#include "reading/reading.h"

namespace engine {

namespace {

// The most source bytes a unit may have for this reader to take the file: a
// unit's output and input are held whole in a slot, UNITS_AHEAD slots a
// worker. An index that groups more (a source of more than 8 GiB) is read
// sequentially.
constexpr uint64_t MAX_UNIT = 2 * CHUNK_SIZE;
constexpr unsigned char FINAL_EMPTY[2] = {0x03, 0x00};

// What the reader keeps of a unit: the CRC-32 of its bytes.
struct ReadUnit final : UnitRecord {
    uint32_t crc = 0;
};

class Reader final : public Stage {
public:
    Reader(Job& job, int fd, DecodedOutput& out, const GzIndex& index, uint64_t start)
        : job_(job), fd_(fd), out_(out), index_(index), consumed_(start) {}

    Fill fill(Slot& s) override {
        size_t e = static_cast<size_t>(s.number);
        bool last = e + 1 == index_.entries.size();
        size_t length = index_.entries[e];
        if (!s.in.reserve(length + sizeof FINAL_EMPTY) ||
            !s.out.reserve(static_cast<size_t>(index_.unitlength(e))) || !unitof<ReadUnit>(s)) {
            return Fill::Failed;  // the sequential path needs less memory
        }
        for (s.in.length = 0; s.in.length < length;) {
            int n = _read(fd_, s.in.data + s.in.length, static_cast<unsigned>(length - s.in.length));
            if (n <= 0) return Fill::Failed;  // the file ends before the index says
            s.in.length += static_cast<size_t>(n);
        }
        if (!last) {
            // Every unit but the last ends with the empty stored block our
            // writer puts there: a cheap first test of where the index says
            // it ends.
            static const unsigned char stored[4] = {0x00, 0x00, 0xFF, 0xFF};
            if (length < sizeof stored || std::memcmp(s.in.data + length - sizeof stored, stored, sizeof stored) != 0)
                return Fill::Failed;
            s.in.data[s.in.length++] = FINAL_EMPTY[0];
            s.in.data[s.in.length++] = FINAL_EMPTY[1];
        }
        s.out.length = static_cast<size_t>(index_.unitlength(e));
        return last ? Fill::Last : Fill::Unit;
    }

    // The fills read the source, emit writes the destination: they may run
    // side by side.
    bool fillsaside() const override { return true; }

    void* begin() override {
        RawInflate* z = new (std::nothrow) RawInflate;
        if (z && !rawbegin(*z)) {
            delete z;
            z = nullptr;
        }
        return z;
    }
    void end(void* own) override {
        RawInflate* z = static_cast<RawInflate*>(own);
        if (z) rawend(*z);
        delete z;
    }

    // The unit must be whole deflate data that ends exactly at its input's
    // end and gives exactly its length.
    bool work(void* own, Slot& s) override {
        RawInflate& z = *static_cast<RawInflate*>(own);
        rawbegin(z);
        uint64_t bit = 0;
        unsigned char* o = s.out.data;
        Raw rc = rawinflate(z, s.in.data, s.in.length, &bit, &o, s.out.data, s.out.data + s.out.length);
        if (rc != Raw::End || (bit + 7) / 8 != s.in.length || o != s.out.data + s.out.length) return false;
        unitof<ReadUnit>(s)->crc = libdeflate_crc32(0, s.out.data, s.out.length);
        return true;
    }

    bool emit(Slot& s, bool last) override {
        if (!s.ok) return false;
        if (!out_.write(s.out.data, s.out.length)) return false;
        crc_ = crc32_combine(crc_, unitof<ReadUnit>(s)->crc, static_cast<z_off_t>(s.out.length));
        consumed_ += index_.entries[static_cast<size_t>(s.number)];
        job_.donebytes.put(consumed_);
        return true;
    }

    uint32_t crc() const { return static_cast<uint32_t>(crc_); }
    uint64_t consumed() const { return consumed_; }

private:
    Job& job_;
    int fd_;
    DecodedOutput& out_;
    const GzIndex& index_;
    uint64_t consumed_;  // bytes of the file emitted units end at
    uLong crc_ = 0;
};

// Reads up to n bytes from the file's position; fewer only at its end.
size_t readfully(int fd, unsigned char* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        int r = _read(fd, buffer + got, static_cast<unsigned>(n - got));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The index at the start of the file, when there is one that this reader
// takes; *start receives where its first unit begins.
bool findindex(int fd, GzIndex& index, size_t* start) {
    size_t most = kelp::gzip::INDEX_HEAD_MAX;
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(most));
    if (!buffer) return false;
    size_t n = readfully(fd, buffer, most);
    bool found = readindex(buffer, n, index, start);
    std::free(buffer);
    if (!found || static_cast<uint64_t>(index.chunk) * index.group > MAX_UNIT) return false;
    uint64_t end = *start + 8;
    for (uint32_t e : index.entries) end += e;
    int64_t size = _filelengthi64(fd);
    return size >= 0 && end <= static_cast<uint64_t>(size);
}

} // namespace

bool inflateindexed(Job& job, int fd, DecodedOutput& out, int32_t threads, uint64_t* consumed) {
    GzIndex index;
    size_t start = 0;
    bool found = findindex(fd, index, &start);
    if (found) {
        _lseeki64(fd, static_cast<int64_t>(start), SEEK_SET);
        Reader reader(job, fd, out, index, start);
        Ran ran = runpipeline(reader, threads);
        if (out.stopped() || out.failed()) return false;
        unsigned char trailer[8];
        if (ran == Ran::Done && readfully(fd, trailer, sizeof trailer) == sizeof trailer &&
            kelp::gzip::getle32(trailer) == reader.crc() &&
            kelp::gzip::getle32(trailer + 4) == static_cast<uint32_t>(index.length)) {
            *consumed = reader.consumed() + sizeof trailer;
            job.donebytes.put(*consumed);
            return true;
        }
    }
    // The sequential path starts again at the beginning, with what this
    // reader wrote emptied; a device takes everything and keeps nothing, so
    // it is left as it is. A file that cannot be emptied fails the job.
    _lseeki64(fd, 0, SEEK_SET);
    job.donebytes.put(0);
    if (found) out.restart();
    return false;
}

} // namespace engine
