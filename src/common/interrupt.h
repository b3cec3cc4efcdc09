// Interrupts of a command-line run: while an InterruptScope lives, Ctrl-C and its kin only set
// a flag that the run asks about (Requested()), so that the run can stop at its next check,
// remove its temporary files and leave every existing file as it was. A run that has got past
// its last check (the final moves into place) finishes them first: the signal is held off.
//
// POSIX: SIGINT, SIGTERM and SIGHUP (a signal ignored when the scope begins stays ignored).
// Windows: Ctrl+C, Ctrl+Break, closing the console window, logoff and shutdown. For the last
// three the system ends the process once the handler returns, so the handler waits (at most a
// few seconds) until the scope has ended, that is until the run has cleaned up.
//
// After the scope the default handling is back. Only one scope may live at a time.
#pragma once

namespace common {

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Whether an interrupt came since the scope began.
  static bool Requested();
};

#ifdef _WIN32
// The console control handler itself (what the system calls on its own thread), for tests.
int HandleConsoleEvent(unsigned long event);
#endif

}  // namespace common
