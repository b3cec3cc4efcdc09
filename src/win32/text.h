// Conversions between the program's narrow texts (UTF-8, or the ANSI code page for files written
// that way) and the UTF-16 that the W functions of Windows take.
//
// What each does with bad input (the system's MultiByteToWideChar and WideCharToMultiByte convert,
// without MB_ERR_INVALID_CHARS, so that bad text is replaced rather than refused):
//   - Utf8ToWide: each invalid UTF-8 sequence becomes U+FFFD.
//   - WideToUtf8: an unpaired surrogate becomes U+FFFD (EF BF BD).
//   - AnsiToWide: a byte the code page does not define becomes the character the system maps it
//     to; a code page the system does not know gives an empty text.
// Embedded NULs are converted like any other character. A text longer than INT_MAX units, which
// the system functions cannot be given, throws std::length_error: the one failure.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// `code_page` is a Windows code page; 0 (CP_ACP) is the system's ANSI code page.
std::wstring AnsiToWide(std::string_view ansi, unsigned code_page = 0);

}  // namespace win32
