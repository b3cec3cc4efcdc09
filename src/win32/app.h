// What a GUI program needs around its main window: the common controls, its own resources, the
// message loop.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "win32/text.h"
#include "win32/window.h"

namespace win32 {

// InitCommonControls, which also makes sure comctl32 is loaded for the manifest's version 6.
void LoadCommonControls();

// The bytes of a resource of the running program's own module; empty when there is none.
// The data stay valid for the whole run.
std::span<const std::uint8_t> OwnResource(const wchar_t* name, const wchar_t* type = RT_RCDATA);

// Milliseconds since the system started (GetTickCount), wrapping after 49.7 days.
std::uint32_t TickCount();

// Runs the message loop until WM_QUIT and returns its exit code. Keyboard navigation between the
// controls of `window` (Tab, arrows) is handled as in a dialog; keys of `accelerators` (none when
// null) become `window`'s WM_COMMAND first.
int RunMessageLoop(HWND window, HACCEL accelerators = nullptr);

// Dispatches every message waiting for this thread as RunMessageLoop would, then returns: for a
// long task on the window's own thread that must keep the window painted and listening. A WM_QUIT
// is not taken: it is posted again for the message loop, and the answer is false (the task should
// stop); true otherwise.
bool ProcessPendingMessages(HWND window);

// The whole run of a program with one main window: Build() makes the window, which is then shown,
// and the message loop runs until it is closed (exit code 0; nothing is written at exit). A window
// that cannot be made, or an exception that escapes, ends the program with an error box and exit
// code 1; `program` names the program in that box.
template <class ProgramWindow>
int RunProgram(std::wstring_view program) {
  try {
    ProgramWindow window;
    if (!window.Build()) {
      MessageBoxW(nullptr, L"The window could not be created.", nullptr, MB_OK | MB_ICONERROR);
      return 1;
    }
    window.Show(SW_SHOW);
    UpdateWindow(window.Handle());
    RunMessageLoop(window.Handle(), window.Accelerators());
    return 0;
  } catch (const std::exception& e) {
    const std::wstring text = std::wstring(program) + L" cannot go on: " + Utf8ToWide(e.what());
    MessageBoxW(nullptr, text.c_str(), nullptr, MB_OK | MB_ICONERROR);
    return 1;
  }
}

}  // namespace win32
