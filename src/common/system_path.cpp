#include "common/system_path.h"

namespace common {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

std::wstring ExtendedLengthForm(std::wstring_view full_path) {
  const std::wstring_view p = full_path;
  // "\\?\..." and "\??\..." already bypass the system's processing; "\\.\..." is a device.
  if (p.starts_with(L"\\\\?\\") || p.starts_with(L"\\??\\") || p.starts_with(L"\\\\.\\")) return std::wstring(p);
  if (p.size() >= 3 && IsLetter(p[0]) && p[1] == L':' && p[2] == L'\\') return L"\\\\?\\" + std::wstring(p);
  // "\\server\share\...": the server's name follows the two separators.
  if (p.size() >= 3 && p[0] == L'\\' && p[1] == L'\\' && !IsSeparator(p[2])) {
    return L"\\\\?\\UNC\\" + std::wstring(p.substr(2));
  }
  return std::wstring(p);
}

}  // namespace common
