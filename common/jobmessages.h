// The words a file job's end is told in: the control's messages for the
// numbers a job leaves, one table for the control's error table and for
// kelpcli, which reports the jobs it runs on the engine itself.
#pragma once

#include <cstdint>

#include "engine_protocol.h"

namespace kelp {

// A data error found by a decompression: not a JobResult (the result is 0
// and readerror 1), but the number the control reports it as.
constexpr int32_t kDataErrorNumber = 14;

struct JobMessage {
    int32_t number;
    const wchar_t* message;
};

constexpr JobMessage kJobMessages[] = {
    {JOB_SRC_OPEN, L"Error opening input file"},
    {JOB_DST_GZOPEN, L"Error opening output file"},
    {JOB_BAD_GZIP, L"Invalid gzip file"},
    {JOB_SRC_GZOPEN, L"Error opening gzip file for write"},
    {JOB_DST_OPEN, L"Error opening output file for write"},
    {kDataErrorNumber, L"Data error , CRC32 don't match"},
    {JOB_READ_FAILED, L"Error reading input file"},
    {JOB_WRITE_FAILED, L"Error writing output file"},
};

// The number a job's end is reported as: its result, or the data error when
// a decompression that read to its end met damaged data.
constexpr int32_t jobnumber(int32_t result, int32_t readerror) {
    return result == JOB_OK && readerror == 1 ? kDataErrorNumber : result;
}

// The control's start checks of the output path: empty (4) or not one it can
// write (6).
constexpr int32_t kOutputEmptyNumber = 4;
constexpr int32_t kOutputInvalidNumber = 6;

// Whether a number the control or a job reports is about the output file;
// all others are about the input.
constexpr bool aboutoutput(int32_t number) {
    return number == kOutputEmptyNumber || number == kOutputInvalidNumber || number == JOB_DST_GZOPEN ||
           number == JOB_DST_OPEN || number == JOB_WRITE_FAILED;
}

// The message for a number no table lists.
constexpr wchar_t kUnexpectedMessage[] = L"Unexpected error";

// The message for a job's number, or null when it is none of the jobs'.
inline const wchar_t* jobmessage(int32_t number) {
    for (const JobMessage& m : kJobMessages)
        if (m.number == number) return m.message;
    return nullptr;
}

} // namespace kelp
