/*
 * Points three signals at one handler that only sets a flag, and puts the saved actions back when
 * the scope ends.
 */
#include <signal.h>

#include <atomic>

#include "common/interrupt.h"

namespace common {
namespace {

std::atomic<bool> g_requested{false};
// A handler may interrupt a thread at any point, so the flag must not need a lock that thread
// could be holding.
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
bool g_installed[3];

extern "C" void OnSignal(int) { g_requested.store(true, std::memory_order_relaxed); }

}  // namespace

InterruptScope::InterruptScope() {
  g_requested = false;
  for (int i = 0; i < 3; ++i) {
    g_installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (g_previous[i].sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls carry on after the signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    g_installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

InterruptScope::~InterruptScope() {
  for (int i = 0; i < 3; ++i) {
    if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  }
}

bool InterruptScope::Requested() { return g_requested.load(std::memory_order_relaxed); }

}  // namespace common
