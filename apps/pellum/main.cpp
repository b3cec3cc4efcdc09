// Pellum: the loader patcher's window.
#include <windows.h>

#include "patcher_window.h"
#include "win32/app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return win32::RunProgram<pellum::PatcherWindow>(L"Pellum"); }
