// WindowsPath's rules, and paths as UTF-8 text and back (PathText and PathFromText are declared
// in file_io.h; KindOf, declared there too, is in the platform's file_io source).
#include "common/path.h"

#include "common/file_io.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <sys/stat.h>

#include <limits>
#include <stdexcept>
#endif

namespace common {

// A drive, "C:" (any character but a separator before the colon, as the library takes it). The
// library (GCC 12) takes no other root name on Windows: "\\server\share" and "\\?\C:\x" are a
// root directory and names.
std::size_t WindowsPath::RootNameLength() const {
  return text_.size() >= 2 && !IsSeparator(text_[0]) && text_[1] == L':' ? 2 : 0;
}

std::size_t WindowsPath::RootLength() const {
  std::size_t end = RootNameLength();
  while (end < text_.size() && IsSeparator(text_[end])) ++end;
  return end;
}

WindowsPath WindowsPath::filename() const {
  const std::size_t root = RootLength();
  if (root == text_.size() || IsSeparator(text_.back())) return {};
  std::size_t start = text_.size();
  while (start > root && !IsSeparator(text_[start - 1])) --start;
  return WindowsPath(text_.substr(start));
}

WindowsPath WindowsPath::parent_path() const {
  const std::size_t root = RootLength();
  if (root == text_.size()) return *this;
  std::size_t end = text_.size();
  // A path that ends in separators: its parent is the path up to its last name.
  if (IsSeparator(text_.back())) {
    while (IsSeparator(text_[end - 1])) --end;
    return WindowsPath(text_.substr(0, end));
  }
  // Otherwise drop the last name, then the separators before it, back to the name before.
  while (end > root && !IsSeparator(text_[end - 1])) --end;
  while (end > root && IsSeparator(text_[end - 1])) --end;
  if (end > root) return WindowsPath(text_.substr(0, end));
  // The last name was the first: what is left is the root, of whose separators the root
  // directory counts as one.
  const std::size_t name = RootNameLength();
  return WindowsPath(text_.substr(0, root > name ? name + 1 : name));
}

WindowsPath& WindowsPath::operator/=(const WindowsPath& p) {
  const std::wstring_view root_name = std::wstring_view(text_).substr(0, RootNameLength());
  const std::wstring_view p_root_name = std::wstring_view(p.text_).substr(0, p.RootNameLength());
  if (p.is_absolute() || empty() || (!p_root_name.empty() && p_root_name != root_name)) return *this = p;
  std::wstring_view rest = p.text_;
  rest.remove_prefix(p_root_name.size());
  if (p.has_root_directory()) {
    text_.resize(RootNameLength());
  } else if (has_filename()) {
    text_ += preferred_separator;
  }
  text_ += rest;
  return *this;
}

#ifdef _WIN32

// The system's conversion never throws: a lone surrogate in a file name, or a byte sequence that
// is not UTF-8, becomes U+FFFD.
namespace {

int TextLength(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("path too long to convert");
  }
  return static_cast<int>(n);
}

}  // namespace

std::string PathText(const Path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int length = TextLength(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), n, nullptr, nullptr);
  return text;
}

Path PathFromText(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = TextLength(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), n);
  return Path(std::move(wide));
}

#else

std::string PathText(const Path& path) { return path.native(); }

Path PathFromText(std::string_view utf8) { return Path(std::string(utf8)); }

#endif

}  // namespace common
