// Ostrel: the superfile extractor's window.
#include "extractor_window.h"
#include "win32/app.h"  // <windows.h>: the entry point's types

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return win32::RunProgram<ostrel::ExtractorWindow>(L"Ostrel"); }
