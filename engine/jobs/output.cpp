// A job's destination, written aside and put in place at the job's end.
//
// The job never writes under the destination's name. It writes a hidden file
// of its own in the destination's folder, named ~kelp<process>-<thread>-<n>.tmp
// (decimal ids, n counting the jobs of the process), and only when the job has
// ended does that file take the destination's name: through ReplaceFileW over
// a file that exists (which keeps the old file's attributes and security), by
// a rename where none does. The folder is the destination's own so that the
// last step is a rename on one volume, never a copy.
//
// The temporary file is the system's to remove until that last step: it is
// created with a handle of ours that has delete access, and its delete
// disposition is set through that handle at once, so that it goes when the
// last handle to it closes, whether the job closes it or the process ends
// (killed, or its host stopped at an error). The job writes through a
// duplicate of that handle; ours stays open until the job is over. Only a
// file that is to take the destination's place has the disposition cleared,
// through the same handle, just before it is moved; our handle is closed
// first, as the move opens the file itself for deletion and a handle with
// write access left open could refuse it that. A process that ends in the
// middle of a job therefore leaves the destination's folder as it was. While
// the disposition is set nobody can open the file by its name (the system
// refuses a file about to be deleted); it still shows in the folder.
//
// An existing destination is replaced only by a job that ran to its normal
// end. Where there was none, the outcomes that have always left a file still
// do (a cancelled job's whole gzip file of what was read, the decoded part of
// a damaged gzip file, the empty member of a source that cannot be opened);
// only the moment changes: the file appears at the end. Every other failure
// leaves no file behind.
//
// A destination that is not a disk file (NUL, a pipe, a character device)
// has nothing to replace and is written directly; so is a destination handle,
// whatever it is open on, and the caller's stream: what the job wrote to
// them stays written.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jobs/jobs.h"
#include "outputfile.h"

namespace engine {

namespace {

// The jobs of this process so far: with the process and thread ids, a name
// no other job of any process is using.
LONG jobnames = 0;

// The destination's folder as a prefix of its path ("" for a bare name, "C:"
// for a name relative to a drive's current folder), kept in the form it was
// given so that a \\?\ path stays one.
std::wstring folderof(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return std::wstring();
}

int descriptor(HANDLE h) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

// Sets or clears the delete disposition of the file open as h (which has
// delete access).
bool disposition(HANDLE h, bool remove) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

} // namespace

// Opens what the job writes: a new hidden file beside the destination, or the
// destination itself when it is a device. Returns a runtime descriptor open
// for binary writing, which the caller closes; -1 when the destination cannot
// be written: its folder is missing or refuses a new file, or it exists and
// cannot be opened for writing (a folder, a read-only, hidden or system file,
// one locked by another program), as creating it in place would have failed.
int Output::open() {
    if (isstream_) {
        if (!stream_) return -1;  // given over already
        HANDLE h = stream_;
        stream_ = nullptr;
        direct_ = opened_ = true;
        return descriptor(h);
    }
    HANDLE h = CreateFileW(dst_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        if (GetFileType(h) != FILE_TYPE_DISK) {
            direct_ = opened_ = true;
            return descriptor(h);
        }
        BY_HANDLE_FILE_INFORMATION info;
        bool hidden = GetFileInformationByHandle(h, &info) &&
                      (info.dwFileAttributes & kelp::kNotReplacedAttributes);
        CloseHandle(h);
        // Creating over a hidden or system file is refused by Windows, so
        // writing in place never replaced one: neither does this.
        if (hidden) return -1;
        existed_ = true;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return -1;
    }
    std::wstring folder = folderof(dst_);
    std::wstring prefix = folder + L"~kelp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(GetCurrentThreadId()) + L"-";
    // A name taken already belongs to a job of an earlier process with the
    // same ids that did not finish; the next number is free.
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_ = prefix + std::to_wstring(InterlockedIncrement(&jobnames)) + L".tmp";
        h = CreateFileW(temp_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            temp_.clear();
            return -1;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        temp_.clear();
        return -1;
    }
    // Without the disposition (a file system that refuses it) the file is
    // still removed at the job's end; only a process that dies leaves it.
    disposition(h, true);
    HANDLE job;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &job, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        CloseHandle(h);  // and the file goes with it
        DeleteFileW(temp_.c_str());
        temp_.clear();
        return -1;
    }
    own_ = h;
    opened_ = true;
    return descriptor(job);
}

Output::~Output() {
    if (own_) CloseHandle(own_);
    if (stream_) CloseHandle(stream_);
}

// Closes our handle of the temporary file, which the system then removes.
void Output::discard() {
    CloseHandle(own_);
    own_ = nullptr;
    DeleteFileW(temp_.c_str());  // in case the disposition could not be set
}

// Clears the disposition and closes our handle, so that the file stays and
// can be moved; false, and the file removed, when the disposition stays.
bool Output::keep() {
    bool kept = disposition(own_, false);
    if (!kept) {
        discard();
        return false;
    }
    CloseHandle(own_);
    own_ = nullptr;
    return true;
}

// open() as a runtime stream for binary writing; null when it fails.
FILE* Output::openstream() {
    int fd = open();
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, "wb");
    if (!f) _close(fd);
    return f;
}

// Called once the job has closed what open() gave it. whole says the job ran
// to its normal end (no cancel, no damaged data). Returns the job's result, or
// JOB_WRITE_FAILED when a file the job completed could not take the
// destination's name (the destination is then as it was).
int32_t Output::finish(int32_t result, bool whole) {
    if (!opened_ || direct_ || temp_.empty()) return result;
    bool complete = result == JOB_OK && whole;
    bool stays = complete || (!existed_ && (result == JOB_OK || result == JOB_SRC_OPEN));
    if (!stays) {
        discard();
        return result;
    }
    // Hidden only while it is written: under the destination's name it is an
    // ordinary file, or has the old file's attributes (which ReplaceFileW
    // does not carry over itself). Set through our handle: the name opens
    // nothing while the file is to be deleted.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(own_, FileBasicInfo, &basic, sizeof basic);
    DWORD attributes = GetFileAttributesW(dst_.c_str());
    if (complete && attributes != INVALID_FILE_ATTRIBUTES) {
        // A destination made read-only, or opened without sharing by another
        // program, since the job began is refused here without being touched.
        HANDLE h = CreateFileW(dst_.c_str(), GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
            discard();
            return JOB_WRITE_FAILED;
        }
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            if (!keep()) return JOB_WRITE_FAILED;
            if (ReplaceFileW(dst_.c_str(), temp_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                             nullptr)) {
                SetFileAttributesW(dst_.c_str(), attributes);
                return result;
            }
            DWORD error = GetLastError();
            if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
                // The old file is gone already and the new one still has its
                // temporary name: it is the only copy there is, so it stays
                // rather than be removed if it cannot be renamed either.
                return MoveFileExW(temp_.c_str(), dst_.c_str(), MOVEFILE_WRITE_THROUGH) ? result
                                                                                        : JOB_WRITE_FAILED;
            }
            if (error != ERROR_FILE_NOT_FOUND) {
                DeleteFileW(temp_.c_str());
                return JOB_WRITE_FAILED;
            }
        }
        // The destination went away in the meantime: a rename will do.
    }
    // Never over a file that appeared while the job ran, unless the job is
    // complete (and then only when it vanished again just now).
    if (own_ && !keep()) return JOB_WRITE_FAILED;
    if (MoveFileExW(temp_.c_str(), dst_.c_str(), MOVEFILE_WRITE_THROUGH)) return result;
    DeleteFileW(temp_.c_str());
    return JOB_WRITE_FAILED;
}

namespace {

constexpr size_t DECODED_BUFFER = 256 * 1024;  // the writer's buffer, for pieces smaller than it

} // namespace

DecodedOutput::DecodedOutput(Job& job, int fd, CallerStream* into)
    : job_(job), fd_(fd), handle_(into ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd))),
      to_(into ? SideWriter(*into) : SideWriter(handle_)),
      buffer_(static_cast<unsigned char*>(std::malloc(DECODED_BUFFER))) {
    LARGE_INTEGER zero{}, at{};
    if (!into && SetFilePointerEx(handle_, zero, &at, FILE_CURRENT)) base_ = at.QuadPart;
}

DecodedOutput::~DecodedOutput() {
    if (fd_ >= 0) _close(fd_);
    std::free(buffer_);
}

bool DecodedOutput::write(const unsigned char* data, size_t n) {
    while (n > 0) {
        if (stopped_ || failed_) return false;
        size_t into = static_cast<size_t>(written_ % BLOCK_SIZE), piece;
        bool paused = false;
        if (into == 0) {
            // A block begins: its check, and while no pause is asked for,
            // that of every block of the write, which passes at once. A
            // paused job's block goes on at once: its output grows a block
            // per wait.
            if (stoprequested(job_)) {
                stopped_ = true;
                return false;
            }
            paused = job_.paused.get() != 0;
            piece = paused ? BLOCK_SIZE : n;
        } else {
            piece = BLOCK_SIZE - into;  // the rest of a block already checked
        }
        piece = std::min(piece, n);
        if (!put(data, piece) || (paused && !flush())) return false;
        data += piece;
        n -= piece;
        written_ += piece;
    }
    return !stopped_ && !failed_;
}

bool DecodedOutput::put(const unsigned char* data, size_t n) {
    // Without memory for the buffer every piece goes straight on: slower,
    // the same bytes.
    if (buffer_ && held_ + n <= DECODED_BUFFER) {
        std::memcpy(buffer_ + held_, data, n);
        held_ += n;
        return held_ < DECODED_BUFFER || flush();
    }
    if (!flush()) return false;
    if (!to_.write(data, n)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool DecodedOutput::flush() {
    // Nothing more goes to a destination that failed.
    if (failed_) return false;
    if (held_ && !to_.write(buffer_, held_)) {
        failed_ = true;
        return false;
    }
    held_ = 0;
    return true;
}

bool DecodedOutput::restart() {
    held_ = 0;
    written_ = 0;
    if (fd_ < 0 || GetFileType(handle_) != FILE_TYPE_DISK) return true;
    LARGE_INTEGER to;
    to.QuadPart = base_;
    if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) failed_ = true;
    return !failed_;
}

bool DecodedOutput::close() {
    bool flushed = flush();
    int fd = fd_;
    fd_ = -1;
    return (fd < 0 || _close(fd) == 0) && flushed;
}

} // namespace engine
