#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "common/file_io.h"
#include "common/system_path.h"

namespace common {

std::wstring FullPath(const Path& path) {
  const std::wstring& given = path.native();
  if (given.empty()) return given;
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return given;  // what is done with it next fails with the system's reason
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);  // the size needed, the terminating NUL included
  }
}

std::wstring SystemPath(const Path& path) {
  const std::wstring& given = path.native();
  if (given.empty() || given.starts_with(L"\\\\?\\") || given.starts_with(L"\\??\\")) return given;
  if (IsReservedDeviceName(PathText(path.filename()))) return given;
  return ExtendedLengthForm(FullPath(path));
}

}  // namespace common
