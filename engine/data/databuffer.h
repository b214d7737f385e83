// The output of the data words: one block of the process heap that the word
// writes into and hands to its caller whole, who gives it back with
// "freedata". The word knows its size only at its end, so the block grows, up
// to a limit that the caller's maxsize sets.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine_protocol.h"

namespace engine {

using kelp::DataRequest;

class DataBuffer {
public:
    // limit: the most bytes the block may ever hold.
    explicit DataBuffer(size_t limit) : limit_(limit) {}
    ~DataBuffer() {
        if (data_) HeapFree(GetProcessHeap(), 0, data_);
    }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    // Makes the block hold at least capacity bytes (at most the limit); false
    // without memory, the bytes written so far kept.
    bool reserve(size_t capacity) {
        if (capacity > limit_) capacity = limit_;
        if (data_ && capacity <= capacity_) return true;
        if (capacity == 0) capacity = 1;  // a block, even for no bytes
        void* p = data_ ? HeapReAlloc(GetProcessHeap(), 0, data_, capacity)
                        : HeapAlloc(GetProcessHeap(), 0, capacity);
        if (!p) return false;
        data_ = static_cast<unsigned char*>(p);
        capacity_ = capacity;
        return true;
    }
    // Doubles the block (at least 64 KiB, at most the limit).
    bool grow() {
        size_t next = capacity_ < 32 * 1024 ? 64 * 1024 : capacity_ > limit_ / 2 ? limit_ : capacity_ * 2;
        return reserve(next);
    }
    bool append(const unsigned char* bytes, size_t n) {
        while (room() < n)
            if (atlimit() || !grow()) return false;
        std::memcpy(end(), bytes, n);
        length_ += n;
        return true;
    }

    // Overwrites n bytes at offset, all of them written before.
    bool overwrite(size_t offset, const unsigned char* bytes, size_t n) {
        if (offset > length_ || n > length_ - offset) return false;
        std::memcpy(data_ + offset, bytes, n);
        return true;
    }

    size_t room() const { return capacity_ - length_; }
    bool atlimit() const { return capacity_ >= limit_; }
    size_t length() const { return length_; }
    unsigned char* end() { return data_ + length_; }
    void commit(size_t n) { length_ += n; }

    // Gives the block to the request, shrunk to what it holds; the buffer
    // holds nothing afterwards. False (and nothing given) without memory for
    // even an empty block.
    bool release(DataRequest& r) {
        if (!reserve(0)) return false;
        if (length_ < capacity_) {
            // Shrinking in place cannot fail for want of memory; a heap that
            // refuses keeps the larger block, which is just as good.
            if (void* p = HeapReAlloc(GetProcessHeap(), HEAP_REALLOC_IN_PLACE_ONLY, data_, length_ ? length_ : 1))
                data_ = static_cast<unsigned char*>(p);
        }
        r.output = data_;
        r.outputlength = length_;
        data_ = nullptr;
        capacity_ = length_ = 0;
        return true;
    }

private:
    unsigned char* data_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;
    size_t limit_;
};

} // namespace engine
