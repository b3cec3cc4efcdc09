// Ostrel: the superfile extractor's window.
#include <windows.h>

#include "extractor_window.h"
#include "win32/app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return win32::RunProgram<ostrel::ExtractorWindow>(L"Ostrel"); }
