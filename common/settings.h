// The product's fixed texts and the four settings whose values are ours to
// choose, in one place.
#pragma once

namespace kelp {

// The application title: message-box captions, the About dialog, ControlName.
constexpr wchar_t kApplicationTitle[] = L"Kelp GZip Compressor OCX 1.5.0";

constexpr wchar_t SupportContactAddress[] = L"support@kelpsoftware.example";
constexpr wchar_t MakerWebAddress[] = L"https://www.kelpsoftware.example/";
constexpr wchar_t MakerName[] = L"Kelp Software";
constexpr wchar_t AboutFootLine[] = L"Kelp Software 2025-2026";

} // namespace kelp
