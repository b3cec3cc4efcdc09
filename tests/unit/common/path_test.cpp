// WindowsPath takes paths apart as std::filesystem::path does on Windows (the Windows build uses
// it in place of the library's path); the tests run natively against the table, and in the
// Windows build also against the library itself. Then the UTF-8 forms of paths, and KindOf.
#include "common/path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace common {
namespace {

std::string Shown(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

struct Parts {
  const wchar_t* text;
  const wchar_t* filename;
  const wchar_t* parent;
  bool root_name;
  bool root_directory;
  bool relative_path;
  bool absolute;
};

// Drive letters, UNC names, the \\?\ and \\.\ forms, both separators, runs of separators,
// trailing separators.
constexpr Parts kParts[] = {
    {L"", L"", L"", false, false, false, false},
    {L"a", L"a", L"", false, false, true, false},
    {L"a\\b", L"b", L"a", false, false, true, false},
    {L"a/b", L"b", L"a", false, false, true, false},
    {L"a\\\\b", L"b", L"a", false, false, true, false},
    {L"a\\b\\", L"", L"a\\b", false, false, true, false},
    {L"a\\b\\\\", L"", L"a\\b", false, false, true, false},
    {L"a/", L"", L"a", false, false, true, false},
    {L"C:", L"", L"C:", true, false, false, false},
    {L"C:a", L"a", L"C:", true, false, true, false},
    {L"C:a\\b", L"b", L"C:a", true, false, true, false},
    {L"C:\\", L"", L"C:\\", true, true, false, true},
    {L"C:\\a", L"a", L"C:\\", true, true, true, true},
    {L"C:\\\\a", L"a", L"C:\\", true, true, true, true},
    {L"C:/x/f.shx", L"f.shx", L"C:/x", true, true, true, true},
    {L"C:\\x y\\f.smg", L"f.smg", L"C:\\x y", true, true, true, true},
    {L"\\", L"", L"\\", false, true, false, false},
    {L"\\a", L"a", L"\\", false, true, true, false},
    {L"///a", L"a", L"/", false, true, true, false},
    // No root name but a drive: a UNC name, and the \\?\ and \\.\ forms, are a root directory
    // and names.
    {L"\\\\server", L"server", L"\\", false, true, true, false},
    {L"\\\\server\\share", L"share", L"\\\\server", false, true, true, false},
    {L"\\\\server\\share\\f.shx", L"f.shx", L"\\\\server\\share", false, true, true, false},
    {L"//server/share/", L"", L"//server/share", false, true, true, false},
    {L"\\\\?\\C:\\x\\y.bin", L"y.bin", L"\\\\?\\C:\\x", false, true, true, false},
    {L"\\\\?\\C:\\", L"", L"\\\\?\\C:", false, true, true, false},
    {L"\\\\.\\COM1", L"COM1", L"\\\\.", false, true, true, false},
    {L"..\\.", L".", L"..", false, false, true, false},
};

TEST(WindowsPath, TakesPathsApart) {
  for (const Parts& c : kParts) {
    SCOPED_TRACE(Shown(c.text));
    const WindowsPath p(c.text);
    EXPECT_EQ(p.native(), c.text);
    EXPECT_EQ(p.filename().native(), c.filename);
    EXPECT_EQ(p.parent_path().native(), c.parent);
    EXPECT_EQ(p.has_filename(), *c.filename != L'\0');
    EXPECT_EQ(p.has_parent_path(), *c.parent != L'\0');
    EXPECT_EQ(p.has_root_name(), c.root_name);
    EXPECT_EQ(p.has_root_directory(), c.root_directory);
    EXPECT_EQ(p.has_relative_path(), c.relative_path);
    EXPECT_EQ(p.is_absolute(), c.absolute);
#ifdef _WIN32
    const std::filesystem::path library(c.text);
    EXPECT_EQ(library.filename().native(), c.filename);
    EXPECT_EQ(library.parent_path().native(), c.parent);
    EXPECT_EQ(library.has_root_name(), c.root_name);
    EXPECT_EQ(library.has_root_directory(), c.root_directory);
    EXPECT_EQ(library.has_relative_path(), c.relative_path);
    EXPECT_EQ(library.is_absolute(), c.absolute);
#endif
  }
}

TEST(WindowsPath, AppendsAsTheLibraryDoes) {
  const struct {
    const wchar_t* left;
    const wchar_t* right;
    const wchar_t* joined;
  } cases[] = {
      {L"", L"a", L"a"},
      {L"x", L"a", L"x\\a"},
      {L"x/", L"a", L"x/a"},
      {L"C:\\x", L"a", L"C:\\x\\a"},
      {L"C:\\x\\", L"a.smg", L"C:\\x\\a.smg"},
      {L"C:", L"a", L"C:a"},
      {L"C:\\", L"a", L"C:\\a"},
      {L"x", L"\\a", L"\\a"},  // a root directory keeps only the root name
      {L"C:\\x", L"\\a", L"C:\\a"},
      {L"C:\\x", L"D:\\a", L"D:\\a"},   // absolute: replaces
      {L"C:\\x", L"D:a", L"D:a"},       // another root name: replaces
      {L"C:\\x", L"C:a", L"C:\\x\\a"},  // the same root name: appended without it
      {L"a", L"", L"a\\"},
      {L"\\\\server\\share", L"f", L"\\\\server\\share\\f"},
      {L"\\\\server", L"f", L"\\\\server\\f"},
      {L"C:\\x", L"\\\\server\\share", L"C:\\\\server\\share"},
      {L"\\\\?\\C:\\x", L"y.bin", L"\\\\?\\C:\\x\\y.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.left) + " / " + Shown(c.right));
    EXPECT_EQ((WindowsPath(c.left) / WindowsPath(c.right)).native(), c.joined);
    WindowsPath p(c.left);
    p /= WindowsPath(c.right);
    EXPECT_EQ(p.native(), c.joined);
#ifdef _WIN32
    EXPECT_EQ((std::filesystem::path(c.left) / std::filesystem::path(c.right)).native(), c.joined);
#endif
  }
}

TEST(WindowsPath, ComparesTheText) {
  EXPECT_EQ(WindowsPath(L"C:\\x"), WindowsPath(std::wstring(L"C:\\x")));
  EXPECT_FALSE(WindowsPath(L"C:\\x") == WindowsPath(L"C:/x"));
  EXPECT_FALSE(WindowsPath(L"x") == WindowsPath(L"X"));
  WindowsPath p(L"a");
  p.clear();
  EXPECT_TRUE(p.empty());
  EXPECT_STREQ(p.c_str(), L"");
}

TEST(PathText, IsUtf8BothWays) {
  // Cyrillic, the euro sign, a character outside the BMP (a surrogate pair in UTF-16).
  const std::string names[] = {"", "plain.shx", "\xD0\xBF\xD1\x80\xD0\xBE \xE2\x82\xAC.bin", "\xF0\x9D\x84\x9E.smg",
                               "dir/sub/f.smg"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PathText(PathFromText(name)), name);
  }
#ifdef _WIN32
  EXPECT_EQ(PathFromText("\xF0\x9D\x84\x9E").native(), std::wstring(L"\xD834\xDD1E"));
  // What is not UTF-8, or not UTF-16, becomes U+FFFD rather than an exception.
  EXPECT_EQ(PathText(Path(std::wstring(L"a\xD834"
                                       L"b"))),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(PathFromText("a\xFF"
                         "b")
                .native(),
            std::wstring(L"a\xFFFD"
                         L"b"));
#endif
}

TEST(KindOf, TellsWhatStandsAtAPath) {
  testutil::TempDir dir;
  testutil::WriteText(dir / "f.bin", "x");
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(KindOf(Path((dir / "f.bin").native())), PathKind::File);
  EXPECT_EQ(KindOf(Path((dir / "sub").native())), PathKind::Directory);
  EXPECT_EQ(KindOf(Path((dir / "missing").native())), PathKind::Missing);
  EXPECT_EQ(KindOf(Path((dir / "missing" / "x").native())), PathKind::Missing);
  EXPECT_EQ(KindOf(Path()), PathKind::Missing);
#ifdef _WIN32
  // A device is no file and no folder, as /dev/null elsewhere.
  for (const wchar_t* device : {L"NUL", L"CON", L"\\\\.\\NUL"}) {
    SCOPED_TRACE(Shown(device));
    EXPECT_EQ(KindOf(Path(device)), PathKind::Other);
  }
#else
  EXPECT_EQ(KindOf("/dev/null"), PathKind::Other);
#endif
}

}  // namespace
}  // namespace common
