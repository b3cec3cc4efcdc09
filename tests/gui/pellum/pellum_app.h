// Pellum.exe under test: a copy in a folder of its own (with a non-ASCII name), an optional
// catalogue beside it, the running process and its window's controls. Also the oracles the tests
// compare with: the system's profile functions for the catalogue, and the loader images that the
// program carries.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_driver.h"

namespace pellumtest {

namespace fs = std::filesystem;

inline constexpr std::size_t kRows = 11;
inline constexpr std::size_t kFullRow = 9;
inline constexpr std::size_t kCustomRow = 10;
inline constexpr std::size_t kCodeGroupRows = 9;

// Each option row as the user sees it: caption, catalogue key, code group (0: none).
struct Row {
  const wchar_t* caption;
  const wchar_t* key;
  int code_group;
};
inline constexpr std::array<Row, kRows> kRowTable{{
    {L"Boot (CG5)", L"Boot", 5},
    {L"PDS (CG6)", L"Pds", 6},
    {L"Panic (CG7)", L"Panic", 7},
    {L"DSP (CG3)", L"DSP", 3},
    {L"Flash (CG1)", L"Flash", 1},
    {L"DRM (CG15)", L"DRM", 15},
    {L"Lang (CG4)", L"Lang", 4},
    {L"Flex (CG2)", L"Flex", 2},
    {L"Sign (CG18)", L"Sign", 18},
    {L"Full Memory", L"Full", 0},
    {L"Custom Memory", nullptr, 0},
}};

inline constexpr wchar_t kDefaultRange[] = L"00000000-00000000";
inline constexpr wchar_t kKelmoItem[] = L"By Kelmo (use DUMP)";
inline constexpr wchar_t kTarvyItem[] = L"By Tarvy (use READ)";

// Pellum.exe under test (see guitest::ProgramsUnderTest), and the test catalogues beside the
// test program.
fs::path PellumExe();
fs::path DataFile(const std::wstring& name);

// A fresh folder for one test, with a name in more than one script.
class TempFolder : public guitest::TempFolder {
 public:
  TempFolder() : guitest::TempFolder(L"pellum-gui Пеллум ü ") {}
};

// A running Pellum.exe.
class Pellum {
 public:
  Pellum() = default;
  ~Pellum();
  Pellum(const Pellum&) = delete;
  Pellum& operator=(const Pellum&) = delete;

  // Copies Pellum.exe, and `catalogue` as CodeGroup.ini when given, into a new folder and starts
  // it there; succeeds once its main window shows. A folder as `catalogue` makes an empty folder
  // named CodeGroup.ini instead.
  ::testing::AssertionResult Start(const std::optional<fs::path>& catalogue);

  DWORD Pid() const { return process_.Id(); }
  bool Running() const { return process_.Running(); }
  const fs::path& Folder() const { return folder_->Path(); }
  fs::path CataloguePath() const { return Folder() / L"CodeGroup.ini"; }

  HWND Main() const { return main_; }
  HWND Group() const;
  HWND LoaderBox() const;
  HWND ModelBox() const;
  HWND Option(std::size_t row) const;
  HWND Range(std::size_t row) const;
  HWND SaveButton() const;
  HWND AboutButton() const;
  HWND Description() const;

  // Closes the main window as the close box does; the exit code once the process has ended.
  std::optional<DWORD> Close();

 private:
  std::unique_ptr<TempFolder> folder_;
  guitest::Process process_;
  HWND main_ = nullptr;
};

// What the user sees of the options.
struct OptionView {
  bool ticked;
  bool enabled;
  std::wstring text;
};
std::array<OptionView, kRows> ReadOptions(const Pellum& app);

// Clicks an option as a user does (only an enabled one can be clicked).
::testing::AssertionResult ClickOption(const Pellum& app, std::size_t row);

// A point of the window's free area on the screen: on no control (the group box's frame aside).
POINT FreePoint(const Pellum& app);
// Keeps pictures of the system menu (opened with Alt+Space) and of the context menu of the free
// area (a right click there) in the build's tests/gui/screenshots, named for `dpi`:
// pellum-system-menu-<dpi>dpi and pellum-menu-<dpi>dpi.
void KeepMenuScreenshots(const Pellum& app, unsigned dpi);

// The catalogue as the system's profile functions read it.
std::vector<std::wstring> ProfileSections(const fs::path& ini);
std::wstring ProfileString(const fs::path& ini, const std::wstring& section, const std::wstring& key,
                           const std::wstring& fallback);
// The display names in the order the Model or Platform box should list them.
std::vector<std::wstring> ExpectedModels(const fs::path& ini);
// The ten range texts of the first entry with display name `name`; nullopt when none has it.
std::optional<std::array<std::wstring, 10>> ExpectedRanges(const fs::path& ini, const std::wstring& name);

// A resource of a program file, read without running it.
std::vector<std::uint8_t> ResourceOf(const fs::path& exe, const wchar_t* name);
// The 8 bytes of a range text of 16 hex digits and a separator.
std::array<std::uint8_t, 8> RangeBytes(const std::wstring& text);
std::vector<std::uint8_t> ReadFileBytes(const fs::path& file);

}  // namespace pellumtest
