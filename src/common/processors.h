// The processors a process may run on, and the spreading of worker threads over them.
#pragma once

#include <thread>
#include <vector>

namespace common {

// The processors this process may run on: those of its affinity mask (sched_getaffinity,
// GetProcessAffinityMask), which taskset, a container's CPU set or `start /affinity` narrow;
// where the system does not say, std::thread::hardware_concurrency(). At least 1.
unsigned UsableProcessors();

// Puts each of a group of worker threads on a processor of its own as it starts. A new thread
// starts on the processor of the thread that made it, and Linux may leave it there for
// milliseconds while another processor of the process's set is idle; Place(thread, j), called
// by the maker right after making worker j's thread, moves it at once to the j-th processor of
// the set (the maker's own first, so that worker 0 would stay with the maker), from where it
// may then run on any of the set again. Made by the thread that makes the workers. Elsewhere
// (Windows, which puts a ready thread on an idle processor itself) Place() does nothing.
class ProcessorSpread {
 public:
  ProcessorSpread();
  void Place(std::thread& thread, unsigned worker) const;
  // The processors in the order Place() hands them out; empty where it does nothing (also
  // when the process may run on one processor only).
  const std::vector<int>& Order() const { return order_; }

 private:
  std::vector<int> order_;  // the set's processors, the maker's first
};

}  // namespace common
