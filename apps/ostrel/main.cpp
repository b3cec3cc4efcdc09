// Ostrel: the superfile extractor's window.
#include <windows.h>

#include <exception>

#include "extractor_window.h"
#include "win32/app.h"
#include "win32/text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    ostrel::ExtractorWindow window;
    if (!window.Build()) {
      MessageBoxW(nullptr, L"The window could not be created.", nullptr, MB_OK | MB_ICONERROR);
      return 1;
    }
    window.Show(SW_SHOW);
    UpdateWindow(window.Handle());
    win32::RunMessageLoop(window.Handle());
    return 0;  // nothing is written at exit
  } catch (const std::exception& e) {
    const std::wstring text = L"Ostrel cannot go on: " + win32::Utf8ToWide(e.what());
    MessageBoxW(nullptr, text.c_str(), nullptr, MB_OK | MB_ICONERROR);
    return 1;
  }
}
