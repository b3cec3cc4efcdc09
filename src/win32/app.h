// What a GUI program needs around its main window: the common controls, its own resources, the
// message loop.
#pragma once

#include <cstdint>
#include <span>

#include "win32/window.h"

namespace win32 {

// InitCommonControls, which also makes sure comctl32 is loaded for the manifest's version 6.
void InitCommonControlsOnce();

// The bytes of a resource of the running program's own module; empty when there is none.
// The data stay valid for the whole run.
std::span<const std::uint8_t> OwnResource(const wchar_t* name, const wchar_t* type = RT_RCDATA);

// A new font like the one message boxes use (the system's message font); the caller owns it.
// nullptr when the system does not say which that is.
HFONT CreateMessageFont();

// Runs the message loop until WM_QUIT and returns its exit code. Keyboard navigation between the
// controls of `window` (Tab, arrows) is handled as in a dialog.
int RunMessageLoop(HWND window);

}  // namespace win32
