// "Show a loader file..." in the system menu and in the context menu of the window's free area:
// the loaders that Pellum itself saved, shown back in a box as pellum-cli show reports them; the
// real menus opened from the keyboard and the mouse; and Ctrl+S, which saves as Save does.
// Pictures of both menus are kept in the build's tests/gui/screenshots.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "control_ids.h"
#include "pellum_app.h"

namespace pellumtest {
namespace {

using namespace guitest;
namespace ids = pellum::ids;

constexpr wchar_t kKept[] = L"The loader is kept without mistakes";
constexpr wchar_t kMistake[] = L"Mistake of Code groups. Please repeat input of value";

std::string Narrow(const std::wstring& w) { return fs::path(w).string(); }

std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find(L'\n', from);
    lines.push_back(text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from));
    if (end == std::wstring::npos) return lines;
    from = end + 1;
  }
}

class PellumMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.Start(DataFile(L"three_entries.ini")));  // Example Platform B, Full Memory ticked
  }

  // Saves through the Save button's dialog to `out`, answering the success box.
  void SaveTo(const fs::path& out) {
    PostClick(app_.SaveButton());
    HWND dialog = WaitForDialog(app_.Pid(), app_.Main());
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(WaitForFileNameBox(dialog), nullptr) << "no save dialog";
    ASSERT_TRUE(AnswerFileDialog(dialog, out));
    ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
    HWND box = WaitForDialog(app_.Pid(), app_.Main());
    ASSERT_NE(box, nullptr);
    const auto view = ReadMessageBox(box);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->text, kKept);
    ASSERT_TRUE(PressDialogButton(box, IDOK));
    ASSERT_TRUE(WaitForClosed(box));
    ASSERT_TRUE(WaitUntil([&] { return IsEnabled(app_.Main()); }));
  }

  // Answers the open dialog of "Show a loader file..." with `file`; the box that follows, read
  // and answered.
  std::optional<MessageBoxView> ShowThrough(HWND dialog, const fs::path& file) {
    EXPECT_NE(dialog, nullptr) << "no open dialog";
    if (dialog == nullptr || WaitForFileNameBox(dialog) == nullptr) return std::nullopt;
    EXPECT_EQ(TextOf(dialog), L"Show a loader file");
    if (!AnswerFileDialog(dialog, file) || !WaitForDialogToClose(dialog, app_.Main())) return std::nullopt;
    HWND box = WaitForDialog(app_.Pid(), app_.Main());
    EXPECT_NE(box, nullptr) << "no box";
    if (box == nullptr) return std::nullopt;
    const auto view = ReadMessageBox(box);
    PressDialogButton(box, IDOK);
    EXPECT_TRUE(WaitForClosed(box));
    EXPECT_TRUE(WaitUntil([&] { return IsEnabled(app_.Main()); }));
    return view;
  }

  // The system menu's item, sent as the menu sends it.
  std::optional<MessageBoxView> ShowFromSystemMenu(const fs::path& file) {
    PostMessageW(app_.Main(), WM_SYSCOMMAND, ids::kShowLoader, 0);
    return ShowThrough(WaitForDialog(app_.Pid(), app_.Main()), file);
  }

  Pellum app_;
  TempFolder out_;
};

// The report's head: the file, the loader and its size, and the image that matches.
std::vector<std::wstring> Head(const fs::path& file, const std::wstring& loader, std::size_t size) {
  return {L"File:    " + file.wstring(),
          L"Loader:  " + loader + L", " + std::to_wstring(size) + L" bytes",
          L"Image:   matches this program's " + loader + L" image outside the erase list (0xF8 to 0x19F)",
          L"Erases:  1 of 21 entries in use",
          L"",
          L"Entry  Option  Start     End       Size        Models"};
}

TEST_F(PellumMenu, ShowsWhatAKelmoAndATarvyLoaderSavedByPellumErase) {
  // Kelmo with Full Memory of Example Platform B: entry 0, which no single option owns.
  const fs::path kelmo = out_.Path() / L"Загрузчик kelmo.bin";
  ASSERT_NO_FATAL_FAILURE(SaveTo(kelmo));
  // Tarvy with Boot (CG5) alone: entry 5, Boot's.
  SelectComboItem(app_.LoaderBox(), 1);
  for (std::size_t row = 0; row < kCodeGroupRows; ++row) {
    if (IsChecked(app_.Option(row))) {
      ASSERT_TRUE(ClickOption(app_, row));
    }
  }
  ASSERT_TRUE(ClickOption(app_, 0));
  ASSERT_EQ(TextOf(app_.Range(0)), L"B0000000-B001FFFF");
  const fs::path tarvy = out_.Path() / L"tarvy ü.bin";
  ASSERT_NO_FATAL_FAILURE(SaveTo(tarvy));

  const struct {
    const char* what;
    fs::path file;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"Kelmo", kelmo, Head(kelmo, L"Kelmo", ResourceOf(PellumExe(), L"LOADER").size())},
      {"Tarvy", tarvy, Head(tarvy, L"Tarvy", ResourceOf(PellumExe(), L"LOADER2").size())},
  };
  std::vector<std::vector<std::wstring>> want = {cases[0].lines, cases[1].lines};
  want[0].push_back(L"    0  -       B0000000  B0FFFFFF  16777216    Example Platform B (Full)");
  want[1].push_back(L"    5  Boot    B0000000  B001FFFF  131072      Example Platform B (Boot)");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    want[i].push_back(L"");  // the text's last line end
    const auto view = ShowFromSystemMenu(cases[i].file);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title, TextOf(app_.Main())) << "the window's caption as title";
    EXPECT_NE(view->icon, nullptr);
    EXPECT_EQ(Lines(view->text), want[i]) << Narrow(view->text);
  }
}

TEST_F(PellumMenu, ShowNamesWhatIsNoLoaderInAnErrorBox) {
  const fs::path text = out_.Path() / L"notes.bin";
  {
    std::ofstream out(text, std::ios::binary);
    out << "no loader";
  }
  const auto view = ShowFromSystemMenu(text);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title, L"Error");
  EXPECT_TRUE(view->text.starts_with(L"\"" + text.wstring() + L"\" is not a loader: it has 9 bytes"))
      << Narrow(view->text);
}

TEST_F(PellumMenu, AltSpaceAndARightClickOnTheFreeAreaOpenMenusWithTheItem) {
  // The system menu from the keyboard: its last item.
  PressKeys(app_.Main(), {VK_MENU, VK_SPACE});
  HWND menu = WaitForPopupMenu(app_.Pid());
  ASSERT_NE(menu, nullptr) << "Alt+Space opened no system menu";
  PressKeys(nullptr, {VK_UP});
  PressKeys(nullptr, {VK_RETURN});
  HWND dialog = WaitForDialog(app_.Pid(), app_.Main());
  ASSERT_NE(dialog, nullptr) << "the item showed no open dialog";
  ASSERT_NE(WaitForFileNameBox(dialog), nullptr);
  EXPECT_EQ(TextOf(dialog), L"Show a loader file");
  ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
  ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
  EXPECT_EQ(WaitForDialog(app_.Pid(), app_.Main(), std::chrono::milliseconds(500)), nullptr) << "a box after a cancel";

  // The context menu of the free area: its one item.
  RightClickAt(FreePoint(app_));
  menu = WaitForPopupMenu(app_.Pid());
  ASSERT_NE(menu, nullptr) << "a right click on the free area opened no menu";
  PressKeys(nullptr, {VK_DOWN});
  PressKeys(nullptr, {VK_RETURN});
  dialog = WaitForDialog(app_.Pid(), app_.Main());
  ASSERT_NE(dialog, nullptr) << "the item showed no open dialog";
  ASSERT_NE(WaitForFileNameBox(dialog), nullptr);
  EXPECT_EQ(TextOf(dialog), L"Show a loader file");
  ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
  ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
}

TEST_F(PellumMenu, CtrlSSavesAsTheSaveButtonDoes) {
  // Real key presses: the accelerator goes through the window's message loop.
  const std::wstring full = TextOf(app_.Range(kFullRow));
  PressKeys(app_.Main(), {VK_CONTROL, 'S'});
  HWND dialog = WaitForDialog(app_.Pid(), app_.Main());
  ASSERT_NE(dialog, nullptr) << "Ctrl+S showed no dialog";
  ASSERT_NE(WaitForFileNameBox(dialog), nullptr);
  EXPECT_EQ(TextOf(dialog), L"Saving Loader");
  EXPECT_EQ(TextOf(FileNameBox(dialog)), L"LdrByKelmo.bin");
  const fs::path out = out_.Path() / L"by keys.bin";
  ASSERT_TRUE(AnswerFileDialog(dialog, out));
  ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
  HWND box = WaitForDialog(app_.Pid(), app_.Main());
  ASSERT_NE(box, nullptr);
  auto view = ReadMessageBox(box);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->text, kKept);
  ASSERT_TRUE(PressDialogButton(box, IDOK));
  ASSERT_TRUE(WaitForClosed(box));
  auto expected = ResourceOf(PellumExe(), L"LOADER");
  const auto range = RangeBytes(full);
  std::copy(range.begin(), range.end(), expected.begin() + 0xF8);
  EXPECT_EQ(ReadFileBytes(out), expected);

  // Custom Memory that is not hexadecimal: the check Save makes refuses, with its error box and
  // no dialog.
  ASSERT_TRUE(WaitUntil([&] { return IsEnabled(app_.Main()); }));
  ReplaceText(app_.Range(kCustomRow), L"0000000G-00000000");
  if (!IsChecked(app_.Option(kCustomRow))) {
    ASSERT_TRUE(ClickOption(app_, kCustomRow));
  }
  PressKeys(app_.Main(), {VK_CONTROL, 'S'});
  box = WaitForDialog(app_.Pid(), app_.Main());
  ASSERT_NE(box, nullptr) << "Ctrl+S with nothing ticked showed nothing";
  EXPECT_EQ(FileNameBox(box), nullptr) << "a save dialog opened";
  view = ReadMessageBox(box);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->text, kMistake);
  ASSERT_TRUE(PressDialogButton(box, IDOK));
  ASSERT_TRUE(WaitForClosed(box));
}

TEST_F(PellumMenu, KeepsPicturesOfTheMenus) { ASSERT_NO_FATAL_FAILURE(KeepMenuScreenshots(app_, 96)); }

}  // namespace
}  // namespace pellumtest
