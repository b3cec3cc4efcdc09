// Ostrel at the DPI of its screen (the build runs this in a Wine prefix at 144 DPI, PO_TEST_DPI):
// the window and every control at its place and size at 96 DPI scaled by the programs' rounding
// rule, the list's columns likewise, the message font of that DPI in every control, no caption cut
// off; on WM_DPICHANGED the window takes the suggested rectangle and lays itself out for the new
// DPI. Screenshots are kept in the build's tests/gui/screenshots. Also what the manifest declares.
#include <gtest/gtest.h>

#include "dpi_steps.h"  // <windows.h> first

#include <commctrl.h>

#include <string>
#include <vector>

#include "ostrel_app.h"
#include "superfile_writer.h"

namespace ostreltest {
namespace {

using namespace guitest;

RECT At(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }

constexpr SIZE kClientAt96{386, 340};

struct Column {
  const wchar_t* header;
  int width96;
};
constexpr Column kColumnsAt96[] = {{L"", 20},      {L"# CG", 40}, {L"Name", 100},
                                   {L"Start", 65}, {L"End", 65},  {L" Size (byte)", 70}};

// The window as drawn at 96 DPI: each control's place and size in its parent's client area.
struct Placed {
  const char* what;
  HWND hwnd;
  RECT at96;
};

std::vector<Placed> Layout(const Ostrel& app) {
  return {
      {"SHX File group box", app.ShxGroup(), At(6, 5, 376, 48)},
      {"Code Group group box", app.CodeGroup(), At(6, 53, 377, 219)},
      {"lower group box", app.LowerGroup(), At(6, 273, 377, 64)},
      {"file-name field", app.FileName(), At(8, 16, 328, 22)},
      {"open button", app.OpenButton(), At(343, 16, 25, 22)},
      {"code-group list", app.List(), At(4, 24, 369, 191)},
      {"Exctract button", app.ExtractButton(), At(308, 13, 62, 22)},
      {"About button", app.AboutButton(), At(308, 37, 62, 22)},
      {"progress bar", app.Progress(), At(5, 39, 299, 17)},
  };
}

struct Captioned {
  const char* what;
  HWND hwnd;
  CaptionKind kind;
};

std::vector<Captioned> Captions(const Ostrel& app) {
  return {
      {"SHX File group box", app.ShxGroup(), CaptionKind::GroupBox},
      {"Code Group group box", app.CodeGroup(), CaptionKind::GroupBox},
      {"status label", app.Status(), CaptionKind::Label},
      {"Exctract button", app.ExtractButton(), CaptionKind::PushButton},
      {"About button", app.AboutButton(), CaptionKind::PushButton},
  };
}

// Whether a column's header shows whole at `dpi` in a column of its width at 96 DPI scaled.
bool HeaderFits(const Column& column, UINT dpi) {
  const MessageFont font(dpi);
  return font.Extent(column.header).cx + CaptionRoom(CaptionKind::HeaderItem, dpi) <= Scaled(column.width96, dpi);
}

// Everything the window shows is laid out for `dpi`.
void ExpectLaidOutAt(const Ostrel& app, UINT dpi) {
  SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
  const MessageFont font(dpi);
  ASSERT_TRUE(font.Valid()) << "no message font for this DPI";

  for (const Placed& p : Layout(app)) {
    SCOPED_TRACE(p.what);
    ASSERT_NE(p.hwnd, nullptr);
    const RECT want = ScaledRect(p.at96, dpi);
    const RECT got = RectInParent(p.hwnd);
    EXPECT_EQ(got.left, want.left) << "left";
    EXPECT_EQ(got.top, want.top) << "top";
    EXPECT_EQ(got.right - got.left, want.right - want.left) << "width";
    EXPECT_EQ(got.bottom - got.top, want.bottom - want.top) << "height";
  }
  {
    SCOPED_TRACE("status label");
    const RECT got = RectInParent(app.Status());
    const SIZE text = font.Extent(TextOf(app.Status()));
    EXPECT_EQ(got.left, Scaled(6, dpi));
    EXPECT_EQ(got.top, Scaled(15, dpi));
    EXPECT_EQ(got.right - got.left, text.cx) << "a label as wide as its text";
    EXPECT_EQ(got.bottom - got.top, text.cy) << "a label as high as its text";
  }
  const std::vector<ColumnView> columns = ReadColumns(app.List());
  ASSERT_EQ(columns.size(), std::size(kColumnsAt96));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    EXPECT_EQ(columns[i].header, kColumnsAt96[i].header);
    EXPECT_EQ(columns[i].width, Scaled(kColumnsAt96[i].width96, dpi));
  }

  // One font in every control: the message font of this DPI. A font handle means nothing in
  // another process (Wine answers WM_GETFONT from another process with none), so the controls
  // show it by measuring in their own process: the status label above is as large as its text;
  // the two buttons need as much more room than one another as their captions are wider in that
  // font; the list measures each header as that font does; in the file-name field each character
  // of a path typed there stands where the text before it ends. (A group box works out its ideal
  // size from its children, not from its caption, so it cannot show its font this way.)
  for (const WidthStep& step : IdealWidthSteps({app.ExtractButton(), app.AboutButton()}, font)) {
    SCOPED_TRACE(Narrow(TextOf(step.button)));
    EXPECT_EQ(step.ideal, step.text) << "the button does not measure in the message font";
  }
  {
    const std::wstring path = L"C:\\Flash files\\phone flash 0E.30.49R.shx";
    ReplaceText(app.FileName(), path);
    const auto typed = ReadEditLayout(app.FileName());
    ASSERT_TRUE(typed);
    EXPECT_EQ(FirstMisplacedCharacter(*typed, path, font), std::nullopt) << "the field does not measure in the font";
    ReplaceText(app.FileName(), L"");
    EXPECT_EQ(TextOf(app.FileName()), L"");
  }
  for (const Column& column : kColumnsAt96) {
    if (column.header[0] == L'\0') continue;
    SCOPED_TRACE(Narrow(column.header));
    EXPECT_EQ(ListViewStringWidth(app.List(), column.header), font.Extent(column.header).cx);
  }

  // No caption is cut off.
  for (const Captioned& c : Captions(app)) {
    SCOPED_TRACE(c.what);
    const std::wstring text = TextOf(c.hwnd);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(font.Extent(text).cx + CaptionRoom(c.kind, dpi), ClientSize(c.hwnd).cx) << Narrow(text);
  }
  // A header that shows whole in the window as drawn at 96 DPI does so at every DPI.
  for (const Column& column : kColumnsAt96) {
    if (column.header[0] == L'\0') continue;
    SCOPED_TRACE(Narrow(column.header));
    if (HeaderFits(column, 96)) {
      EXPECT_TRUE(HeaderFits(column, dpi)) << "the header is cut off";
    }
  }
}

class OstrelAtDpi : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeDpiAware();
    dpi_ = SystemDpi();
    if (const auto required = RequiredDpi()) {
      ASSERT_EQ(dpi_, *required) << "the Wine prefix is not at the DPI asked for";
    }
    ASSERT_TRUE(app_.Start());
    WaitUntil([&] { return GetForegroundWindow() == app_.Main(); }, std::chrono::milliseconds(3000));
  }
  UINT dpi_ = 96;
  Ostrel app_;
};

TEST_F(OstrelAtDpi, WindowIsCentredAndItsControlsAreTheir96DpiLayoutScaled) {
  RECT r{};
  GetWindowRect(app_.Main(), &r);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2);
  const SIZE client = ClientSize(app_.Main());
  EXPECT_EQ(client.cx, Scaled(kClientAt96.cx, dpi_));
  EXPECT_EQ(client.cy, Scaled(kClientAt96.cy, dpi_));
  ExpectLaidOutAt(app_, dpi_);
}

TEST_F(OstrelAtDpi, KeepsAScreenshot) { KeepScreenshot(app_.Main(), L"ostrel-" + std::to_wstring(dpi_) + L"dpi"); }

TEST_F(OstrelAtDpi, KeepsPicturesOfTheWarningAndTheMenu) {
  SuperfileSpec spec;
  spec.table[2] = {0x10000000, 0x1000FFFF};  // CG0, which no record writes to
  spec.table[7] = {0x10020000, 0x1003FFFF};  // CG5
  spec.records = RecordRun(0x10020000, 20, 1);
  const fs::path file = app_.Folder() / L"not whole.shx";
  WriteSuperfile(file, spec);
  ASSERT_NO_FATAL_FAILURE(KeepCheckScreenshots(app_, file, dpi_));
}

TEST_F(OstrelAtDpi, OnDpiChangeTakesTheSuggestedRectangleAndLaysItselfOutAgain) {
  ExpectFollowsDpiChanges(
      app_.Main(), kClientAt96, dpi_, [&](UINT dpi) { ExpectLaidOutAt(app_, dpi); }, L"ostrel-after-dpi-change-192dpi");
}

TEST_F(OstrelAtDpi, StatusLabelKeepsItsPlaceAndFitsItsTextAfterADpiChange) {
  RECT start{};
  GetWindowRect(app_.Main(), &start);
  ASSERT_TRUE(SendDpiChanged(app_.Main(), 192, SuggestedRect(app_.Main(), {start.left, start.top}, kClientAt96, 192)));
  const MessageFont font(192);
  const RECT label = RectInParent(app_.Status());
  EXPECT_EQ(label.left, Scaled(6, 192));
  EXPECT_EQ(label.top, Scaled(15, 192));
  EXPECT_EQ(label.right - label.left, font.Extent(L"Status").cx);
  EXPECT_LT(label.right, Scaled(308, 192)) << "the label runs into the buttons";
}

TEST(OstrelProgram, ManifestDeclaresItsSystemsLongPathsAndPerMonitorDpi) {
  const std::string manifest = ManifestOf(OstrelExe());
  ASSERT_FALSE(manifest.empty()) << "no manifest";
  for (const char* entry : kManifestDeclarations) {
    EXPECT_NE(manifest.find(entry), std::string::npos) << entry;
  }
  EXPECT_NE(manifest.find("<description>Application for extract CG in SHX Files</description>"), std::string::npos);
}

}  // namespace
}  // namespace ostreltest
