// Pellum: the loader patcher's window.
#include "patcher_window.h"
#include "win32/app.h"  // <windows.h>: the entry point's types

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return win32::RunProgram<pellum::PatcherWindow>(L"Pellum"); }
