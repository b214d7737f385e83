// The error table, the one place that reports an error number, and the
// automation error that the methods raise.
#include "control.h"

#include "engine_protocol.h"
#include "jobmessages.h"

namespace kelp {

namespace {

struct ErrorText {
    int32_t number;
    const wchar_t* message;
};

const ErrorText kErrors[] = {
    {0, L"No error"},
    {kErrorSamePath, L"The input file is the same as the output"},
    {kErrorInputEmpty, L"The input file is empty "},
    {kErrorOutputEmpty, L"The outputfile file is empty "},
    {kErrorInputInvalid, L"The input file or path is invalid"},
    {kErrorOutputInvalid, L"The output file or path is invalid"},
    {kErrorBadLevel, L"Invalid compression level"},
    {kErrorBusy, L"Already running , cancel the execution or wait"},
    {kErrorInvalidArgument, L"Invalid argument"},
    {kErrorBadFormat, L"Invalid data format"},
    {kErrorTooLarge, L"The uncompressed data is too large"},
    {kErrorNoMemory, L"Out of memory"},
    {kErrorCharset, L"Unknown charset"},
    {kErrorInvalidText, L"Invalid text for the charset"},
};

static_assert(kErrorDataCrc == kDataErrorNumber, "a data error is reported by the jobs' number");

} // namespace

// The message for number, the control's own or a job's (jobmessages.h); a
// number neither table lists becomes kErrorUnexpected.
const wchar_t* errormessage(int32_t& number) {
    for (const ErrorText& e : kErrors)
        if (e.number == number) return e.message;
    if (const wchar_t* m = jobmessage(number)) return m;
    number = kErrorUnexpected;
    return kUnexpectedMessage;
}

// Raises ErrorCode with the number and its message and keeps the number for
// GetLastError. For 0 and 2 the handlers still see the previous number;
// for every other number they already see the new one.
//
// detail, when given, follows the message in the description (a stream's
// failing HRESULT).
void KelpGzip::ReportError(int32_t number, const std::wstring& detail) {
    std::wstring message = errormessage(number);
    if (!detail.empty()) message += L" (" + detail + L")";
    if (number == 0 || number == kErrorSamePath) {
        fireErrorCode(number, message.c_str());
        LastErrorNumber = number;
    } else {
        LastErrorNumber = number;
        fireErrorCode(number, message.c_str());
    }
}

// An error that an automation caller reads as the error number itself (the
// control facility), with its description as error information and the
// ProgID as its source, as automation hosts show it.
HRESULT automationerror(const ControlFailure& e) {
    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.out()))) {
        create->SetGUID(IID__KelpGzip);
        create->SetSource(const_cast<LPOLESTR>(kProgId));
        create->SetDescription(const_cast<LPOLESTR>(e.description.c_str()));
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.outv()))) SetErrorInfo(0, info.get());
    }
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, e.number & 0xFFFF);
}

HRESULT automationerror(const HostError& e) { return automationerror(ControlFailure{e.number, e.description}); }

HRESULT invalidpropertyvalue() { return automationerror(ControlFailure{380, L"Invalid property value"}); }

STDMETHODIMP KelpGzip::GetLastError(LONG* result) {
    if (!result) return E_POINTER;
    *result = LastErrorNumber;
    return S_OK;
}

} // namespace kelp
