/*
 * Compares the results of ExtendedLengthForm and SystemPath with tables of expected paths. The
 * first is tested on text alone, outside the platform check; the SystemPath cases depend on the
 * Windows current folder and are built only there. Those tests enter a temporary folder through
 * InFolder, read its name back with CurrentFolder, and where a table is used Expand puts that name
 * into its rows. The current folder belongs to the whole process, so nothing else in the process
 * may rely on relative paths while they run.
 */
#include "common/system_path.h"

#include <gtest/gtest.h>

#include <string>

#include "common/file_io.h"

#ifdef _WIN32
#include <windows.h>

#include "test_util.h"
#endif

namespace common {
namespace {

std::string Narrow(const std::wstring& w) { return PathText(std::filesystem::path(w)); }

TEST(ExtendedLengthForm, PrefixesDrivePathsAndSharesAndLeavesEverythingElse) {
  const struct {
    const wchar_t* full;
    const wchar_t* want;
  } cases[] = {
      {L"C:\\x\\y.bin", L"\\\\?\\C:\\x\\y.bin"},
      {L"z:\\", L"\\\\?\\z:\\"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\x.shx", L"\\\\?\\UNC\\server\\share\\x.shx"},
      {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
      // Already in the form, or in the device namespace: as they stand.
      {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\??\\C:\\x", L"\\??\\C:\\x"},
      {L"\\\\.\\COM1", L"\\\\.\\COM1"},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      // Not full: nothing to prefix.
      {L"", L""},
      {L"x.shx", L"x.shx"},
      {L"dir\\x.shx", L"dir\\x.shx"},
      {L"\\rooted\\x", L"\\rooted\\x"},
      {L"C:relative", L"C:relative"},
      {L"C:", L"C:"},
      {L"1:\\x", L"1:\\x"},
      {L"\\\\\\x", L"\\\\\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.full));
    EXPECT_EQ(ExtendedLengthForm(c.full), c.want);
  }
}

#ifdef _WIN32

std::wstring CurrentFolder() {
  // A size of 0 asks for the length needed, terminating null included. The second call returns the
  // length without the null, so the resize also cuts it off.
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

// The current folder set to `folder` for the life of the object.
class InFolder {
 public:
  // The old folder is read in the initializer, before the body changes it; the other way round the
  // destructor would restore the new folder.
  explicit InFolder(const std::filesystem::path& folder) : before_(CurrentFolder()) {
    EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  }
  // In the tests below the TempDir is declared first and so destroyed last: the process has left
  // the folder by then. Windows does not remove a folder that is a process's current one.
  ~InFolder() { SetCurrentDirectoryW(before_.c_str()); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::wstring before_;
};

// Replaces "{cwd}" by the current folder, "{parent}" by its parent and "{drive}" by its drive
// ("C:").
std::wstring Expand(std::wstring text, const std::wstring& cwd) {
  // Directly below a root the parent comes out without a separator: C:\t gives C:, and
  // {parent}\x.shx still becomes C:\x.shx.
  const std::wstring parent = cwd.substr(0, cwd.find_last_of(L'\\'));
  const std::wstring drive = cwd.substr(0, 2);
  for (const auto& [token, value] :
       {std::pair{std::wstring(L"{cwd}"), cwd}, std::pair{std::wstring(L"{parent}"), parent},
        std::pair{std::wstring(L"{drive}"), drive}}) {
    // The search goes on after the inserted value, so a folder name that itself holds the token is
    // not expanded again without end.
    for (auto at = text.find(token); at != std::wstring::npos; at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

TEST(SystemPath, MakesPathsFullByTheSystemsRulesThenExtended) {
  testutil::TempDir dir;
  const InFolder in(dir.path());
  // Read back from the system instead of taken from dir.path(), so that the expected paths use the
  // system's own spelling of the folder.
  const std::wstring cwd = CurrentFolder();
  ASSERT_EQ(cwd.substr(1, 2), L":\\") << "the temporary folder is on a drive";

  // {drive}rel.shx has no separator after the colon, so it is relative to the current folder of
  // that drive. Surplus ".." stops at the root: in C:\a\..\..\..\b the first undoes a and the
  // others do nothing. For a share the root is \\server\share.
  const struct {
    const wchar_t* given;
    const wchar_t* want;  // {cwd}, {parent}, {drive}: see Expand
  } cases[] = {
      // Relative paths, against the current folder.
      {L"x.shx", L"\\\\?\\{cwd}\\x.shx"},
      {L"sub\\x.shx", L"\\\\?\\{cwd}\\sub\\x.shx"},
      {L".\\x.shx", L"\\\\?\\{cwd}\\x.shx"},
      {L"a\\..\\b\\.\\c.shx", L"\\\\?\\{cwd}\\b\\c.shx"},
      {L"..\\x.shx", L"\\\\?\\{parent}\\x.shx"},
      {L"{drive}rel.shx", L"\\\\?\\{cwd}\\rel.shx"},
      {L"\\rooted\\x.shx", L"\\\\?\\{drive}\\rooted\\x.shx"},
      // Drive paths; "." and ".." resolved, as the extended form would not.
      {L"C:\\x\\y.bin", L"\\\\?\\C:\\x\\y.bin"},
      {L"C:\\x\\y\\..\\.\\z.bin", L"\\\\?\\C:\\x\\z.bin"},
      {L"C:\\a\\..\\..\\..\\b", L"\\\\?\\C:\\b"},
      {L"C:\\x\\", L"\\\\?\\C:\\x\\"},
      // Forward slashes become separators.
      {L"C:/x/y/z.bin", L"\\\\?\\C:\\x\\y\\z.bin"},
      {L"sub/x.shx", L"\\\\?\\{cwd}\\sub\\x.shx"},
      // Trailing dots and spaces go, as they do for a plain path.
      {L"C:\\x\\name.", L"\\\\?\\C:\\x\\name"},
      {L"C:\\x\\name. .", L"\\\\?\\C:\\x\\name"},
      // Shares.
      {L"\\\\server\\share\\a\\..\\b.shx", L"\\\\?\\UNC\\server\\share\\b.shx"},
      {L"//server/share/x.shx", L"\\\\?\\UNC\\server\\share\\x.shx"},
      {L"\\\\server\\share\\..\\x.shx", L"\\\\?\\UNC\\server\\share\\x.shx"},
      // Already extended: as it stands, even its "..".
      {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\??\\C:\\x", L"\\??\\C:\\x"},
      // Devices stay devices.
      {L"\\\\.\\COM1", L"\\\\.\\COM1"},
      {L"NUL", L"NUL"},
      {L"C:\\x\\nul.txt", L"C:\\x\\nul.txt"},
      {L"sub\\COM1", L"sub\\COM1"},
      {L"CONOUT$", L"CONOUT$"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    const std::wstring given = Expand(c.given, cwd);
    SCOPED_TRACE(Narrow(given));
    EXPECT_EQ(SystemPath(std::filesystem::path(given)), Expand(c.want, cwd));
  }
}

TEST(SystemPath, TakesPathsLongerThanMaxPath) {
  testutil::TempDir dir;
  const InFolder in(dir.path());
  const std::wstring cwd = CurrentFolder();
  std::wstring relative;
  // Four names of 100 characters, each with a separator, make 404, and x.shx brings it to 409:
  // well over the 260 of MAX_PATH, with no single name over 100.
  for (int i = 0; i < 4; ++i) relative += std::wstring(100, static_cast<wchar_t>(L'a' + i)) + L"\\";
  relative += L"x.shx";
  ASSERT_GT(relative.size(), 400u);
  EXPECT_EQ(SystemPath(std::filesystem::path(relative)), L"\\\\?\\" + cwd + L"\\" + relative);
  const std::wstring dotted = L"skipped\\..\\" + relative;
  EXPECT_EQ(SystemPath(std::filesystem::path(dotted)), L"\\\\?\\" + cwd + L"\\" + relative);
  const std::wstring full = L"C:/" + relative;
  EXPECT_EQ(SystemPath(std::filesystem::path(full)), L"\\\\?\\C:\\" + relative);
}

#endif  // _WIN32

}  // namespace
}  // namespace common
