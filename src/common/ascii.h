// Letters of ASCII without regard to case, as catalogue section names, option names and Windows
// file names compare here. Every byte that is not A-Z or a-z (UTF-8 among them) stays as it is.
#pragma once

#include <string_view>

namespace common {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace common
