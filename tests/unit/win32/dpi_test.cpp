// The DPI side of the window layer: the one rounding rule, the message font of a DPI, the owning
// font handle, controls placed at a DPI, and a main window's answer to WM_DPICHANGED, on real
// windows in this process.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <cstdlib>
#include <vector>

#include "win32/app.h"
#include "win32/controls.h"
#include "win32/dpi.h"
#include "win32/main_window.h"

namespace {

// The first tests call the scaling and font functions directly and compare the results with worked
// figures or with what the system reports. The later ones use DpiWindow: the fixture builds and
// shows it, a test sends WM_DPICHANGED to its handle, and OnDpiChanged notes the new DPI and lays
// out the button again. The checks then read rectangles and fonts back from the real windows.
// Control figures are written for 96 DPI, so the places expected at another DPI are those figures
// scaled.
TEST(Win32Dpi, ScaleMultipliesByDpiOver96AndRoundsHalvesAwayFromZero) {
  const struct {
    int px96;
    UINT dpi;
    int want;
  } cases[] = {
      {0, 144, 0},    {7, 96, 7},      {311, 96, 311},  {1, 144, 2},   {3, 144, 5},     {65, 144, 98},
      {70, 144, 105}, {311, 144, 467}, {455, 144, 683}, {22, 120, 28}, {6, 120, 8},     {100, 192, 200},
      {13, 72, 10},   {-1, 144, -2},   {-3, 120, -4},   {2, 144, 3},   {377, 144, 566}, {369, 144, 554},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.px96) + " at " + std::to_string(c.dpi));
    EXPECT_EQ(win32::Scale(c.px96, c.dpi), c.want);
  }
  // Each field lands on a half and is rounded by itself: 5 gives 7.5 and then 8, 299 gives 448.5
  // and then 449. Scaling the right edge instead would give 304 * 1.5 = 456, and a width of only
  // 448.
  const win32::Geometry g = win32::Scale(win32::Geometry{5, 39, 299, 17}, 144);
  EXPECT_EQ(g.left, 8);
  EXPECT_EQ(g.top, 59);
  EXPECT_EQ(g.width, 449);
  EXPECT_EQ(g.height, 26);
}

TEST(Win32Dpi, MessageFontGrowsWithTheDpiAndKeepsItsFace) {
  const auto at96 = win32::MessageLogFont(96);
  ASSERT_TRUE(at96);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  // SystemParametersInfoW answers for the system DPI, so its height can be compared with the 96
  // DPI font only when the two agree.
  if (win32::SystemDpi() == 96) {
    EXPECT_EQ(at96->lfHeight, metrics.lfMessageFont.lfHeight) << "at 96 DPI the font is the system's own";
  }
  for (const UINT dpi : {120u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    const auto font = win32::MessageLogFont(dpi);
    ASSERT_TRUE(font);
    EXPECT_STREQ(font->lfFaceName, at96->lfFaceName);
    EXPECT_EQ(font->lfWeight, at96->lfWeight);
    // The height scales with the DPI, give or take the system's own rounding.
    EXPECT_LE(std::abs(font->lfHeight - MulDiv(at96->lfHeight, static_cast<int>(dpi), 96)), 1) << font->lfHeight;
  }
}

TEST(Win32Dpi, CreatedMessageFontIsTheMessageLogFont) {
  const auto log = win32::MessageLogFont(144);
  ASSERT_TRUE(log);
  const win32::Font font = win32::CreateMessageFont(144);
  ASSERT_TRUE(font);
  LOGFONTW made{};
  // GetObjectW returns the number of bytes it stored, so this shows that the whole LOGFONTW was
  // filled in before its fields are compared.
  ASSERT_EQ(GetObjectW(font.Handle(), sizeof made, &made), static_cast<int>(sizeof made));
  EXPECT_EQ(made.lfHeight, log->lfHeight);
  EXPECT_STREQ(made.lfFaceName, log->lfFaceName);
}

TEST(Win32Dpi, FontDeletesItsFontOnceWhenItGoes) {
  HFONT handle = nullptr;
  {
    win32::Font first = win32::CreateMessageFont(96);
    ASSERT_TRUE(first);
    handle = first.Handle();
    win32::Font second = std::move(first);
    // The move has to empty its source, or two owners would each delete the same handle.
    EXPECT_FALSE(first);  // NOLINT: moved from on purpose
    EXPECT_EQ(second.Handle(), handle);
    EXPECT_EQ(GetObjectType(handle), static_cast<DWORD>(OBJ_FONT));
    win32::Font third = win32::CreateMessageFont(120);
    // The bare handle is kept because third gives it up in the assignment below. GetObjectType
    // returns 0 once a handle no longer names an object.
    HFONT replaced = third.Handle();
    third = std::move(second);  // the font it held goes now
    EXPECT_EQ(GetObjectType(replaced), 0u);
    EXPECT_EQ(GetObjectType(handle), static_cast<DWORD>(OBJ_FONT));
  }
  // By now all three owners are gone, and third was the one still holding this handle.
  EXPECT_EQ(GetObjectType(handle), 0u);
}

// A main window that notes each DPI change it is told of.
class DpiWindow : public win32::MainWindow {
 public:
  bool Build() {
    win32::MainWindowSpec spec;
    spec.class_name = L"PoWin32DpiTestWindow";
    spec.caption = L"DPI test window";
    spec.left = 40;
    spec.top = 30;
    spec.client_width = 300;
    spec.client_height = 200;
    spec.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    // The button is a child of this window, so the window has to exist first.
    if (!Create(spec)) return false;
    return button.Create(Handle(), 11, L"Press", {10, 20, 80, 22});
  }

  win32::Button button;
  std::vector<UINT> changes;

 protected:
  // Places the button from its 96 DPI figures, not from its current rectangle, so rounding cannot
  // build up over several changes: a height of 22 is 33 at 144, 44 at 192 and 22 again at 96.
  void OnDpiChanged() override {
    changes.push_back(Dpi());
    const win32::Placement placement[] = {{&button, {10, 20, 80, 22}}};
    LayOutControls(placement);
  }
  void OnDestroy() override {}
};

class Win32DpiWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::LoadCommonControls();
    // A fatal failure in SetUp keeps the test body from running on a window that was never made.
    ASSERT_TRUE(window_.Build());
    window_.Show(SW_SHOW);
  }
  DpiWindow window_;
};

TEST_F(Win32DpiWindow, OpensAtItsMonitorsDpiWithItsFiguresScaled) {
  const UINT dpi = win32::DpiOf(window_.Handle());
  EXPECT_EQ(window_.Dpi(), dpi);
  EXPECT_EQ(dpi, win32::SystemDpi()) << "one monitor: the window's DPI is the system's";
  const SIZE client = guitest::ClientSize(window_.Handle());
  EXPECT_EQ(client.cx, win32::Scale(300, dpi));
  EXPECT_EQ(client.cy, win32::Scale(200, dpi));
  RECT r{};
  GetWindowRect(window_.Handle(), &r);
  EXPECT_EQ(r.left, win32::Scale(40, dpi));
  EXPECT_EQ(r.top, win32::Scale(30, dpi));
  EXPECT_EQ(window_.Scaled(22), win32::Scale(22, dpi));
}

TEST_F(Win32DpiWindow, DpiChangeTakesTheDpiFromWParamAndTheSuggestedRectangle) {
  // The steps go up twice and then back down to 96. Each rectangle has its own place and size, so
  // one left over from the step before would show.
  const struct {
    UINT dpi;
    RECT suggested;
  } steps[] = {{144, {50, 60, 520, 400}}, {192, {10, 20, 700, 540}}, {96, {40, 30, 360, 280}}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.dpi);
    // The old font's handle is taken before the message, since afterwards the window gives out
    // only the new one.
    const HFONT before = window_.ControlFont();
    // The message carries a pointer to this copy, and the result is compared with the untouched
    // figures in the table.
    RECT suggested = s.suggested;
    EXPECT_EQ(
        SendMessageW(window_.Handle(), WM_DPICHANGED, MAKEWPARAM(s.dpi, s.dpi), reinterpret_cast<LPARAM>(&suggested)),
        0);
    EXPECT_EQ(window_.Dpi(), s.dpi);
    ASSERT_FALSE(window_.changes.empty());
    EXPECT_EQ(window_.changes.back(), s.dpi) << "the layout ran at the new DPI";
    RECT r{};
    GetWindowRect(window_.Handle(), &r);
    EXPECT_TRUE(EqualRect(&r, &s.suggested)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    const RECT button = guitest::RectInParent(window_.button.Handle());
    EXPECT_EQ(button.left, win32::Scale(10, s.dpi));
    EXPECT_EQ(button.top, win32::Scale(20, s.dpi));
    EXPECT_EQ(button.right - button.left, win32::Scale(80, s.dpi));
    EXPECT_EQ(button.bottom - button.top, win32::Scale(22, s.dpi));
    EXPECT_EQ(window_.button.Font(), window_.ControlFont());
    EXPECT_NE(window_.ControlFont(), before);
    EXPECT_EQ(GetObjectType(before), 0u) << "the font before is deleted once no control uses it";
  }
  // One layout for each message: a second call for the same change would make the count too high.
  EXPECT_EQ(window_.changes.size(), std::size(steps));
}

TEST_F(Win32DpiWindow, DpiChangeWithoutADpiOrARectangleChangesNothing) {
  RECT before{};
  GetWindowRect(window_.Handle(), &before);
  const UINT dpi = window_.Dpi();
  // This differs from the window's real place, so a message that was wrongly obeyed would show in
  // the rectangle afterwards.
  RECT suggested{0, 0, 100, 100};
  SendMessageW(window_.Handle(), WM_DPICHANGED, 0, reinterpret_cast<LPARAM>(&suggested));
  SendMessageW(window_.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
  RECT after{};
  GetWindowRect(window_.Handle(), &after);
  EXPECT_TRUE(EqualRect(&before, &after));
  EXPECT_EQ(window_.Dpi(), dpi);
  EXPECT_TRUE(window_.changes.empty());
}

TEST_F(Win32DpiWindow, PlacedControlsGetTheirScaledPlaceAndTheFont) {
  win32::Edit edit;
  win32::Label label;
  // Both controls start with an empty rectangle, so the place found later can only come from
  // PlaceControls.
  ASSERT_TRUE(edit.Create(window_.Handle(), 12, L"text", {}));
  ASSERT_TRUE(label.Create(window_.Handle(), 13, L"label", {}));
  const win32::Font font = win32::CreateMessageFont(120);
  const win32::Placement placements[] = {{&edit, {10, 50, 120, 22}}, {&label, {7, 3, 33, 13}}};
  win32::PlaceControls(placements, 120, font.Handle());
  const struct {
    const win32::Window* control;
    // At 120 DPI the factor is 1.25: the edit's 10, 50, 120 and 22 become 13, 63, 150 and 28, and
    // the label's 7, 3, 33 and 13 become 9, 4, 41 and 16.
    RECT want;
  } cases[] = {{&edit, {13, 63, 13 + 150, 63 + 28}}, {&label, {9, 4, 9 + 41, 4 + 16}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control->Id());
    const RECT got = guitest::RectInParent(c.control->Handle());
    EXPECT_TRUE(EqualRect(&got, &c.want)) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    EXPECT_EQ(c.control->Font(), font.Handle());
  }
  // Without a font each keeps its own.
  win32::PlaceControls(placements, 96, nullptr);
  EXPECT_EQ(edit.Font(), font.Handle());
  EXPECT_EQ(guitest::RectInParent(edit.Handle()).left, 10);
}

}  // namespace
