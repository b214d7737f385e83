// The product's fixed texts and the four settings whose values are ours to
// choose, in one place.
#pragma once

#include "kelpgzip_version.h"

namespace kelp {

// The application title: message-box captions, the About dialog, ControlName.
constexpr wchar_t kApplicationTitle[] = L"Kelp GZip Compressor OCX " KELPGZIP_VERSION;

constexpr wchar_t SupportContactAddress[] = L"support@kelpsoft.example";
constexpr wchar_t MakerWebAddress[] = L"https://kelpsoft.example/";
constexpr wchar_t MakerName[] = L"Kelp Software";
constexpr wchar_t AboutFootLine[] = L"Kelp Software 2025-2026";

// The deployed engine's file name in <temporary folder>KelpSoftware\. Each
// width keeps its own file, so 32-bit and 64-bit hosts of one user never
// rewrite each other's engine.
#ifdef _WIN64
#define KELP_MODULE_FILE "kelpgzip150x64.kelp"
#else
#define KELP_MODULE_FILE "kelpgzip150.kelp"
#endif
constexpr wchar_t kModuleFileName[] = L"" KELP_MODULE_FILE;

} // namespace kelp
