// Segments of a record area scanned side by side: the extraction's and the check's scans of a
// large file both cut it into segments, one thread each, and run them with this.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ostrel {

// What the threads of a segmented scan share: the bytes scanned, how many segments are done,
// and the word to stop.
class SegmentBoard {
 public:
  std::atomic<bool> stop{false};

  // Adds bytes scanned; gives the bytes scanned by all segments so far.
  std::uint64_t Add(std::uint64_t bytes);
  std::uint64_t Done();
  void SegmentDone();
  // Waits for news; false once `segments` are done.
  bool Wait(unsigned segments, std::uint64_t& seen);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t done_ = 0;
  unsigned finished_ = 0;
};

// Runs `run(j)` for the `count` segments side by side: segment 0 on the caller's thread, the
// others on threads of their own. Once segment 0 is done and while the others run, `relay` is
// given the bytes scanned so far, whenever they change and the board has not been told to stop;
// when it answers false the board is told to stop. What a segment throws stops the others and is
// thrown on once all are done (segment 0's first, then in segment order), as is an exception of
// `relay`. False when not every thread could be had: nothing of segment 0 ran then, and the
// segments that did start were told to stop and waited for.
bool RunSideBySide(unsigned count, SegmentBoard& board, const std::function<void(unsigned)>& run,
                   const std::function<bool(std::uint64_t)>& relay);

}  // namespace ostrel
