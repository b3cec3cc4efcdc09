// Steps that the GUI tests at another DPI take alike for both windows: keeping a screenshot, and
// following WM_DPICHANGED from one monitor's DPI to another's.
#pragma once

#include "dpi_check.h"  // <windows.h> first

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

namespace guitest {

// Where the GUI tests keep their screenshots: tests/gui/screenshots in the build.
inline fs::path Screenshots() { return ProgramFolder().parent_path() / L"screenshots"; }

// Repaints `main` and keeps a screenshot of it as Screenshots()/name (.png or .bmp).
inline void KeepScreenshot(HWND main, const std::wstring& name) {
  RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  const auto file = SaveScreenshot(main, Screenshots() / name);
  ASSERT_TRUE(file) << "no screenshot";
  EXPECT_GT(fs::file_size(*file), 1000u) << *file;
  std::cout << "screenshot: " << file->string() << "\n";
}

// Sends `main` WM_DPICHANGED for 192, 120 and 96 DPI and back to `dpi`, each time with a suggested
// rectangle a little further from the top left corner (where even the largest fits on the test
// screen), and checks that the window took exactly that rectangle and, through
// `expect_laid_out(d)`, that its controls are laid out for d. At 192 DPI a screenshot is kept as
// `name_at_192`.
inline void ExpectFollowsDpiChanges(HWND main, SIZE client_at96, UINT dpi,
                                    const std::function<void(UINT)>& expect_laid_out, const std::wstring& name_at_192) {
  const UINT dpis[] = {192, 120, 96, dpi};
  int step = 0;
  for (const UINT to : dpis) {
    SCOPED_TRACE("to " + std::to_string(to) + " DPI");
    ++step;
    const RECT suggested = SuggestedRect(main, {10 * step, 5 * step}, client_at96, to);
    ASSERT_TRUE(SendDpiChanged(main, to, suggested));
    RECT now{};
    GetWindowRect(main, &now);
    EXPECT_EQ(now.left, suggested.left);
    EXPECT_EQ(now.top, suggested.top);
    EXPECT_EQ(now.right, suggested.right);
    EXPECT_EQ(now.bottom, suggested.bottom);
    expect_laid_out(to);
    if (to == 192) KeepScreenshot(main, name_at_192);
  }
}

}  // namespace guitest
