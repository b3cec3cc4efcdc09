// Pellum at the DPI of its screen (the build runs this in a Wine prefix at 144 DPI, PO_TEST_DPI):
// the window and every control at its place and size at 96 DPI scaled by the programs' rounding
// rule, the message font of that DPI in every control, no caption cut off; on WM_DPICHANGED the
// window takes the suggested rectangle and lays itself out for the new DPI. Screenshots are kept
// in the build's tests/gui/screenshots. Also what the manifest declares.
#include <gtest/gtest.h>

#include "dpi_steps.h"  // <windows.h> first

#include <array>
#include <string>
#include <vector>

#include "control_ids.h"
#include "pellum_app.h"

namespace pellumtest {
namespace {

using namespace guitest;

std::string Narrow(const std::wstring& w) { return fs::path(w).string(); }
RECT At(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }

constexpr SIZE kClientAt96{311, 455};
constexpr POINT kPlaceAt96{192, 114};
constexpr std::array<int, kRows> kOptionTop{70, 94, 118, 142, 166, 190, 214, 238, 262, 292, 318};
constexpr std::array<int, kRows> kRangeTop{70, 94, 118, 142, 166, 190, 214, 238, 262, 293, 318};

// The window as drawn at 96 DPI: each control's place and size in its parent's client area. The
// labels take their text's size and a closed list its font's height, so these give only their
// place (and a list its width).
struct Placed {
  std::string what;
  HWND hwnd;
  RECT at96;
  enum Size { Fixed, TextSized, FontHigh } size = Fixed;
};

std::vector<Placed> Layout(const Pellum& app) {
  std::vector<Placed> layout = {
      {"CodeGroup group box", app.Group(), At(8, 0, 297, 349)},
      {"Save button", app.SaveButton(), At(8, 354, 89, 22)},
      {"About button", app.AboutButton(), At(216, 354, 89, 22)},
      {"description box", app.Description(), At(2, 380, 306, 70)},
      {"Loader Type label", ChildById(app.Group(), pellum::ids::kLoaderLabel), At(8, 18, 0, 0), Placed::TextSized},
      {"Model or Platform label", ChildById(app.Group(), pellum::ids::kModelLabel), At(8, 44, 0, 0), Placed::TextSized},
      {"Loader Type box", app.LoaderBox(), At(136, 16, 153, 0), Placed::FontHigh},
      {"Model or Platform box", app.ModelBox(), At(136, 42, 153, 0), Placed::FontHigh},
  };
  for (std::size_t row = 0; row < kRows; ++row) {
    const std::string caption = Narrow(kRowTable[row].caption);
    layout.push_back({caption + " option", app.Option(row), At(8, kOptionTop[row], 125, 22)});
    layout.push_back({caption + " range field", app.Range(row), At(136, kRangeTop[row], 153, 22)});
  }
  return layout;
}

// The controls with a caption, by what they draw beside it.
struct Captioned {
  std::string what;
  HWND hwnd;
  CaptionKind kind;
};

std::vector<Captioned> Captions(const Pellum& app) {
  std::vector<Captioned> captions = {
      {"group box", app.Group(), CaptionKind::GroupBox},
      {"Save button", app.SaveButton(), CaptionKind::PushButton},
      {"About button", app.AboutButton(), CaptionKind::PushButton},
      {"Loader Type label", ChildById(app.Group(), pellum::ids::kLoaderLabel), CaptionKind::Label},
      {"Model or Platform label", ChildById(app.Group(), pellum::ids::kModelLabel), CaptionKind::Label},
  };
  for (std::size_t row = 0; row < kRows; ++row) {
    captions.push_back({Narrow(kRowTable[row].caption) + " option", app.Option(row), CaptionKind::CheckBox});
  }
  return captions;
}

void ExpectPlace(HWND hwnd, const RECT& want, bool check_width, bool check_height) {
  const RECT got = RectInParent(hwnd);
  EXPECT_EQ(got.left, want.left) << "left";
  EXPECT_EQ(got.top, want.top) << "top";
  if (check_width) {
    EXPECT_EQ(got.right - got.left, want.right - want.left) << "width";
  }
  if (check_height) {
    EXPECT_EQ(got.bottom - got.top, want.bottom - want.top) << "height";
  }
}

// Everything the window shows is laid out for `dpi`.
void ExpectLaidOutAt(const Pellum& app, UINT dpi) {
  SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
  const MessageFont font(dpi);
  ASSERT_TRUE(font.Valid()) << "no message font for this DPI";

  for (const Placed& p : Layout(app)) {
    SCOPED_TRACE(p.what);
    ASSERT_NE(p.hwnd, nullptr);
    ExpectPlace(p.hwnd, ScaledRect(p.at96, dpi), p.size != Placed::TextSized, p.size == Placed::Fixed);
    const RECT got = RectInParent(p.hwnd);
    if (p.size == Placed::TextSized) {
      const SIZE text = font.Extent(TextOf(p.hwnd));
      EXPECT_EQ(got.right - got.left, text.cx) << "a label as wide as its text";
      EXPECT_EQ(got.bottom - got.top, text.cy) << "a label as high as its text";
    } else if (p.size == Placed::FontHigh) {
      EXPECT_GT(got.bottom - got.top, font.LineHeight()) << "a closed list as high as its font and frame";
      EXPECT_LT(got.bottom - got.top, 2 * font.LineHeight());
    }
  }

  // One font in every control: the message font of this DPI. A font handle means nothing in
  // another process (Wine answers WM_GETFONT from another process with none), so the controls
  // show it by measuring in their own process: the labels above are as large as their texts; the
  // check boxes, and the two buttons, need as much more room than one another as their captions
  // are wider in that font; each character of a range field stands where the text before it ends
  // in that font; a list's items are as high as the font.
  std::vector<HWND> options;
  for (std::size_t row = 0; row < kRows; ++row) options.push_back(app.Option(row));
  for (const auto& buttons : {options, std::vector<HWND>{app.SaveButton(), app.AboutButton()}}) {
    for (const WidthStep& step : IdealWidthSteps(buttons, font)) {
      SCOPED_TRACE(Narrow(TextOf(step.button)));
      EXPECT_EQ(step.ideal, step.text) << "the control does not measure in the message font";
    }
  }
  for (HWND box : {app.LoaderBox(), app.ModelBox()}) {
    EXPECT_EQ(SendMessageW(box, CB_GETITEMHEIGHT, 0, 0), font.LineHeight()) << "list " << IdOf(box);
  }
  for (std::size_t row = 0; row < kRows; ++row) {
    const std::wstring text = TextOf(app.Range(row));
    if (text.size() < 2) continue;
    SCOPED_TRACE(Narrow(kRowTable[row].caption) + " range \"" + Narrow(text) + "\"");
    const auto layout = ReadEditLayout(app.Range(row));
    ASSERT_TRUE(layout);
    EXPECT_EQ(FirstMisplacedCharacter(*layout, text, font), std::nullopt) << "the field does not measure in the font";
    // The whole range shows.
    EXPECT_LE(layout->starts[0].x + font.Extent(text).cx, layout->format.right) << "the range is cut off";
  }

  // No caption is cut off.
  for (const Captioned& c : Captions(app)) {
    SCOPED_TRACE(c.what);
    const std::wstring text = TextOf(c.hwnd);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(font.Extent(text).cx + CaptionRoom(c.kind, dpi), ClientSize(c.hwnd).cx) << Narrow(text);
  }
  for (HWND box : {app.LoaderBox(), app.ModelBox()}) {
    for (const std::wstring& item : ComboItems(box)) {
      SCOPED_TRACE("list item \"" + Narrow(item) + "\"");
      EXPECT_LE(font.Extent(item).cx + CaptionRoom(CaptionKind::ComboBox, dpi), ClientSize(box).cx);
    }
  }
  // The description wraps within its box and its last word shows whole.
  const std::wstring description = TextOf(app.Description());
  const auto layout = ReadEditLayout(app.Description());
  ASSERT_TRUE(layout);
  const std::size_t last = description.find_last_not_of(L" \r\n");
  ASSERT_NE(last, std::wstring::npos);
  const POINT end = layout->starts[last];
  EXPECT_LE(end.y + font.LineHeight(), layout->format.bottom) << "the description's last line is cut off";
  EXPECT_LE(end.x + font.Extent(description.substr(last, 1)).cx, layout->format.right);
}

class PellumAtDpi : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeDpiAware();
    dpi_ = SystemDpi();
    if (const auto required = RequiredDpi()) {
      ASSERT_EQ(dpi_, *required) << "the Wine prefix is not at the DPI asked for";
    }
    ASSERT_TRUE(app_.Start(DataFile(L"three_entries.ini")));
    WaitUntil([&] { return GetForegroundWindow() == app_.Main(); }, std::chrono::milliseconds(3000));
  }
  UINT dpi_ = 96;
  Pellum app_;
};

TEST_F(PellumAtDpi, WindowAndControlsAreTheir96DpiLayoutScaled) {
  RECT r{};
  GetWindowRect(app_.Main(), &r);
  EXPECT_EQ(r.left, Scaled(kPlaceAt96.x, dpi_));
  EXPECT_EQ(r.top, Scaled(kPlaceAt96.y, dpi_));
  const SIZE client = ClientSize(app_.Main());
  EXPECT_EQ(client.cx, Scaled(kClientAt96.cx, dpi_));
  EXPECT_EQ(client.cy, Scaled(kClientAt96.cy, dpi_));
  ExpectLaidOutAt(app_, dpi_);
}

TEST_F(PellumAtDpi, KeepsAScreenshot) { KeepScreenshot(app_.Main(), L"pellum-" + std::to_wstring(dpi_) + L"dpi"); }

TEST_F(PellumAtDpi, KeepsPicturesOfTheMenus) { ASSERT_NO_FATAL_FAILURE(KeepMenuScreenshots(app_, dpi_)); }

TEST_F(PellumAtDpi, OnDpiChangeTakesTheSuggestedRectangleAndLaysItselfOutAgain) {
  ExpectFollowsDpiChanges(
      app_.Main(), kClientAt96, dpi_, [&](UINT dpi) { ExpectLaidOutAt(app_, dpi); }, L"pellum-after-dpi-change-192dpi");
}

TEST_F(PellumAtDpi, AMessageWithoutADpiOrRectangleChangesNothing) {
  RECT before{};
  GetWindowRect(app_.Main(), &before);
  const RECT group_before = RectInParent(app_.Group());
  SendMessageW(app_.Main(), WM_DPICHANGED, 0, 0);
  RECT after{};
  GetWindowRect(app_.Main(), &after);
  EXPECT_TRUE(EqualRect(&before, &after));
  const RECT group_after = RectInParent(app_.Group());
  EXPECT_TRUE(EqualRect(&group_before, &group_after));
  ExpectLaidOutAt(app_, dpi_);
}

TEST(PellumProgram, ManifestDeclaresItsSystemsLongPathsAndPerMonitorDpi) {
  const std::string manifest = ManifestOf(PellumExe());
  ASSERT_FALSE(manifest.empty()) << "no manifest";
  for (const char* entry : kManifestDeclarations) {
    EXPECT_NE(manifest.find(entry), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace pellumtest
