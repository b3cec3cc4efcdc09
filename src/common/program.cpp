/*
 * Asks the system where the running program lies, and turns wide arguments into UTF-8 strings.
 */
#include "common/program.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace common {

#ifdef _WIN32
Path ProgramFile() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A truncated path returns the full buffer size, so only a smaller count is complete; a
    // failure returns 0 and gives an empty path.
    if (n < buffer.size()) {
      buffer.resize(n);
      return Path(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> ArgsFromWide(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    // Length -1 makes the count include the terminator: "ab" gives 3, so the string gets 2.
    const int len = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(len > 0 ? len - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), len, nullptr, nullptr);
    args.push_back(std::move(s));
  }
  return args;
}
#else
Path ProgramFile() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}
#endif

}  // namespace common
