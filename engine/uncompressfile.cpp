// The decompression job: a header test, then zlib's gzip reader in blocks of
// BLOCK_SIZE bytes of output, written to the destination as plain bytes.
//
// Each gzread still asks for one block of BLOCK_SIZE bytes, with the pause
// and cancel check before it. Under the loop the runtime writes the
// destination in pieces of DESTINATION_BUFFER bytes, fixed whatever the size
// of the file, so that most blocks cost a copy instead of a system call. zlib
// keeps its default input buffer: a source that fails part-way loses the
// piece that zlib was reading when it failed, and a small piece keeps more
// of the content in the destination.
#include <windows.h>
#include <zlib.h>

#include <cstdio>

#include "internal.h"

namespace engine {

namespace {
constexpr size_t DESTINATION_BUFFER = 256 * 1024;  // the runtime's write buffer for dst
} // namespace

// True when path opens for reading, its first read gives at least 20 bytes
// (an empty gzip member) and they begin 1F 8B 08. The file is closed before
// what was read is judged.
bool checkgzip(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char head[BLOCK_SIZE];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n >= 20 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8;
}

// Decompresses the gzip file src into dst. Returns JOB_BAD_GZIP when src fails
// the header test and JOB_SRC_GZOPEN when zlib cannot open it (dst is not
// created in either case), JOB_DST_OPEN when dst cannot be created,
// JOB_READ_FAILED when reading src fails part-way, JOB_WRITE_FAILED when dst
// cannot take the data, and JOB_OK otherwise: at the end of the data, after a
// cancel, and after damaged or cut-short data, which sets readerror and keeps
// in dst what zlib returned before it noticed.
int32_t uncompressfile(const char* src, const char* dst) {
    if (!checkgzip(src)) return JOB_BAD_GZIP;
    gzFile in = gzopen(src, "rb");
    if (!in) return JOB_SRC_GZOPEN;
    FILE* out = std::fopen(dst, "wb");
    if (!out) {
        gzclose(in);
        return JOB_DST_OPEN;
    }
    // Fails only without memory; the stream then keeps its own small buffer:
    // slower, the same bytes.
    std::setvbuf(out, nullptr, _IOFBF, DESTINATION_BUFFER);
    startcounting();

    int32_t result = JOB_OK;
    unsigned char block[BLOCK_SIZE];
    while (!stoprequested()) {
        int n = gzread(in, block, sizeof block);
        int err = Z_OK;
        gzerror(in, &err);
        // A file cut short inside its data ends with Z_BUF_ERROR ("unexpected
        // end of file"): it is as damaged as a bad CRC.
        if (err == Z_DATA_ERROR || err == Z_BUF_ERROR) state.readerror.put(1);
        if (n <= 0) {
            if (err == Z_ERRNO) result = JOB_READ_FAILED;
            break;
        }
        state.donebytes.add(static_cast<uint64_t>(n));
        if (std::fwrite(block, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            result = JOB_WRITE_FAILED;
            break;
        }
    }
    // The last buffered bytes reach dst only here. Flush them apart from the
    // close: the runtime's fclose can report success although its own flush
    // failed.
    bool flushed = std::fflush(out) == 0;
    if ((std::fclose(out) != 0 || !flushed) && result == JOB_OK) result = JOB_WRITE_FAILED;
    gzclose(in);
    return result;
}

} // namespace engine
