// The processors a process may run on, and the spreading of worker threads over them.
#pragma once

#include <vector>

namespace common {

// The processors this process may run on: those of its affinity mask (sched_getaffinity,
// GetProcessAffinityMask), which taskset, a container's CPU set or `start /affinity` narrow;
// where the system does not say, std::thread::hardware_concurrency(). At least 1.
unsigned UsableProcessors();

// Puts each of a group of worker threads on a processor of its own as it starts. A new thread
// starts on the processor of the thread that made it, and Linux may leave it there for
// milliseconds while another processor of the process's set is idle. So the maker calls
// BeforeMaking(j) right before it makes worker j: it moves itself onto the j-th processor of the
// set (the maker's own first), alone, and the thread it makes then starts there (a thread starts
// with its maker's set); the worker's first call, Started(), frees it to run on the whole set
// again, and Done() brings the maker back to its own processor, free as well. Made by the maker;
// its end does what Done() does, if that was not called. Elsewhere (Windows, which puts a ready
// thread on an idle processor itself) nothing is moved.
class ProcessorSpread {
 public:
  ProcessorSpread();
  ~ProcessorSpread() { Done(); }
  ProcessorSpread(const ProcessorSpread&) = delete;
  ProcessorSpread& operator=(const ProcessorSpread&) = delete;

  void BeforeMaking(unsigned worker);
  void Started() const;
  void Done();
  // The processors in the order BeforeMaking() goes to them; empty where nothing is moved (also
  // when the process may run on one processor only).
  const std::vector<int>& Order() const { return order_; }

 private:
  std::vector<int> order_;  // the set's processors, the maker's first
  bool moved_ = false;      // the maker is not on the whole set
};

}  // namespace common
