/*
 * Runs a private copy of Pellum.exe for a test, finds and operates its controls from outside the
 * process, and reads the data that its display is compared with. Start comes first: it creates the
 * folder and sets the main window handle that the control lookups, the option helpers and the menu
 * pictures depend on. The profile readers build on one another, from section names to single
 * values to the expected lists, and like the resource and byte helpers they need no running
 * program.
 */
#include "pellum_app.h"

#include "dpi_steps.h"

#include <atomic>
#include <fstream>
#include <iterator>

#include "control_ids.h"

namespace pellumtest {

using namespace guitest;

fs::path PellumExe() { return ProgramsUnderTest() / L"Pellum.exe"; }
fs::path DataFile(const std::wstring& name) { return ProgramFolder() / L"pellum-data" / name; }

Pellum::~Pellum() {
  // Close gives the program the chance to end by itself; Terminate follows whatever the outcome,
  // so that no process outlives the test.
  if (process_.Running()) Close();
  process_.Terminate();
}

::testing::AssertionResult Pellum::Start(const std::optional<fs::path>& catalogue) {
  // The folder has to exist before anything else here, since Folder() and CataloguePath()
  // dereference folder_.
  folder_ = std::make_unique<TempFolder>();
  std::error_code ec;
  const fs::path exe = Folder() / L"Pellum.exe";
  fs::copy_file(PellumExe(), exe, ec);
  if (ec) return ::testing::AssertionFailure() << "cannot copy " << PellumExe() << ": " << ec.message();
  if (catalogue && fs::is_directory(*catalogue)) {
    fs::create_directory(CataloguePath(), ec);  // a folder where the catalogue would be
    if (ec) return ::testing::AssertionFailure() << "cannot make " << CataloguePath() << ": " << ec.message();
  } else if (catalogue) {
    fs::copy_file(*catalogue, CataloguePath(), ec);
    if (ec) return ::testing::AssertionFailure() << "cannot copy " << *catalogue << ": " << ec.message();
  }
  std::wstring error;
  if (!process_.Start(exe, Folder(), error)) {
    return ::testing::AssertionFailure() << "cannot start Pellum.exe: " << fs::path(error).string();
  }
  // Windows with an owner, such as dialogs, are passed over, so main_ is an unowned top-level
  // window.
  main_ = WaitForTopLevel(process_.Id(), [](HWND hwnd) { return GetWindow(hwnd, GW_OWNER) == nullptr; });
  if (main_ == nullptr) return ::testing::AssertionFailure() << "Pellum.exe showed no window";
  return ::testing::AssertionSuccess();
}

HWND Pellum::Group() const { return ChildById(main_, pellum::ids::kGroup); }
HWND Pellum::LoaderBox() const { return ChildById(Group(), pellum::ids::kLoaderBox); }
HWND Pellum::ModelBox() const { return ChildById(Group(), pellum::ids::kModelBox); }
HWND Pellum::Option(std::size_t row) const {
  // Option ids run consecutively in row order, so row 3 has the id kFirstOption + 3; the range
  // fields follow the same scheme from kFirstRange.
  return ChildById(Group(), pellum::ids::kFirstOption + static_cast<int>(row));
}
HWND Pellum::Range(std::size_t row) const {
  return ChildById(Group(), pellum::ids::kFirstRange + static_cast<int>(row));
}
HWND Pellum::SaveButton() const { return ChildById(main_, pellum::ids::kSave); }
HWND Pellum::AboutButton() const { return ChildById(main_, pellum::ids::kAbout); }
HWND Pellum::Description() const { return ChildById(main_, pellum::ids::kDescription); }

std::optional<DWORD> Pellum::Close() {
  // The message is posted, not sent, so this call returns at once and the waiting is left to
  // WaitForExit. The window may be gone already, in which case only the wait remains.
  if (main_ != nullptr && IsWindow(main_)) PostMessageW(main_, WM_CLOSE, 0, 0);
  return process_.WaitForExit();
}

std::array<OptionView, kRows> ReadOptions(const Pellum& app) {
  std::array<OptionView, kRows> view;
  for (std::size_t row = 0; row < kRows; ++row) {
    view[row] = {IsChecked(app.Option(row)), IsEnabled(app.Option(row)), TextOf(app.Range(row))};
  }
  return view;
}

::testing::AssertionResult ClickOption(const Pellum& app, std::size_t row) {
  HWND option = app.Option(row);
  if (option == nullptr) return ::testing::AssertionFailure() << "no option in row " << row + 1;
  if (!IsEnabled(option)) return ::testing::AssertionFailure() << "option in row " << row + 1 << " is disabled";
  Click(option);
  return ::testing::AssertionSuccess();
}

POINT FreePoint(const Pellum& app) {
  RECT r{};
  GetClientRect(app.Main(), &r);
  // Tries points on a 4-pixel grid until the topmost window there is the main window itself, not a
  // control or another window. A client area of 311 by 455 is searched from (103, 113). If no
  // point qualifies, the result is client point (2, 2). WindowFromPoint takes screen coordinates,
  // hence the conversion.
  for (int y = r.bottom / 4; y < r.bottom; y += 4) {  // from a quarter down: the menu opens over the window
    for (int x = r.right / 3; x < r.right; x += 4) {
      POINT p{x, y};
      ClientToScreen(app.Main(), &p);
      if (WindowFromPoint(p) == app.Main()) return p;
    }
  }
  POINT corner{2, 2};
  ClientToScreen(app.Main(), &corner);
  return corner;
}

namespace {

// The window and `menu` over it, in one picture.
void KeepWindowWithMenu(const Pellum& app, HWND menu, const std::wstring& name) {
  RECT window{};
  GetWindowRect(app.Main(), &window);
  RECT shown{};
  GetWindowRect(menu, &shown);
  // The menu can reach beyond the window's edges, so the picture covers the rectangle that
  // encloses both.
  UnionRect(&shown, &shown, &window);
  const auto file = SaveScreenshotOf(shown, Screenshots() / name);
  EXPECT_TRUE(file) << "no screenshot";
  PressKeys(nullptr, {VK_ESCAPE});
  // The next menu is looked up by process id, so this one has to be gone first or it could be
  // found again.
  EXPECT_TRUE(WaitForClosed(menu));
}

}  // namespace

void KeepMenuScreenshots(const Pellum& app, unsigned dpi) {
  const std::wstring at = std::to_wstring(dpi) + L"dpi";
  PressKeys(app.Main(), {VK_MENU, VK_SPACE});
  HWND menu = WaitForPopupMenu(app.Pid());
  ASSERT_NE(menu, nullptr) << "Alt+Space opened no system menu";
  KeepWindowWithMenu(app, menu, L"pellum-system-menu-" + at);
  PressKeys(nullptr, {VK_ESCAPE});  // the menu bar state the system menu leaves

  RightClickAt(FreePoint(app));
  menu = WaitForPopupMenu(app.Pid());
  ASSERT_NE(menu, nullptr) << "a right click on the free area opened no menu";
  KeepWindowWithMenu(app, menu, L"pellum-menu-" + at);
}

std::vector<std::wstring> ProfileSections(const fs::path& ini) {
  std::vector<wchar_t> buffer(65536, L'\0');
  const DWORD n = GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()), ini.c_str());
  std::vector<std::wstring> names;
  // The names lie one after another, each ended by a null, and n leaves out the final extra null.
  // For sections A and BC n is 5, and i goes 0, 2, 5.
  for (DWORD i = 0; i < n;) {
    std::wstring name(buffer.data() + i);
    i += static_cast<DWORD>(name.size()) + 1;
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::wstring ProfileString(const fs::path& ini, const std::wstring& section, const std::wstring& key,
                           const std::wstring& fallback) {
  std::vector<wchar_t> buffer(4096, L'\0');
  // The path should be a full one, because the system looks for a bare file name in the Windows
  // directory. The fallback comes back when the section or the key is missing.
  const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                                           static_cast<DWORD>(buffer.size()), ini.c_str());
  return std::wstring(buffer.data(), n);
}

std::vector<std::wstring> ExpectedModels(const fs::path& ini) {
  std::vector<std::wstring> models;
  for (const std::wstring& section : ProfileSections(ini)) {
    std::wstring caption = ProfileString(ini, section, L"Caption", L"");
    // Inserting at the front reverses the file order: captions A, B, C give C, B, A. Sections
    // without a caption are left out, while duplicate captions stay.
    if (!caption.empty()) models.insert(models.begin(), std::move(caption));
  }
  return models;
}

std::optional<std::array<std::wstring, 10>> ExpectedRanges(const fs::path& ini, const std::wstring& name) {
  // A section without a Caption reads as empty and would match an empty name, so that case is
  // settled first.
  if (name.empty()) return std::nullopt;
  for (const std::wstring& section : ProfileSections(ini)) {
    if (ProfileString(ini, section, L"Caption", L"") != name) continue;
    std::array<std::wstring, 10> ranges;
    // Stops at ten rows because the eleventh in kRowTable has a null key, which would make the
    // profile function list key names instead of reading a value. A missing key gives
    // kDefaultRange.
    for (std::size_t row = 0; row < 10; ++row)
      ranges[row] = ProfileString(ini, section, kRowTable[row].key, kDefaultRange);
    return ranges;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> ResourceOf(const fs::path& exe, const wchar_t* name) {
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::vector<std::uint8_t> bytes;
  if (HRSRC info = FindResourceW(module, name, RT_RCDATA)) {
    if (HGLOBAL loaded = LoadResource(module, info)) {
      const auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
      // The bytes are copied because the resource pointer refers to the mapped module and is
      // invalid after FreeLibrary. A module or resource that cannot be loaded gives an empty
      // vector.
      if (data != nullptr) bytes.assign(data, data + SizeofResource(module, info));
    }
  }
  FreeLibrary(module);
  return bytes;
}

std::array<std::uint8_t, 8> RangeBytes(const std::wstring& text) {
  auto digit = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    ADD_FAILURE() << "not a hex digit in the range text";
    return 0;
  };
  std::array<std::uint8_t, 8> bytes{};
  if (text.size() != 17) {
    ADD_FAILURE() << "a range text has 17 characters";
    return bytes;
  }
  // Drops the separator at index 8 without checking which character it is. "00A00000-017FFFFF"
  // becomes the bytes 00 A0 00 00 01 7F FF FF. A non-hex digit records a test failure and counts
  // as 0; a wrong length gives eight zero bytes.
  const std::wstring digits = text.substr(0, 8) + text.substr(9, 8);
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<std::uint8_t>(digit(digits[2 * i]) * 16 + digit(digits[2 * i + 1]));
  }
  return bytes;
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& file) {
  // Binary mode keeps line ends as they are stored. A file that cannot be opened gives an empty
  // vector, the same as an empty file.
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pellumtest
