// Conversions between the program's narrow texts (UTF-8, or the ANSI code page for files written
// that way) and the UTF-16 that the W functions of Windows take.
//
// Error contract: none of these fail. Invalid input is converted the way MultiByteToWideChar and
// WideCharToMultiByte convert it without MB_ERR_INVALID_CHARS (a bad UTF-8 sequence becomes U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace win32 {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// `code_page` is a Windows code page; 0 (CP_ACP) is the system's ANSI code page.
std::wstring AnsiToWide(std::string_view ansi, unsigned code_page = 0);
std::string WideToAnsi(std::wstring_view wide, unsigned code_page = 0);

}  // namespace win32
