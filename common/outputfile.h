// What an existing file's attributes say about writing a job's output over
// it, for the control's start check, the engine's output and kelpcli.
#pragma once

#include <windows.h>

namespace kelp {

// Windows refuses to create over a hidden or system file unless the same
// attributes are asked for: a job never replaces one.
constexpr DWORD kNotReplacedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// And the control refuses, before any open, a read-only output as well: a
// privileged account could open it anyway.
constexpr DWORD kRefusedOutputAttributes = FILE_ATTRIBUTE_READONLY | kNotReplacedAttributes;

} // namespace kelp
