// How long the check takes in the window, against ostrel-cli check on the same file under the
// same system: a benchmark, not a test (it asserts nothing and is not run by ctest).
//
// usage: ostrel_check_bench SUPERFILE [RUNS]
// Ostrel.exe and ostrel-cli.exe are taken beside this program (or from PO_PROGRAM_DIR). The
// superfile (a whole one) is opened once through the open dialog, timed until its check is over; then the
// list's "Check superfile" is sent RUNS times, each timed from the command to its verdict box;
// then ostrel-cli check -q is run RUNS times, each timed from its start to its end.
#include "gui_driver.h"  // <windows.h> first

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "control_ids.h"
#include "ostrel_app.h"

namespace {

using namespace guitest;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Print(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s", what);
  for (const double m : ms) std::printf(" %8.0f", m);
  std::printf("   (ms, sorted; median %.0f)\n", ms[ms.size() / 2]);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ostrel_check_bench SUPERFILE [RUNS]\n");
    return 2;
  }
  const fs::path superfile = fs::absolute(argv[1]);
  const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;

  ostreltest::Ostrel app;
  if (!app.Start()) return 1;
  const auto t_open = Clock::now();
  if (!ostreltest::OpenThroughDialog(app, superfile)) {
    std::fprintf(stderr, "cannot open the superfile in the window\n");
    return 1;
  }
  // The check after the listing hands the window its messages: the dialog is gone once the bar
  // has moved and is back at 0.
  bool moved = false;
  WaitUntil([&] {
    const int pos = ostreltest::ReadProgress(app.Progress()).pos;
    moved = moved || pos > 0;
    return moved && pos == 0;
  });
  if (!ostreltest::WaitForNoDialog(app)) return 1;
  std::printf("%-40s %8.0f   (ms: dialog, listing and check, once, cold window)\n", "Open through the dialog",
              Ms(Clock::now() - t_open));

  std::vector<double> window;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    PostMessageW(app.Main(), WM_COMMAND, MAKEWPARAM(ostrel::ids::kCheckSuperfile, 0), 0);
    HWND box = ostreltest::WaitForOwnedDialog(app);
    const auto t1 = Clock::now();
    if (box == nullptr) {
      std::fprintf(stderr, "no verdict box\n");
      return 1;
    }
    const auto view = ostreltest::AnswerMessageBox(box);
    if (!view || !ostreltest::WaitForNoDialog(app)) {
      std::fprintf(stderr, "the verdict box did not close\n");
      return 1;
    }
    if (i == 0) std::printf("verdict: %ls\n", view->text.c_str());
    window.push_back(Ms(t1 - t0));
  }
  Print("window: Check superfile to its box", window);

  std::vector<double> cli;
  for (int i = 0; i < runs; ++i) {
    Process run;
    std::wstring error;
    const auto t0 = Clock::now();
    if (!run.Start(ProgramUnderTest(L"ostrel-cli.exe"), superfile.parent_path(), error,
                   {L"check", L"-q", superfile.wstring()})) {
      std::fprintf(stderr, "cannot start ostrel-cli.exe\n");
      return 1;
    }
    if (!run.WaitForExit(std::chrono::minutes(5))) return 1;
    cli.push_back(Ms(Clock::now() - t0));
  }
  Print("ostrel-cli.exe check -q (start to end)", cli);
  app.Close();
  return 0;
}
