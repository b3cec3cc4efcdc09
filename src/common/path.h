// The path type of the cores and the programs: common::Path.
//
// Elsewhere it is std::filesystem::path. In the Windows build it is WindowsPath, a plain holder of
// a UTF-16 path with the few operations the programs need, taken apart by the same rules as
// std::filesystem::path on Windows: a static program that constructs a std::filesystem::path
// links the C++ library's path code, which converts between encodings through the library's
// codecvt facets and so brings the whole of its locale code along (about a megabyte in each
// window program, which needs none of it). Call sites are the same for both types.
//
// WindowsPath is compiled on every platform, so that its rules are tested natively as well.
#pragma once

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// A Windows path: a root name (a drive, "C:"), a root directory (the separators that follow it),
// then the relative part, names between separators; '\' and '/' are both separators. As in the
// C++ library of GCC 12, "\\server\share" has no root name (it is a root directory and two
// names), nor has "\\?\C:\x". Nothing is normalised: the text stays as given, and operator==
// compares the text.
class WindowsPath {
 public:
  using value_type = wchar_t;
  using string_type = std::wstring;
  static constexpr wchar_t preferred_separator = L'\\';

  WindowsPath() = default;
  WindowsPath(std::wstring text) : text_(std::move(text)) {}  // NOLINT: implicit, as std's path
  WindowsPath(std::wstring_view text) : text_(text) {}        // NOLINT
  WindowsPath(const wchar_t* text) : text_(text) {}           // NOLINT
#ifdef _WIN32
  // From and to std::filesystem::path, for code that uses the C++ library's file functions (the
  // tests, the command-line programs). Both are inline and copy the text; the window programs
  // must not use them, or the library's path code comes back (the release check measures).
  // The mixed operators take exactly a std::filesystem::path, so that a text on either side
  // still converts to a WindowsPath without ambiguity.
  WindowsPath(const std::filesystem::path& path) : text_(path.native()) {}         // NOLINT
  operator std::filesystem::path() const { return std::filesystem::path(text_); }  // NOLINT
  template <std::same_as<std::filesystem::path> P>
  friend bool operator==(const WindowsPath& a, const P& b) {
    return a.text_ == b.native();
  }
  template <std::same_as<std::filesystem::path> P>
  friend P operator/(const P& a, const WindowsPath& b) {
    return a / P(b.text_);
  }
  template <std::same_as<std::filesystem::path> P>
  friend P operator/(const WindowsPath& a, const P& b) {
    return P(a.text_) / b;
  }
#endif

  const std::wstring& native() const noexcept { return text_; }
  const wchar_t* c_str() const noexcept { return text_.c_str(); }
  bool empty() const noexcept { return text_.empty(); }
  void clear() noexcept { text_.clear(); }

  WindowsPath root_name() const { return WindowsPath(std::wstring_view(text_).substr(0, RootNameLength())); }
  // The last name, or empty when the path ends in a separator or has no relative part.
  WindowsPath filename() const;
  // The path without its last name and the separators before it; the path itself when it has
  // no relative part; the root name and root directory are kept.
  WindowsPath parent_path() const;
  bool has_filename() const { return !filename().empty(); }
  bool has_parent_path() const { return !parent_path().empty(); }
  bool has_root_name() const { return RootNameLength() != 0; }
  bool has_root_directory() const { return RootLength() > RootNameLength(); }
  bool has_relative_path() const { return RootLength() < text_.size(); }
  // A root name and a root directory: "C:\x"; "\x" and "C:x" are not.
  bool is_absolute() const { return has_root_name() && has_root_directory(); }

  // Appends `p` after a separator, as std::filesystem::path does on Windows: an absolute `p`,
  // or one with another root name, replaces the path; a `p` with a root directory keeps only
  // this root name.
  WindowsPath& operator/=(const WindowsPath& p);
  friend WindowsPath operator/(WindowsPath a, const WindowsPath& b) { return a /= b; }
  friend bool operator==(const WindowsPath& a, const WindowsPath& b) { return a.text_ == b.text_; }

  static constexpr bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

 private:
  std::size_t RootNameLength() const;
  std::size_t RootLength() const;  // root name and root directory

  std::wstring text_;
};

#ifdef _WIN32
using Path = WindowsPath;
#else
using Path = std::filesystem::path;
#endif

}  // namespace common
