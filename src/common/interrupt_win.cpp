#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

#include "common/interrupt.h"

namespace common {
namespace {

std::atomic<bool> g_requested{false};
HANDLE g_done = nullptr;  // set when the scope ends; owned by the scope

// The system ends the process about 5 seconds after a close, logoff or shutdown event.
constexpr DWORD kCleanUpWait = 4000;

BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

int HandleConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: g_requested = true; return 1;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_requested = true;
      if (g_done) WaitForSingleObject(g_done, kCleanUpWait);
      return 1;
    default: return 0;
  }
}

InterruptScope::InterruptScope() {
  g_requested = false;
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptScope::~InterruptScope() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  if (g_done) SetEvent(g_done);
  // The handle stays open: a handler that is still waiting on it must find it valid; one event
  // per run of a command-line program is no leak worth the race.
}

bool InterruptScope::Requested() { return g_requested.load(); }

}  // namespace common
