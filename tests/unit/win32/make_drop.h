// Drops made in the test, as the shell would hand them to a program.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace wintest {

// A drop as the shell makes it: DROPFILES followed by the names, each ended by a NUL, and one NUL
// more; wide or in the ANSI code page.
inline HDROP MakeDrop(const std::vector<std::wstring>& files, bool wide) {
  std::wstring names;
  for (const auto& f : files) names += f + L'\0';
  names += L'\0';
  std::string ansi(names.size() * 2, '\0');  // the system's ANSI code page: at most two bytes a character
  ansi.resize(
      static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, names.data(), static_cast<int>(names.size()), ansi.data(),
                                                   static_cast<int>(ansi.size()), nullptr, nullptr)));
  const std::size_t bytes = wide ? names.size() * sizeof(wchar_t) : ansi.size();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = wide;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES),
              wide ? static_cast<const void*>(names.data()) : ansi.data(), bytes);
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

}  // namespace wintest
