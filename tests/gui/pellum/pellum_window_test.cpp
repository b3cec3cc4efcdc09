// Pellum's window as it stands after start-up: every control's kind, text, place, size and styles,
// the states that the catalogue beside the program gives, cursors and colours, the about box, and
// a clean exit. A picture of the window is kept beside the test program.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <commctrl.h>

#include <algorithm>

#include "control_ids.h"
#include "patcher/embedded_loaders.h"
#include "pellum_app.h"

namespace pellumtest {
namespace {

using namespace guitest;

constexpr wchar_t kCaption[] = L"Pellum v2.1 by the Pellum team";
constexpr wchar_t kDescriptionText[] =
    L"This program to correct the loader from Kelmo or Tarvy on erasing of memory and to keep it and also shows "
    L"code groups for various models or platforms of the telephone Motorola\r\n";

struct Expected {
  const char* what;
  HWND hwnd;
  const wchar_t* class_name;
  std::wstring text;
  RECT rect;  // left, top, right, bottom in the parent's client area
};

RECT At(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }

std::string Narrow(const std::wstring& w) { return fs::path(w).string(); }

void ExpectRect(HWND hwnd, const RECT& want) {
  const RECT got = RectInParent(hwnd);
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.right - got.left, want.right - want.left) << "width";
  EXPECT_EQ(got.bottom - got.top, want.bottom - want.top) << "height";
}

class PellumWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.Start(DataFile(L"three_entries.ini"))); }
  Pellum app_;
};

TEST_F(PellumWindow, MainWindowHasItsPlaceSizeCaptionAndFrame) {
  HWND main = app_.Main();
  EXPECT_EQ(TextOf(main), kCaption);
  RECT r{};
  GetWindowRect(main, &r);
  EXPECT_EQ(r.left, 192);
  EXPECT_EQ(r.top, 114);
  const SIZE client = ClientSize(main);
  EXPECT_EQ(client.cx, 311);
  EXPECT_EQ(client.cy, 455);

  const DWORD style = StyleOf(main);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_FALSE(style & WS_CHILD);
  const DWORD ex = ExStyleOf(main);
  EXPECT_TRUE(ex & WS_EX_DLGMODALFRAME);
  EXPECT_TRUE(ex & WS_EX_WINDOWEDGE);
  EXPECT_EQ(GetWindow(main, GW_OWNER), nullptr);
  for (const WPARAM kind : {ICON_SMALL, ICON_BIG, ICON_SMALL2}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(SendMessageW(main, WM_GETICON, kind, 0), 0) << "the window has an icon";
  }
}

TEST_F(PellumWindow, EveryControlHasItsKindTextPlaceAndSize) {
  HWND main = app_.Main();
  HWND group = app_.Group();
  ASSERT_NE(group, nullptr);

  std::vector<Expected> table = {
      {"CodeGroup group box", group, L"Button", L"CodeGroup", At(8, 0, 297, 349)},
      {"Save button", app_.SaveButton(), L"Button", L"Save", At(8, 354, 89, 22)},
      {"About button", app_.AboutButton(), L"Button", L"About", At(216, 354, 89, 22)},
      {"description box", app_.Description(), L"Edit", kDescriptionText, At(2, 380, 306, 70)},
      {"Loader Type box", app_.LoaderBox(), L"ComboBox", kKelmoItem, At(136, 16, 153, 0)},
      {"Model or Platform box", app_.ModelBox(), L"ComboBox", L"Example Platform B", At(136, 42, 153, 0)},
  };
  constexpr std::array<int, kRows> option_top{70, 94, 118, 142, 166, 190, 214, 238, 262, 292, 318};
  constexpr std::array<int, kRows> range_top{70, 94, 118, 142, 166, 190, 214, 238, 262, 293, 318};
  for (std::size_t row = 0; row < kRows; ++row) {
    table.push_back({"option", app_.Option(row), L"Button", kRowTable[row].caption, At(8, option_top[row], 125, 22)});
    table.push_back(
        {"range field", app_.Range(row), L"Edit", TextOf(app_.Range(row)), At(136, range_top[row], 153, 22)});
  }

  for (const Expected& e : table) {
    SCOPED_TRACE(std::string(e.what) + " \"" + Narrow(e.text) + "\"");
    ASSERT_NE(e.hwnd, nullptr);
    EXPECT_EQ(_wcsicmp(ClassOf(e.hwnd).c_str(), e.class_name), 0) << Narrow(ClassOf(e.hwnd));
    EXPECT_EQ(TextOf(e.hwnd), e.text);
    EXPECT_TRUE(IsVisible(e.hwnd));
    if (e.rect.bottom == e.rect.top) {  // a closed drop-down list: its height is its font's
      const RECT got = RectInParent(e.hwnd);
      EXPECT_EQ(got.left, e.rect.left);
      EXPECT_EQ(got.top, e.rect.top);
      EXPECT_EQ(got.right - got.left, e.rect.right - e.rect.left);
      EXPECT_GT(got.bottom - got.top, 10);
    } else {
      ExpectRect(e.hwnd, e.rect);
    }
  }

  // Nothing else: the main window holds four controls, the group box 26.
  EXPECT_EQ(Children(main).size(), 4u);
  EXPECT_EQ(Children(group).size(), 26u);
  for (HWND inside : Children(group)) EXPECT_EQ(GetParent(inside), group);
}

TEST_F(PellumWindow, LabelsAreSizedToTheirTextsLeftOfTheLists) {
  const struct {
    int id;
    const wchar_t* text;
    int top;
  } labels[] = {{pellum::ids::kLoaderLabel, L"Loader Type", 18}, {pellum::ids::kModelLabel, L"Model or Platform", 44}};
  for (const auto& l : labels) {
    SCOPED_TRACE(Narrow(l.text));
    HWND label = ChildById(app_.Group(), l.id);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(_wcsicmp(ClassOf(label).c_str(), L"Static"), 0);
    EXPECT_EQ(TextOf(label), l.text);
    const RECT r = RectInParent(label);
    EXPECT_EQ(r.left, 8);
    EXPECT_EQ(r.top, l.top);
    EXPECT_GT(r.right - r.left, 0);
    EXPECT_GT(r.bottom - r.top, 0);
    EXPECT_LE(r.right, 136) << "the label runs into the list";
    EXPECT_LT(r.bottom - r.top, 22) << "a label sized to one line of text";
  }
  // Sized to the text: the longer text makes the wider label.
  const RECT short_label = RectInParent(ChildById(app_.Group(), pellum::ids::kLoaderLabel));
  const RECT long_label = RectInParent(ChildById(app_.Group(), pellum::ids::kModelLabel));
  EXPECT_GT(long_label.right - long_label.left, short_label.right - short_label.left);
}

TEST_F(PellumWindow, ControlsHaveTheirStyles) {
  {
    SCOPED_TRACE("group box");
    EXPECT_EQ(StyleOf(app_.Group()) & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
  }
  for (HWND button : {app_.SaveButton(), app_.AboutButton()}) {
    SCOPED_TRACE(Narrow(TextOf(button)));
    const DWORD type = StyleOf(button) & BS_TYPEMASK;
    EXPECT_TRUE(type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) << type;
  }
  {
    SCOPED_TRACE("description box");
    const DWORD style = StyleOf(app_.Description());
    EXPECT_TRUE(style & ES_MULTILINE);
    EXPECT_TRUE(style & ES_READONLY);
    EXPECT_FALSE(style & (WS_HSCROLL | WS_VSCROLL));
    EXPECT_FALSE(style & (ES_AUTOHSCROLL | ES_AUTOVSCROLL)) << "the text must wrap at the box's width";
  }
  for (HWND list : {app_.LoaderBox(), app_.ModelBox()}) {
    SCOPED_TRACE(IdOf(list));
    const DWORD style = StyleOf(list);
    EXPECT_EQ(style & 3, static_cast<DWORD>(CBS_DROPDOWNLIST));
    EXPECT_FALSE(style & CBS_SORT);
  }
  for (std::size_t row = 0; row < kRows; ++row) {
    SCOPED_TRACE(Narrow(kRowTable[row].caption));
    EXPECT_EQ(StyleOf(app_.Option(row)) & BS_TYPEMASK, static_cast<DWORD>(BS_AUTOCHECKBOX));
    const DWORD style = StyleOf(app_.Range(row));
    EXPECT_TRUE(style & ES_AUTOHSCROLL);
    EXPECT_FALSE(style & ES_MULTILINE);
    const bool custom = row == kCustomRow;
    EXPECT_EQ((style & ES_READONLY) != 0, !custom);
    EXPECT_EQ((style & ES_UPPERCASE) != 0, !custom);
    EXPECT_EQ(SendMessageW(app_.Range(row), EM_GETLIMITTEXT, 0, 0) >= 0x7FFFFFFE, true) << "no maximum length";
  }
}

TEST_F(PellumWindow, LoaderTypeBoxListsBothLoadersWithKelmoSelected) {
  EXPECT_EQ(ComboItems(app_.LoaderBox()), (std::vector<std::wstring>{kKelmoItem, kTarvyItem}));
  EXPECT_EQ(ComboSelection(app_.LoaderBox()), 0);
}

TEST_F(PellumWindow, ListsAndRangeFieldsHaveWindowBackgroundAndDescriptionButtonFace) {
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(app_.Main()) && GetForegroundWindow() == app_.Main(); },
                        std::chrono::milliseconds(3000)) ||
              IsWindowVisible(app_.Main()));
  UpdateWindow(app_.Main());
  // A point inside each control where no text is drawn: near the right edge, halfway down.
  struct Probe {
    const char* what;
    HWND hwnd;
    int system_colour;
    bool bottom;  // probe near the bottom instead of halfway down
  };
  std::vector<Probe> probes{{"description box", app_.Description(), COLOR_BTNFACE, true}};
  for (std::size_t row = 0; row < kRows; ++row) {
    if (!TextOf(app_.Range(row)).empty() || row == kCustomRow) {
      probes.push_back({"range field", app_.Range(row), COLOR_WINDOW, false});
    }
  }
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::string(p.what) + " " + std::to_string(IdOf(p.hwnd)));
    RECT r{};
    GetWindowRect(p.hwnd, &r);
    const int x = r.right - 8;
    const int y = p.bottom ? r.bottom - 8 : (r.top + r.bottom) / 2;
    const auto picture = CaptureScreenRect({x, y, x + 1, y + 1});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->At(0, 0), GetSysColor(p.system_colour));
  }
}

TEST_F(PellumWindow, HandCursorOnButtonsOptionsAndListsArrowOnDescription) {
  auto cursor_over = [](HWND hwnd) { return CursorOver(hwnd); };
  // Move away first so that each control's cursor is set afresh.
  const HCURSOR hand = cursor_over(app_.SaveButton());
  const HCURSOR arrow = cursor_over(app_.Description());
  ASSERT_NE(hand, nullptr);
  ASSERT_NE(arrow, nullptr);
  EXPECT_NE(hand, arrow);
  struct Case {
    const char* what;
    HWND hwnd;
    HCURSOR want;
  };
  const Case cases[] = {
      {"About button", app_.AboutButton(), hand},
      {"Loader Type box", app_.LoaderBox(), hand},
      {"Model or Platform box", app_.ModelBox(), hand},
      {"Boot option", app_.Option(0), hand},
      {"Custom Memory option", app_.Option(kCustomRow), hand},
      {"description box", app_.Description(), arrow},
      {"Save button", app_.SaveButton(), hand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cursor_over(app_.Description() == c.hwnd ? app_.SaveButton() : app_.Description());
    EXPECT_EQ(cursor_over(c.hwnd), c.want);
  }
  // The main window's own background keeps the arrow.
  RECT r{};
  GetWindowRect(app_.Main(), &r);
  SetCursorPos(r.left + 150, r.bottom - 85);  // between the two buttons
  EXPECT_TRUE(WaitUntil(
      [&] {
        CURSORINFO info{};
        info.cbSize = sizeof info;
        GetCursorInfo(&info);
        return info.hCursor == arrow;
      },
      std::chrono::milliseconds(3000)));
}

TEST_F(PellumWindow, AboutBoxShowsTitleDescriptionAndCopyrightAndCloses) {
  PostClick(app_.AboutButton());
  HWND about = WaitForDialog(app_.Pid(), app_.Main());
  ASSERT_NE(about, nullptr) << "no about box";
  const std::wstring title = TextOf(about);
  EXPECT_NE(title.find(kCaption), std::wstring::npos) << Narrow(title);
  std::wstring texts;
  for (HWND child : Descendants(about)) texts += TextOf(child) + L"\n";
  const wchar_t* description =
      L"This program to correct the loader from Kelmo\r\n"
      L"on erasing of memory and to keep it and also\r\n"
      L"shows code groups for various models or\r\n"
      L"platforms of the telephone Motorola";
  EXPECT_NE(texts.find(description), std::wstring::npos) << Narrow(texts);
  EXPECT_NE(texts.find(L"Copyright (C) the Pellum team"), std::wstring::npos) << Narrow(texts);
  EXPECT_FALSE(IsEnabled(app_.Main())) << "the about box is modal";
  if (const auto picture = CaptureWindow(about)) SaveBitmap(*picture, ProgramFolder() / L"pellum-about.bmp");

  ASSERT_TRUE(PressDialogButton(about, IDOK));
  EXPECT_TRUE(WaitForClosed(about));
  EXPECT_TRUE(WaitUntil([&] { return IsEnabled(app_.Main()); }));
  // The window goes on working.
  ASSERT_TRUE(ClickOption(app_, 0));
  EXPECT_TRUE(IsChecked(app_.Option(0)));
}

TEST_F(PellumWindow, ClosingEndsWithExitCodeZeroAndWritesNothing) {
  ASSERT_TRUE(ClickOption(app_, 2));
  const auto code = app_.Close();
  ASSERT_TRUE(code.has_value()) << "Pellum did not end";
  EXPECT_EQ(*code, 0u);
  std::vector<std::wstring> left;
  for (const auto& entry : fs::directory_iterator(app_.Folder())) left.push_back(entry.path().filename().wstring());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::wstring>{L"CodeGroup.ini", L"Pellum.exe"}));
}

TEST(PellumProgram, CarriesBothLoaderImagesAsNamedResources) {
  const struct {
    const wchar_t* name;
    pellum::LoaderKind kind;
  } images[] = {{L"LOADER", pellum::LoaderKind::Kelmo}, {L"LOADER2", pellum::LoaderKind::Tarvy}};
  for (const auto& image : images) {
    SCOPED_TRACE(Narrow(image.name));
    const std::vector<std::uint8_t> resource = ResourceOf(PellumExe(), image.name);
    const auto built_in = pellum::EmbeddedLoaderImage(image.kind);
    ASSERT_FALSE(resource.empty());
    EXPECT_EQ(resource, std::vector<std::uint8_t>(built_in.begin(), built_in.end()));
  }
}

TEST(PellumProgram, CarriesAManifestForCommonControlsSix) {
  HMODULE module =
      LoadLibraryExW(PellumExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(info, nullptr) << "no manifest (type 24, id 1)";
  const auto* data = static_cast<const char*>(LockResource(LoadResource(module, info)));
  const std::string manifest(data, SizeofResource(module, info));
  FreeLibrary(module);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
#if defined(_M_IX86) || defined(__i386__)
  EXPECT_NE(manifest.find("processorArchitecture=\"x86\""), std::string::npos);
#endif
}

// ---- Start-up states with different catalogues beside the program

struct StartCase {
  const char* name;
  std::optional<fs::path> catalogue;  // a folder stands for a folder named CodeGroup.ini
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class PellumStartUp : public ::testing::TestWithParam<StartCase> {};

TEST_P(PellumStartUp, ShowsTheCataloguesModelsAndRanges) {
  const StartCase& c = GetParam();
  if (c.catalogue && !fs::exists(*c.catalogue)) GTEST_SKIP() << "no such catalogue in this build: " << *c.catalogue;
  Pellum app;
  ASSERT_TRUE(app.Start(c.catalogue));
  const bool has_file = c.catalogue && fs::is_regular_file(*c.catalogue);

  const std::vector<std::wstring> models = has_file ? ExpectedModels(app.CataloguePath()) : std::vector<std::wstring>{};
  EXPECT_EQ(ComboItems(app.ModelBox()), models);
  EXPECT_EQ(ComboSelection(app.ModelBox()), models.empty() ? CB_ERR : 0);
  EXPECT_EQ(TextOf(app.ModelBox()), models.empty() ? L"" : models.front());
  EXPECT_EQ(ComboSelection(app.LoaderBox()), 0);

  std::array<std::wstring, kRows> texts;
  texts.fill(kDefaultRange);
  if (!models.empty()) {
    const auto ranges = ExpectedRanges(app.CataloguePath(), models.front());
    ASSERT_TRUE(ranges);
    std::copy(ranges->begin(), ranges->end(), texts.begin());
  }
  const auto options = ReadOptions(app);
  for (std::size_t row = 0; row < kRows; ++row) {
    SCOPED_TRACE(Narrow(kRowTable[row].caption));
    EXPECT_EQ(options[row].text, texts[row]);
    if (has_file) {  // the selection-change rule ran under the Kelmo loader
      EXPECT_EQ(options[row].ticked, row == kFullRow);
      EXPECT_EQ(options[row].enabled, row >= kFullRow || !texts[row].empty());
    } else {
      EXPECT_FALSE(options[row].ticked);
      EXPECT_TRUE(options[row].enabled);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, PellumStartUp,
                         ::testing::Values(StartCase{"SampleCatalogue", DataFile(L"CodeGroup.ini")},
                                           StartCase{"ThreeEntries", DataFile(L"three_entries.ini")},
                                           StartCase{"EdgeCases", DataFile(L"rules.ini")},
                                           StartCase{"NoDisplayNames", DataFile(L"no_captions.ini")},
                                           StartCase{"NoCatalogue", std::nullopt},
                                           StartCase{"FolderInsteadOfFile", ProgramFolder()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PellumStartUpExample, ListsInReverseFileOrderAndLoadsTheTopEntry) {
  // The worked example: B is listed first and selected; its missing keys read as the default,
  // its empty DRM value disables DRM (CG15).
  Pellum app;
  ASSERT_TRUE(app.Start(DataFile(L"three_entries.ini")));
  EXPECT_EQ(ComboItems(app.ModelBox()), (std::vector<std::wstring>{L"Example Platform B", L"Example Phone A"}));
  const auto options = ReadOptions(app);
  EXPECT_EQ(options[0].text, L"B0000000-B001FFFF");
  EXPECT_EQ(options[kFullRow].text, L"B0000000-B0FFFFFF");
  EXPECT_EQ(options[5].text, L"");
  EXPECT_FALSE(options[5].enabled);
  for (const std::size_t row : {1u, 2u, 3u, 4u, 6u, 7u, 8u, 10u}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(options[row].text, kDefaultRange);
    EXPECT_TRUE(options[row].enabled);
  }
  EXPECT_TRUE(options[kFullRow].ticked);
}

TEST(PellumScreenshot, WindowAfterStartUpIsKeptAsAPicture) {
  Pellum app;
  ASSERT_TRUE(app.Start(DataFile(L"three_entries.ini")));
  WaitUntil([&] { return GetForegroundWindow() == app.Main(); }, std::chrono::milliseconds(3000));
  RedrawWindow(app.Main(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // Let the window finish painting: the picture is the same twice in a row.
  std::optional<Picture> picture;
  WaitUntil(
      [&] {
        auto now = CaptureWindow(app.Main());
        const bool steady = now && picture && now->pixels == picture->pixels;
        picture = std::move(now);
        return steady;
      },
      std::chrono::milliseconds(5000));
  ASSERT_TRUE(picture);
  RECT r{};
  GetWindowRect(app.Main(), &r);
  EXPECT_EQ(picture->width, r.right - r.left);
  EXPECT_EQ(picture->height, r.bottom - r.top);
  const fs::path file = ProgramFolder() / L"pellum-startup.bmp";
  ASSERT_TRUE(SaveBitmap(*picture, file));
  EXPECT_GT(fs::file_size(file), static_cast<std::uintmax_t>(picture->width * picture->height * 4));
  // Not a blank picture: the window shows more than a few colours.
  std::vector<std::uint32_t> colours(picture->pixels);
  std::sort(colours.begin(), colours.end());
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  EXPECT_GT(colours.size(), 4u);
}

}  // namespace
}  // namespace pellumtest
