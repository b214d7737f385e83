// The error table and the one place that reports an error number.
#include "kelpgzip.h"

#include "engine_protocol.h"

namespace kelp {

namespace {

struct ErrorText {
    int32_t number;
    const wchar_t* message;
};

const ErrorText kErrors[] = {
    {0, L"No error"},
    {2, L"The input file is the same as the output"},
    {3, L"The input file is empty "},
    {4, L"The outputfile file is empty "},
    {5, L"The input file or path is invalid"},
    {6, L"The output file or path is invalid"},
    {JOB_SRC_OPEN, L"Error opening input file"},
    {JOB_DST_GZOPEN, L"Error opening output file"},
    {JOB_BAD_GZIP, L"Invalid gzip file"},
    {JOB_SRC_GZOPEN, L"Error opening gzip file for write"},
    {JOB_DST_OPEN, L"Error opening output file for write"},
    {12, L"Invalid compression level"},
    {13, L"Already running , cancel the execution or wait"},
    {14, L"Data error , CRC32 don't match"},
    {JOB_READ_FAILED, L"Error reading input file"},
    {JOB_WRITE_FAILED, L"Error writing output file"},
};

const wchar_t kUnexpected[] = L"Unexpected error";

} // namespace

// The message for number; a number the table does not list becomes 255.
const wchar_t* errormessage(int32_t& number) {
    for (const ErrorText& e : kErrors)
        if (e.number == number) return e.message;
    number = 255;
    return kUnexpected;
}

// Raises ErrorCode with the number and its message and keeps the number for
// GetLastError. For 0 and 2 the handlers still see the previous number;
// for every other number they already see the new one.
void KelpGzip::ReportError(int32_t number) {
    const wchar_t* message = errormessage(number);
    if (number == 0 || number == 2) {
        fireErrorCode(number, message);
        LastErrorNumber = number;
    } else {
        LastErrorNumber = number;
        fireErrorCode(number, message);
    }
}

STDMETHODIMP KelpGzip::GetLastError(LONG* result) {
    if (!result) return E_POINTER;
    *result = LastErrorNumber;
    return S_OK;
}

} // namespace kelp
