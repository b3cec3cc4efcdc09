#include "common/processors.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <bit>
#include <cstdint>
#include <thread>

namespace common {

unsigned UsableProcessors() {
  unsigned n = 0;
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    n = static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process)));
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

#ifdef __linux__
ProcessorSpread::ProcessorSpread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int mine = sched_getcpu();
  if (sched_getaffinity(0, sizeof set, &set) != 0 || mine < 0 || !CPU_ISSET(mine, &set)) return;
  order_.push_back(mine);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (cpu != mine && CPU_ISSET(cpu, &set)) order_.push_back(cpu);
  }
  if (order_.size() < 2) order_.clear();
}

namespace {
// The calling thread onto `cpus`; a running thread is moved before the call returns.
bool RunOn(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}
}  // namespace

// Should the process's set change meanwhile, a call may fail: the thread then runs where the
// system lets it.
void ProcessorSpread::BeforeMaking(unsigned worker) {
  if (order_.empty()) return;
  moved_ = RunOn({order_[worker % order_.size()]}) || moved_;
}

void ProcessorSpread::Started() const {
  if (!order_.empty()) RunOn(order_);
}

void ProcessorSpread::Done() {
  if (!moved_) return;
  moved_ = false;
  if (RunOn({order_[0]})) RunOn(order_);
}
#else
ProcessorSpread::ProcessorSpread() = default;
void ProcessorSpread::BeforeMaking(unsigned) {}
void ProcessorSpread::Started() const {}
void ProcessorSpread::Done() {}
#endif

}  // namespace common
