// A named pipe given to a job as its destination, read on a thread of its own
// while the job runs: the job's output as it leaves the job, which nothing on
// disk shows before the job's end (a job writes a disk file aside, in a file
// nobody else may open). A destination that is not a disk file is written
// directly, so every byte the job hands the system arrives here, in order.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class PipeSink {
public:
    explicit PipeSink(const std::string& tag) {
        static std::atomic<int> made{0};
        name_ = "\\\\.\\pipe\\kelptest-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(made++);
        pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                 1, 0, kPiece, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) return;
        thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    ~PipeSink() {
        finish();
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    }
    PipeSink(const PipeSink&) = delete;
    PipeSink& operator=(const PipeSink&) = delete;

    bool ok() const { return thread_ != nullptr; }
    // The destination to give the job.
    const std::string& path() const { return name_; }
    // Bytes read from the pipe so far.
    uint64_t received() const { return received_.load(); }

    // Everything the job wrote, once it has closed its end (call it after the
    // job's end). A job that never opened the pipe is stood in for by an
    // empty writer, so that the reader's wait ends.
    const std::string& finish() {
        if (!thread_) return data_;
        if (!connected_.load()) {
            HANDLE h = CreateFileA(name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
        return data_;
    }

private:
    static constexpr DWORD kPiece = 1 << 20;

    static DWORD WINAPI run(void* p) {
        PipeSink& self = *static_cast<PipeSink*>(p);
        bool connected = ConnectNamedPipe(self.pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        self.connected_.store(true);
        if (!connected) return 0;
        std::vector<char> buffer(kPiece);
        DWORD got = 0;
        // Ends when the writer has closed its end (ERROR_BROKEN_PIPE).
        while (ReadFile(self.pipe_, buffer.data(), kPiece, &got, nullptr) || GetLastError() == ERROR_MORE_DATA) {
            self.data_.append(buffer.data(), got);
            self.received_.store(self.data_.size());
        }
        DisconnectNamedPipe(self.pipe_);
        return 0;
    }

    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> received_{0};
    std::string data_;  // the reader's until finish
};
