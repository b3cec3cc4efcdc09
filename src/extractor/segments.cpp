#include "extractor/segments.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "common/processors.h"

namespace ostrel {

std::uint64_t SegmentBoard::Add(std::uint64_t bytes) {
  std::uint64_t all = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    all = done_ += bytes;
  }
  changed_.notify_all();
  return all;
}

std::uint64_t SegmentBoard::Done() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

void SegmentBoard::SegmentDone() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
  }
  changed_.notify_all();
}

bool SegmentBoard::Wait(unsigned segments, std::uint64_t& seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return finished_ >= segments || done_ != seen; });
  seen = done_;
  return finished_ < segments;
}

bool RunSideBySide(unsigned count, SegmentBoard& board, const std::function<void(unsigned)>& run,
                   const std::function<bool(std::uint64_t)>& relay) {
  std::vector<std::exception_ptr> thrown(count);
  common::ProcessorSpread spread;  // outlives the threads, which the joiner below may end
  std::vector<std::thread> threads;
  // Should the caller's thread leave early (an exception, no more threads), the others are
  // stopped and waited for.
  struct Joiner {
    std::vector<std::thread>& threads;
    SegmentBoard& board;
    ~Joiner() {
      for (std::thread& t : threads) {
        if (!t.joinable()) continue;
        board.stop = true;
        t.join();
      }
    }
  } joiner{threads, board};
  for (unsigned j = 1; j < count; ++j) {
    try {
      spread.BeforeMaking(j);
      threads.emplace_back([&, j] {
        spread.Started();
        try {
          run(j);
        } catch (...) {
          thrown[j] = std::current_exception();
          board.stop = true;
        }
        board.SegmentDone();
      });
    } catch (const std::system_error&) {
      return false;  // no more threads to be had; the joiner stops those started
    }
  }
  spread.Done();
  run(0);
  std::uint64_t seen = board.Done();
  for (bool more = true; more;) {
    more = board.Wait(static_cast<unsigned>(threads.size()), seen);
    if (!board.stop && !relay(seen)) board.stop = true;
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
  return true;
}

}  // namespace ostrel
