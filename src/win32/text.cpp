/*
 * Converts in two calls to the system: the first, without a buffer, returns the size, and the
 * second fills a string of that size.
 */
#include "win32/text.h"

#include <windows.h>

#include <limits>
#include <stdexcept>

namespace win32 {
namespace {

// The system functions take an int length, and -1 would mean NUL-terminated text, so a larger size
// must not be cast unchecked.
int Length(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("text too long to convert");
  return static_cast<int>(n);
}

std::wstring ToWide(std::string_view text, UINT code_page) {
  // The system function treats a length of 0 as an error.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(code_page, 0, text.data(), Length(text.size()), nullptr, 0);
  // n is 0 when the system refuses, which gives an empty text.
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(code_page, 0, text.data(), Length(text.size()), out.data(), n);
  return out;
}

std::string FromWide(std::wstring_view text, UINT code_page) {
  if (text.empty()) return {};
  // For CP_UTF8 the last two arguments must be null.
  const int n = WideCharToMultiByte(code_page, 0, text.data(), Length(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(code_page, 0, text.data(), Length(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) { return ToWide(utf8, CP_UTF8); }
std::string WideToUtf8(std::wstring_view wide) { return FromWide(wide, CP_UTF8); }
std::wstring AnsiToWide(std::string_view ansi, unsigned code_page) { return ToWide(ansi, code_page); }

}  // namespace win32
