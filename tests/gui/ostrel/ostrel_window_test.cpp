// Ostrel's window as it stands after start-up: every control's kind, text, place, size and
// styles, the list's columns, colours and cursors, the window centred with its fixed frame, the
// about box, the manifest, and a clean exit.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <commctrl.h>

#include "ostrel_app.h"

namespace ostreltest {
namespace {

using namespace guitest;

// Holds the window just after start-up against fixed numbers, texts and style bits, read from
// outside the program through window handles and messages. Expected places are written as left,
// top, width and height, turned into a RECT here, and compared relative to the control's parent.
// What a message cannot tell, such as the painted colour or the real width of a text, is taken
// from the screen, so those tests first wait for the window to come to the front and repaint it.
// The manifest test needs no running program: it reads the resources out of the program file.
RECT At(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }

// No test here opens a superfile, so the empty list, the idle progress bar and the untouched
// folder are all the state of a fresh start.
class OstrelWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.Start()); }
  Ostrel app_;
};

TEST_F(OstrelWindow, MainWindowIsCentredWithCaptionClientSizeAndFixedFrame) {
  HWND main = app_.Main();
  EXPECT_EQ(TextOf(main), kCaption);
  // The client area is fixed at 386 by 340, but the frame around it depends on the system, so the
  // outer size is only required to be larger.
  const SIZE client = ClientSize(main);
  EXPECT_EQ(client.cx, 386);
  EXPECT_EQ(client.cy, 340);

  RECT r{};
  GetWindowRect(main, &r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  EXPECT_GT(width, 386) << "the window's size includes its frame";
  EXPECT_GT(height, 340);
  // Centred on the whole primary screen, not on the part the taskbar leaves free, with the
  // measured outer width and a division that rounds towards zero: a window 393 wide on a screen of
  // 1024 stands at 631 / 2 = 315.
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);

  const DWORD style = StyleOf(main);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME) << "the window can be resized";
  EXPECT_FALSE(style & WS_CHILD);
  const DWORD ex = ExStyleOf(main);
  EXPECT_TRUE(ex & WS_EX_DLGMODALFRAME);
  EXPECT_TRUE(ex & WS_EX_WINDOWEDGE);
  EXPECT_EQ(GetWindow(main, GW_OWNER), nullptr);
  // An icon can come from the window or from its class, so both are asked: the window for its
  // three kinds here, the class for its two below.
  for (const WPARAM kind : {ICON_SMALL, ICON_BIG, ICON_SMALL2}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(SendMessageW(main, WM_GETICON, kind, 0), 0) << "the window has an icon";
  }
  EXPECT_EQ(GetClassLongPtrW(main, GCLP_HICON), 0);
  EXPECT_EQ(GetClassLongPtrW(main, GCLP_HICONSM), 0);

  // The frame answers no hit test with a sizing border.
  const POINT edges[] = {{r.left + 1, (r.top + r.bottom) / 2},
                         {r.right - 2, (r.top + r.bottom) / 2},
                         {(r.left + r.right) / 2, r.bottom - 2},
                         {r.right - 2, r.bottom - 2}};
  // The right and bottom edges of a window rectangle lie just outside it, so the points are set
  // back by 2 to fall on the frame.
  for (const POINT& p : edges) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // The hit test takes screen coordinates, which is what GetWindowRect gave.
    const LRESULT hit = SendMessageW(main, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    // The sizing codes run without a gap from HTSIZEFIRST (10) to HTSIZELAST (17). A fixed border
    // answers HTBORDER, 18, just outside that range.
    EXPECT_TRUE(hit < HTSIZEFIRST || hit > HTSIZELAST) << hit;
  }
}

TEST_F(OstrelWindow, EveryControlHasItsKindTextParentPlaceAndSize) {
  struct Expected {
    const char* what;
    HWND hwnd;
    HWND parent;
    const wchar_t* class_name;
    const wchar_t* text;
    RECT rect;
  };
  // Places count from the parent, not from the window: the open button at 343, 16 in a group box
  // at 6, 5 stands at 349, 21 in the window. Moving a group box therefore changes one row here,
  // not those of its controls.
  const Expected table[] = {
      {"SHX File group box", app_.ShxGroup(), app_.Main(), L"Button", L"SHX File", At(6, 5, 376, 48)},
      {"Code Group group box", app_.CodeGroup(), app_.Main(), L"Button", L"Code Group", At(6, 53, 377, 219)},
      {"lower group box", app_.LowerGroup(), app_.Main(), L"Button", L"", At(6, 273, 377, 64)},
      {"file-name field", app_.FileName(), app_.ShxGroup(), L"Edit", L"", At(8, 16, 328, 22)},
      {"open button", app_.OpenButton(), app_.ShxGroup(), L"Button", L"", At(343, 16, 25, 22)},
      {"code-group list", app_.List(), app_.CodeGroup(), WC_LISTVIEWW, L"", At(4, 24, 369, 191)},
      {"Exctract button", app_.ExtractButton(), app_.LowerGroup(), L"Button", L"Exctract", At(308, 13, 62, 22)},
      {"About button", app_.AboutButton(), app_.LowerGroup(), L"Button", L"About", At(308, 37, 62, 22)},
      {"progress bar", app_.Progress(), app_.LowerGroup(), PROGRESS_CLASSW, L"", At(5, 39, 299, 17)},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.what);
    // Ends the test on a missing control, since every line below asks something of this handle.
    ASSERT_NE(e.hwnd, nullptr);
    EXPECT_EQ(GetParent(e.hwnd), e.parent);
    // Window class names ignore case in Windows, so the comparison does too.
    EXPECT_EQ(_wcsicmp(ClassOf(e.hwnd).c_str(), e.class_name), 0) << Narrow(ClassOf(e.hwnd));
    EXPECT_EQ(TextOf(e.hwnd), e.text);
    EXPECT_TRUE(IsVisible(e.hwnd));
    EXPECT_TRUE(IsEnabled(e.hwnd));
    const RECT got = RectInParent(e.hwnd);
    EXPECT_EQ(got.left, e.rect.left);
    EXPECT_EQ(got.top, e.rect.top);
    // Subtracting gives back the width passed to At: 308 and 62 became a right edge of 370, and
    // 370 - 308 is 62.
    EXPECT_EQ(got.right - got.left, e.rect.right - e.rect.left) << "width";
    EXPECT_EQ(got.bottom - got.top, e.rect.bottom - e.rect.top) << "height";
  }
  // Nothing else: three group boxes on the window; two, one and four controls inside them.
  EXPECT_EQ(Children(app_.Main()).size(), 3u);
  EXPECT_EQ(Children(app_.ShxGroup()).size(), 2u);
  EXPECT_EQ(Children(app_.CodeGroup()).size(), 1u);
  // The fourth control is the status label. It is not in the table because its size follows from
  // its text and font; the next test measures it.
  EXPECT_EQ(Children(app_.LowerGroup()).size(), 4u);
}

TEST_F(OstrelWindow, StatusLabelReadsStatusAndIsSizedToItsText) {
  HWND status = app_.Status();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(GetParent(status), app_.LowerGroup());
  EXPECT_EQ(_wcsicmp(ClassOf(status).c_str(), L"Static"), 0);
  EXPECT_EQ(TextOf(status), L"Status");
  const RECT r = RectInParent(status);
  EXPECT_EQ(r.left, 6);
  EXPECT_EQ(r.top, 15);
  // The height depends on the font, so it is held between bounds that fit a single line instead of
  // to one number.
  EXPECT_GT(r.bottom - r.top, 8);
  EXPECT_LT(r.bottom - r.top, 22) << "one line of text";
  EXPECT_LT(r.right, 308) << "the label runs into the buttons";
  // Sized to its text: the letters reach to the label's right edge, with no more than the last
  // letter's own spacing after them.
  WaitUntil([&] { return GetForegroundWindow() == app_.Main(); }, std::chrono::milliseconds(3000));
  // The label is judged by its pixels on the screen, so it has to be painted in full before the
  // capture.
  RedrawWindow(app_.Main(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  ASSERT_TRUE(WaitForNoDialog(app_));
  RECT screen{};
  GetWindowRect(status, &screen);
  const auto picture = CaptureScreenRect(screen);
  ASSERT_TRUE(picture);
  // The top right pixel stands for the background; this relies on no letter of "Status" reaching
  // that corner.
  const COLORREF background = picture->At(picture->width - 1, 0);
  int last_ink = -1;
  // The columns are walked from left to right, so last_ink ends as the rightmost one with a pixel
  // that is not background, and stays -1 if there is none.
  for (int x = 0; x < picture->width; ++x) {
    for (int y = 0; y < picture->height; ++y) {
      if (picture->At(x, y) != background) last_ink = x;
    }
  }
  ASSERT_GE(last_ink, 0) << "the label shows no text";
  // At most three blank columns may follow the text: in a label 30 wide the last ink must be in
  // column 26 or later.
  EXPECT_GE(last_ink, picture->width - 4) << "the label is wider than its text";
  const DWORD style = StyleOf(status);
  // The low bits of a static control's style hold one number, not separate flags, so they are
  // masked out and compared whole. The button and list types below are read the same way.
  EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(SS_LEFTNOWORDWRAP)) << "left-aligned, no word wrap";
  EXPECT_TRUE(style & SS_NOPREFIX) << "an '&' must show as itself";
}

TEST_F(OstrelWindow, ControlsHaveTheirStyles) {
  for (HWND box : {app_.ShxGroup(), app_.CodeGroup(), app_.LowerGroup()}) {
    SCOPED_TRACE(Narrow(TextOf(box)));
    EXPECT_EQ(StyleOf(box) & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
  }
  for (HWND button : {app_.OpenButton(), app_.ExtractButton(), app_.AboutButton()}) {
    SCOPED_TRACE(IdOf(button));
    const DWORD type = StyleOf(button) & BS_TYPEMASK;
    // Both types are accepted because Windows dialog handling can move the default-button style
    // from one push button to another.
    EXPECT_TRUE(type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) << type;
  }
  {
    SCOPED_TRACE("file-name field");
    const DWORD style = StyleOf(app_.FileName());
    EXPECT_TRUE(style & ES_AUTOHSCROLL);
    EXPECT_FALSE(style & ES_MULTILINE);
    EXPECT_FALSE(style & ES_READONLY);
    // The border can come from the plain style or from the extended sunken edge; one of them is
    // enough.
    EXPECT_TRUE((style & WS_BORDER) || (ExStyleOf(app_.FileName()) & WS_EX_CLIENTEDGE)) << "no border";
  }
  {
    SCOPED_TRACE("code-group list");
    const DWORD style = StyleOf(app_.List());
    EXPECT_EQ(style & LVS_TYPEMASK, static_cast<DWORD>(LVS_REPORT));
    EXPECT_TRUE(style & LVS_SINGLESEL);
    EXPECT_TRUE(style & LVS_SHOWSELALWAYS);
    EXPECT_FALSE(style & LVS_NOCOLUMNHEADER);
    // A list view keeps these styles to itself, apart from the window's extended style, so they
    // have to be asked for with its own message.
    const auto ex = static_cast<DWORD>(SendMessageW(app_.List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    const struct {
      const char* name;
      DWORD bit;
    } bits[] = {{"grid lines", LVS_EX_GRIDLINES},
                {"check boxes", LVS_EX_CHECKBOXES},
                {"full-row select", LVS_EX_FULLROWSELECT},
                {"one-click activate", LVS_EX_ONECLICKACTIVATE},
                {"two-click activate", LVS_EX_TWOCLICKACTIVATE},
                {"double buffer", LVS_EX_DOUBLEBUFFER}};
    for (const auto& b : bits) {
      SCOPED_TRACE(b.name);
      // Bits are tested one at a time so that a failure names the style that is missing.
      EXPECT_EQ(ex & b.bit, b.bit);
    }
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(app_.List(), LVM_GETBKCOLOR, 0, 0)), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(SendMessageW(app_.List(), LVM_GETITEMCOUNT, 0, 0), 0) << "the list starts empty";
  }
  {
    SCOPED_TRACE("progress bar");
    const ProgressView bar = ReadProgress(app_.Progress());
    EXPECT_EQ(bar.low, 0);
    EXPECT_EQ(bar.high, 100);
    EXPECT_EQ(bar.pos, 0);
  }
}

TEST_F(OstrelWindow, ListHasSixLeftAlignedColumnsWithTheirHeadersAndWidths) {
  const struct {
    const wchar_t* header;
    int width;
  } want[] = {{L"", 20}, {L"# CG", 40}, {L"Name", 100}, {L"Start", 65}, {L"End", 65}, {L" Size (byte)", 70}};
  const std::vector<ColumnView> columns = ReadColumns(app_.List());
  // The open tests work out where to click on the headers from these same widths, so a change here
  // has to be carried over there. The count is asserted first because the loop indexes want.
  ASSERT_EQ(columns.size(), std::size(want));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    EXPECT_EQ(columns[i].header, want[i].header);
    EXPECT_EQ(columns[i].width, want[i].width);
    // LVCFMT_LEFT is 0 and cannot be found by testing a bit, so the justification bits are masked
    // out and compared with it.
    EXPECT_EQ(columns[i].format & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
  }
}

TEST_F(OstrelWindow, FileNameFieldAndListHaveTheWindowBackground) {
  // The colour is read from the screen, where another window on top would give its own pixel. The
  // result is not checked: if the window does not come to the front in time, the test goes on.
  WaitUntil([&] { return GetForegroundWindow() == app_.Main(); }, std::chrono::milliseconds(3000));
  RedrawWindow(app_.Main(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  ASSERT_TRUE(WaitForNoDialog(app_));
  for (HWND control : {app_.FileName(), app_.List()}) {
    SCOPED_TRACE(IdOf(control));
    RECT r{};
    GetWindowRect(control, &r);
    // Near the right edge and the bottom, where no text is drawn.
    const int x = r.right - 8;
    const int y = r.bottom - 6;
    const auto picture = CaptureScreenRect({x, y, x + 1, y + 1});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->At(0, 0), GetSysColor(COLOR_WINDOW));
  }
}

TEST_F(OstrelWindow, HandCursorOverExctractAndAboutArrowOverOpenButton) {
  auto cursor_over = [](HWND hwnd) { return CursorOver(hwnd); };
  // The arrow is what the window's own background shows; the I-beam is the field's. The program's
  // cursor handles mean nothing in this process, so the cursors are compared with each other.
  RECT r{};
  GetWindowRect(app_.Main(), &r);
  auto background_cursor = [&] {
    // Going over the field first sets the I-beam, so the cursor has to change on the way to the
    // next place and an old one cannot pass for the answer. The readings below do the same.
    cursor_over(app_.FileName());
    return CursorAt(r.left + 3, r.bottom - 4);  // the client area's edge, outside every control
  };
  const HCURSOR window_arrow = background_cursor();
  const HCURSOR ibeam = cursor_over(app_.FileName());
  cursor_over(app_.FileName());
  const HCURSOR over_extract = cursor_over(app_.ExtractButton());
  cursor_over(app_.FileName());
  const HCURSOR over_about = cursor_over(app_.AboutButton());
  cursor_over(app_.FileName());
  const HCURSOR over_open = cursor_over(app_.OpenButton());
  ASSERT_NE(window_arrow, nullptr);
  // The checks that follow tell the hand by what it is not, which works only if the arrow and the
  // I-beam differ.
  ASSERT_NE(ibeam, window_arrow);
  // The hand is never identified directly: it is taken to be the cursor that both buttons share
  // and that is neither the arrow nor the I-beam.
  EXPECT_EQ(over_extract, over_about) << "Exctract and About show the same cursor";
  EXPECT_NE(over_extract, window_arrow) << "Exctract shows the arrow, not the hand";
  EXPECT_NE(over_extract, ibeam);
  EXPECT_EQ(over_open, window_arrow) << "the open button shows the arrow";
}

TEST_F(OstrelWindow, AboutBoxShowsTitleDescriptionAndCopyrightEveryTime) {
  // The second round shows that closing the box leaves the program able to open it again.
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE("showing " + std::to_string(time));
    PostClick(app_.AboutButton());
    HWND about = WaitForOwnedDialog(app_);
    ASSERT_NE(about, nullptr) << "no about box";
    const std::wstring title = TextOf(about);
    EXPECT_NE(title.find(kCaption), std::wstring::npos) << Narrow(title);
    std::wstring texts;
    // A line break after each text keeps a phrase from matching across two neighbouring controls.
    for (HWND child : Descendants(about)) texts += TextOf(child) + L"\n";
    EXPECT_NE(texts.find(L"This program takes from a file flash (SHX) the CG, chosen by you"), std::wstring::npos)
        << Narrow(texts);
    EXPECT_NE(texts.find(L"Copyright (C) the Ostrel team"), std::wstring::npos) << Narrow(texts);
    // A modal box disables its owner while it is up, and that can be seen from outside.
    EXPECT_FALSE(IsEnabled(app_.Main())) << "the about box is modal";
    ASSERT_TRUE(PressDialogButton(about, IDOK));
    EXPECT_TRUE(WaitForClosed(about));
    ASSERT_TRUE(WaitForNoDialog(app_));
  }
}

TEST_F(OstrelWindow, ClosingEndsAtOnceWithExitCodeZeroAndWritesNothing) {
  const auto code = app_.Close();
  ASSERT_TRUE(code.has_value()) << "Ostrel did not end";
  EXPECT_EQ(*code, 0u);
  // The program file is the only name left, so neither the start nor the exit has put a file
  // beside it.
  EXPECT_EQ(FolderNames(app_.Folder()), (std::vector<std::wstring>{L"Ostrel.exe"}));
}

// Notes through the pointer carried in the last argument that a resource of the type exists.
// Returning FALSE stops at the first one, which also makes EnumResourceNamesW return FALSE, so the
// caller looks at the flag and not at that result.
BOOL CALLBACK NoteFound(HMODULE, LPCWSTR, LPWSTR, LONG_PTR found) {
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}

// The program carries its icon for Explorer (the window itself has none, above).
TEST(OstrelProgram, CarriesItsManifestAndItsIcon) {
  // Mapped as data only: none of the program's code runs, and its resources can still be found.
  HMODULE module =
      LoadLibraryExW(OstrelExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  // Type 24 is RT_MANIFEST, and id 1 is where Windows looks for the manifest of a program.
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(info, nullptr) << "no manifest (type 24, id 1)";
  const auto* data = static_cast<const char*>(LockResource(LoadResource(module, info)));
  // The resource does not end with a zero, so its length comes from SizeofResource. The copy is
  // needed because the pointer is no longer valid after FreeLibrary.
  const std::string manifest(data, SizeofResource(module, info));
  bool has_icon = false;
  EnumResourceNamesW(module, RT_GROUP_ICON, NoteFound, reinterpret_cast<LONG_PTR>(&has_icon));
  FreeLibrary(module);
  EXPECT_NE(manifest.find("<description>Application for extract CG in SHX Files</description>"), std::string::npos);
  // The dependency on version 6 of this library is what gives a program the themed controls.
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
#if defined(_M_IX86) || defined(__i386__)
  // The branch follows the architecture this test is built for, so the program it looks at has to
  // be built for the same one.
  EXPECT_NE(manifest.find("processorArchitecture=\"x86\""), std::string::npos);
#else
  EXPECT_NE(manifest.find("processorArchitecture=\"amd64\""), std::string::npos);
#endif
  EXPECT_TRUE(has_icon) << "the program carries no icon";
}

}  // namespace
}  // namespace ostreltest
