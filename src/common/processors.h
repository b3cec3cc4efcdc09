// The processors a process may run on, and the spreading of worker threads over them.
#pragma once

#include <vector>

namespace common {

// The processors this process may run on: those of its affinity mask (sched_getaffinity,
// GetProcessAffinityMask), which taskset, a container's CPU set or `start /affinity` narrow;
// where the system does not say, std::thread::hardware_concurrency(). At least 1.
unsigned UsableProcessors();

// Puts each of a group of worker threads on a processor of its own when it starts. A new thread
// starts on the processor of the thread that made it, and Linux may leave it there for tens of
// milliseconds while another processor of the process's set is idle; a worker that calls
// Start(j) is moved at once to the j-th processor of the set (the maker's own first, so that
// worker 0 stays with the maker), and may then run on any of the set again. Made by the thread
// that starts the workers. Elsewhere (Windows, which puts a ready thread on an idle processor
// itself) Start() does nothing.
class ProcessorSpread {
 public:
  ProcessorSpread();
  void Start(unsigned worker) const;
  // The processors in the order Start() hands them out; empty where it does nothing (also
  // when the process may run on one processor only).
  const std::vector<int>& Order() const { return order_; }

 private:
  std::vector<int> order_;  // the set's processors, the maker's first
};

}  // namespace common
