#include "common/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

#ifdef _WIN32

// Ctrl+C and Ctrl+Break only ask the run to stop. Closing the console, logoff and shutdown end
// the process once the handler returns, so the handler returns only when the run has ended.
TEST(InterruptScope, ConsoleEventsAskTheRunToStop) {
  for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(event);
    const common::InterruptScope scope;
    EXPECT_FALSE(common::InterruptScope::Requested());
    EXPECT_EQ(common::HandleConsoleEvent(event), 1);
    EXPECT_TRUE(common::InterruptScope::Requested());
  }
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    std::atomic<bool> returned{false};
    std::thread system_thread;
    {
      const common::InterruptScope scope;
      system_thread = std::thread([&] {
        common::HandleConsoleEvent(event);
        returned = true;
      });
      while (!common::InterruptScope::Requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(returned) << "the handler returned while the run was still cleaning up";
    }
    system_thread.join();
    EXPECT_TRUE(returned);
  }
}

#else

// SIGINT, SIGTERM and SIGHUP only ask the run to stop while the scope lives; a signal that was
// ignored stays ignored, and the default handling is back afterwards.
TEST(InterruptScope, SignalsAskTheRunToStop) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    {
      const common::InterruptScope scope;
      EXPECT_FALSE(common::InterruptScope::Requested());
      ASSERT_EQ(::raise(signal), 0);  // would end the test program without the scope
      EXPECT_TRUE(common::InterruptScope::Requested());
    }
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGHUP, &ignore, &before);
  {
    const common::InterruptScope scope;
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "a signal ignored by the parent (nohup) stays ignored";
  }
  ::sigaction(SIGHUP, &before, nullptr);
}

#endif

}  // namespace
